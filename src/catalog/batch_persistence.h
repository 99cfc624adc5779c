#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "catalog/batch_restore.h"
#include "catalog/batch_state.h"
#include "catalog/photo_store.h"
#include "catalog/record_id.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace gavelry {

// What the user reads when a save failed: the store's reason, and what to do
// about it by the kind of failure.
SaveFailure describeSaveFailure(const Error &error);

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
  static constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{30000};
  // Another program holds the store: waiting for it helps.
  static constexpr const char *kStoreInUseMessage =
      "Your saved batch could not be loaded, so changes are not being saved. "
      "Restart Gavelry to try again.";

  // Listens to `state` from here on. `saveDelay` is the quiet time before a
  // save; other values are for tests.
  // REQUIRES: all arguments outlive this object.
  BatchPersistence(BatchState &state, EventLoop &loop, PhotoStore &store, RecordIdSource &ids,
                   Logger &log, std::chrono::milliseconds saveDelay = kSaveDelay);
  BatchPersistence(const BatchPersistence &) = delete;
  BatchPersistence &operator=(const BatchPersistence &) = delete;
  // Cancels a pending save (saveBeforeClose() first to keep it). Results still on
  // their way are dropped.
  ~BatchPersistence();

  // Starts the restore; once it completes, the stored lists come first in
  // `pool` and `lots` (before anything added meanwhile) and isLoaded becomes
  // true, which arms the first save. If the store cannot be read,
  // restoreError() and the screen's store notice say why and what the user
  // can do, and isLoaded stays false. Call once.
  void start();

  // After a restore that could not read the store: keeps the unreadable file
  // aside, never deleted, then starts an empty store (or, `fromBackup`, a
  // copy of the backup) and restores from it. Does nothing when the notice
  // offers no new start.
  void recoverStore(bool fromBackup);

  // The removal of the stored batch at a new batch: "imagePool", then
  // "lots", in one transaction. Call after emptying the lists (which arms the
  // save that writes them empty). Does nothing after a failed restore.
  void resetStore();

  // Photo keys a save keeps although the lists no longer hold them (the
  // undo history's), asked at each save.
  void keepPhotosAlso(std::function<std::set<std::string>()> keys) {
    extraKeys_ = std::move(keys);
  }

  // For closing: when anything is unsaved (a pending change, a save being
  // written, a save that failed) writes the lists now and blocks until that
  // write has landed or failed, or `limit` has passed. Saving goes on as
  // before afterwards, so a window that stays open loses nothing.
  Status saveBeforeClose(std::chrono::milliseconds limit);

  // From here on changes are no longer saved.
  void close();

  // saveBeforeClose, then close: false (and logged) when the last changes
  // did not reach the disk.
  bool flush(std::chrono::milliseconds limit);

  // Why the restore failed, as the user is told.
  const std::optional<StoreNotice> &restoreError() const { return restoreError_; }

private:
  std::function<std::set<std::string>()> extraKeys_;
  struct SaveOutcome {
    Status write;
    Status prune;
  };

  void changed(StateField field);
  void arm();
  void cancelTimer();
  void timerFired();
  // `report`, when given, hears whether the lists were written.
  void save(std::shared_ptr<std::promise<Status>> report = nullptr);
  void saved(const SaveOutcome &outcome);
  void setSaveStatus(bool isSaving, std::optional<SaveFailure> failure);
  void restore();
  void backUp();
  void restored(Result<StoredBatch> loaded);
  void showStoreNotice(std::optional<StoreNotice> notice);

  BatchState &state_;
  EventLoop &loop_;
  PhotoStore &store_;
  RecordIdSource &ids_;
  Logger &log_;
  const std::chrono::milliseconds saveDelay_;

  // False once this object is gone; callbacks still queued check it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<StoreNotice> restoreError_;
  bool backedUp_ = false; // the backup of this run has been written
  std::optional<EventLoop::TimerId> timer_;
  bool restoring_ = false;
  bool resetWhileRestoring_ = false;
  bool writing_ = false;
  bool saveAgain_ = false; // the timer fired while a save was being written
  // A failed save is tried again after this, doubling up to kMaxRetryDelay,
  // or sooner at the next change.
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  bool closed_ = false;
};

} // namespace gavelry
