#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "catalog/batch_restore.h"
#include "catalog/batch_state.h"
#include "catalog/photo_store.h"
#include "catalog/record_id.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gavelry {

// Keeps the batch (pool and lots) in the store: restores it once at start,
// saves it a while after the last change of either list, removes it at a
// new batch, and writes a pending save when the program closes.
//
// A save writes both lists in one transaction, then removes the photo rows
// that neither the saved lists nor a running intake (PhotoStore::unlistedPuts)
// refer to. One save is written at a time: changes that come while a save is
// being written make the next save, with the lists as they are when it
// starts, so the store never goes back to an older batch.
//
// UI thread only, like the state. Nothing is saved before the restore has
// completed (isLoaded), and nothing at all if the stored batch could not be
// read, so a batch that may still be on disk is never overwritten.
class BatchPersistence {
public:
  static constexpr std::chrono::milliseconds kSaveDelay{1500};
  static constexpr const char *kRestoreFailedMessage =
      "Your saved batch could not be loaded, so changes are not being saved. "
      "Restart Gavelry to try again.";
  using RestoreFailed = std::function<void(const std::string &message)>;

  // Listens to `state` from here on. `saveDelay` is the quiet time before a
  // save; other values are for tests.
  // REQUIRES: all arguments outlive this object.
  BatchPersistence(BatchState &state, EventLoop &loop, PhotoStore &store, RecordIdSource &ids,
                   Logger &log, std::chrono::milliseconds saveDelay = kSaveDelay);
  BatchPersistence(const BatchPersistence &) = delete;
  BatchPersistence &operator=(const BatchPersistence &) = delete;
  // Cancels a pending save (flush() first to keep it). Results still on
  // their way are dropped.
  ~BatchPersistence();

  // Starts the restore; once it completes, the stored lists come first in
  // `pool` and `lots` (before anything added meanwhile) and isLoaded becomes
  // true, which arms the first save. If the store cannot be read,
  // restoreError() is set, `onRestoreFailed` hears it, and isLoaded stays
  // false. Call once.
  void start(RestoreFailed onRestoreFailed = nullptr);

  // The removal of the stored batch at a new batch: "imagePool", then
  // "lots", in one transaction. Call after emptying the lists (which arms the
  // save that writes them empty). Does nothing after a failed restore.
  void resetStore();

  // For closing: writes a pending save now and blocks until the store has
  // finished everything asked of it, or `limit` has passed (then false and
  // logged). Afterwards changes are no longer saved.
  bool flush(std::chrono::milliseconds limit);

  // The message for the user when the restore failed.
  const std::optional<std::string> &restoreError() const { return restoreError_; }

private:
  struct SaveOutcome {
    Status write;
    Status prune;
  };

  void changed(StateField field);
  void arm();
  void cancelTimer();
  void timerFired();
  void save();
  void saved(const SaveOutcome &outcome);
  void restored(Result<StoredBatch> loaded);

  BatchState &state_;
  EventLoop &loop_;
  PhotoStore &store_;
  RecordIdSource &ids_;
  Logger &log_;
  const std::chrono::milliseconds saveDelay_;

  // False once this object is gone; callbacks still queued check it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  RestoreFailed onRestoreFailed_;
  std::optional<std::string> restoreError_;
  std::optional<EventLoop::TimerId> timer_;
  bool restoring_ = false;
  bool resetWhileRestoring_ = false;
  bool writing_ = false;
  bool saveAgain_ = false; // the timer fired while a save was being written
  bool closed_ = false;
};

} // namespace gavelry
