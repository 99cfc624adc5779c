#pragma once

#include "base/event_loop.h"
#include "base/result.h"
#include "base/worker_pool.h"
#include "catalog/batch_state.h"
#include "catalog/preference_store.h"
#include "catalog/record_id.h"
#include "detection/detection_client.h"
#include "stickers/sticker_reading.h"

#include <functional>
#include <memory>
#include <string>

namespace gavelry {

// Reads a photo's whole file for the scan. Called on the UI thread; `done`
// runs on the UI thread, with the bytes or why they could not be had.
using FetchPhotoBytes =
    std::function<void(const PhotoFile &file, std::function<void(Result<std::string>)> done)>;

// Reads one photo's bytes for its sticker (readStickerCode). Called on
// worker threads, several at once.
using ReadSticker = std::function<StickerReading(const std::string &bytes)>;

// The preference that keeps sticker photos in the pool when lots are made.
inline constexpr const char *kLeaveStickersInPoolKey = "leaveStickersInPool";

// "Group by Lot Stickers": reads the lot stickers among the pool's photos,
// proposes the lots they mark for review, and makes them on the user's word.
// Codes are read on worker threads, a few photos in flight at once; printed
// numbers are asked of the detection service when the user wants it. Writes
// its progress and its proposal to the state's sticker scan status; changes
// the pool and the lots only in createLots(). UI thread only.
class StickerScan {
public:
  // Photos being fetched or read at once: enough to keep two cores busy
  // while the next photo's bytes are fetched, few enough that a cancel
  // stops at once and memory stays flat in the size of the pool.
  static constexpr int kReadsAtOnce = 3;

  // `service` gives the detection service's client as settings have it now,
  // null while none is set up.
  // REQUIRES: every argument outlives the scan, and `workers` stops before
  // it is destroyed.
  StickerScan(BatchState &state, EventLoop &loop, WorkerPool &workers, FetchPhotoBytes fetch,
              ReadSticker read, RecordIdSource &ids, PreferenceStore &preferences,
              std::function<DetectionClient *()> service);
  StickerScan(const StickerScan &) = delete;
  StickerScan &operator=(const StickerScan &) = delete;
  ~StickerScan();

  // The button: with a detection service, the window first asks whether to
  // use it; without one the scan starts. Nothing happens while the pool is
  // empty, an intake runs or a scan's window is open.
  void open();
  // Reads the stickers of the pool as it is now, in pool order, and asks the
  // service for printed numbers on the photos without a code when
  // `readPrintedNumbers` (and a service is configured).
  void start(bool readPrintedNumbers);
  // Stops the scan or closes the review; nothing changes.
  void cancel();
  // The review's "Leave sticker photos in the pool", remembered.
  void setLeaveStickersInPool(bool on);
  // "Create N Lots": the proposed lots, after the existing ones, in one
  // update of the pool and one of the lots; photos that left the pool since
  // the scan are left out.
  void createLots();

private:
  struct Run;

  void readCode(const std::shared_ptr<Run> &run, std::size_t index,
                std::function<void(Status)> done);
  void askService(const std::shared_ptr<Run> &run, std::size_t from);
  void review(const std::shared_ptr<Run> &run);
  void setStatus(StickerScanPhase phase, int done, int total);
  bool current(const std::shared_ptr<Run> &run) const { return run && run == run_; }

  BatchState &state_;
  EventLoop &loop_;
  WorkerPool &workers_;
  FetchPhotoBytes fetch_;
  ReadSticker read_;
  RecordIdSource &ids_;
  PreferenceStore &preferences_;
  std::function<DetectionClient *()> service_;
  std::shared_ptr<Run> run_; // the scan whose window is open
};

} // namespace gavelry
