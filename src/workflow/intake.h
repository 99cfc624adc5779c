#pragma once

#include "base/event_loop.h"
#include "base/result.h"
#include "base/worker_pool.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "catalog/record_id.h"
#include "workflow/picked_file.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// Brings picked photos into the batch: the bulk upload into the pool and the
// upload into one lot. Each photo's bytes are read, thumbnailed and written
// to the photo store on worker threads; the batch holds only its record and
// thumbnail. UI thread only.
class Intake {
public:
  static constexpr int kThumbnailsAtOnce = 6;

  // REQUIRES: all arguments outlive the intake; `workers` is destroyed
  // before it (so no work is left running against it).
  Intake(BatchState &state, EventLoop &loop, WorkerPool &workers, BatchStore &store,
         RecordIdSource &ids);
  Intake(const Intake &) = delete;
  Intake &operator=(const Intake &) = delete;

  // Adds the picked files that are not in the batch yet (same name and
  // size, in the pool or any lot) to the end of the pool, together and in
  // pick order once all are made, counting progress as they finish. Files
  // that cannot be read are skipped and named in the intake notice, and so
  // are files added that do not decode as pictures.
  void bulkUpload(std::vector<PickedFile> picked);

  // Appends the picked files to the lot's photos, in pick order, once all
  // are made, kThumbnailsAtOnce at a time; nothing is added if the lot is
  // gone or any file fails (then the intake notice says why).
  void uploadToLot(std::string lotId, std::vector<PickedFile> picked);

  // Makes one photo record: a new id, the bytes copied into the photo store,
  // the thumbnail. Fails when the file cannot be read or stored.
  void makePoolImage(PickedFile file, std::function<void(Result<PoolImage>)> done);

  // Photos added to the batch go through `record` (the undo history's step),
  // which must run the change it is given.
  using StepRecorder =
      std::function<void(const std::string &name, const std::function<void()> &change)>;
  void recordStepsWith(StepRecorder record) { recordStep_ = std::move(record); }

private:
  // The records of a pick, in pick order; empty for a file that could not be
  // read, named in `unreadable`.
  struct MadeImages {
    std::vector<std::optional<PoolImage>> slots;
    std::vector<std::string> unreadable;
    // Files read well but refused by the store (disk full, locked...): the
    // photos are fine, the store's reason says what is wrong.
    std::vector<std::string> refused;
    std::string refusedReason;
    // Files added although they did not decode as pictures.
    std::vector<std::string> notPictures;
  };

  // Makes a record of every file, kThumbnailsAtOnce at a time. `progress`
  // (may be empty) runs after each file, `done` once all have ended.
  void makePoolImages(std::vector<PickedFile> files, std::function<void()> progress,
                      std::function<void(MadeImages)> done);

  BatchState &state_;
  EventLoop &loop_;
  WorkerPool &workers_;
  BatchStore &store_;
  RecordIdSource &ids_;
  StepRecorder recordStep_;

  void asStep(const std::string &name, const std::function<void()> &change) {
    if (recordStep_) {
      recordStep_(name, change);
    } else {
      change();
    }
  }
};

// Appends photos to the lot with `lotId`; nothing happens if it is gone.
void addUploadedImages(BatchState &state, const std::string &lotId, std::vector<PoolImage> images);

// "Could not read 2 photos, so they were not added: a.jpg, b.jpg".
std::string skippedFilesMessage(const std::vector<std::string> &names);
std::string lotUploadFailedMessage(const std::vector<std::string> &names);
// "The batch could not be saved (reason), so 2 photos were not added: a.jpg, b.jpg".
std::string refusedByStoreMessage(const std::vector<std::string> &names, const std::string &reason);
// "2 files were added but could not be read as pictures; check them before
// you export: a.jpg, notes.jpg".
std::string notPicturesMessage(const std::vector<std::string> &names);

} // namespace gavelry
