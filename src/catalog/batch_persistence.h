#pragma once

#include "base/event_loop.h"
#include "base/lifetime.h"
#include "base/logger.h"
#include "catalog/batch_backup.h"
#include "catalog/batch_restore.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "catalog/record_id.h"
#include "catalog/saved_rows.h"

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
// A save writes the records that changed since the last save landed (one
// row each, saved_rows.h) in one transaction, then removes the photo rows
// that no saved record names any more, sparing those of a running intake
// (BatchStore::unlistedPuts). The first save after a restore writes the
// whole batch when the rows were not read back exactly as saved, and looks
// at every photo row once, for rows an earlier cut-off intake left. One save
// is written at a time: changes that come while a save is being written make
// the next save, with the lists as they are when it starts, so the store
// never goes back to an older batch. A save first checks that the batch file
// is still the one it opened: one removed or replaced by another program is
// noticed ("Not saved"), and the batch is at once written to a new file in
// its place.
//
// A batch restored whole (StoredBatch::whole) is backed up once per start
// (batch_backup.h); nothing else ever writes a backup, so an empty, damaged
// or vanished batch never replaces one.
//
// UI thread only, like the state. Nothing is saved before the restore has
// completed (isLoaded), and nothing at all if the stored batch could not be
// read, so a batch that may still be on disk is never overwritten.
class BatchPersistence {
public:
  static constexpr std::chrono::milliseconds kSaveDelay{1500};
  static constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{30000};
  // The notices this class shows (Notice::kind).
  static constexpr const char *kStoreMovedNotice = "store-moved";
  static constexpr const char *kBackupRestoredNotice = "backup-restored";

  // Listens to `state` from here on. `saveDelay` is the quiet time before a
  // save; other values are for tests.
  // REQUIRES: all arguments outlive this object.
  BatchPersistence(BatchState &state, EventLoop &loop, BatchStore &store, RecordIdSource &ids,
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
  // can do, and isLoaded stays false; a store held by another program is
  // tried again by itself, after a back-off. Call once.
  void start();

  // "Try Again" on a store held by another program: restores now.
  void retryRestore();

  // After a restore that could not read the store: keeps the unreadable file
  // aside, never deleted, then starts an empty store (or, `fromBackup`, one
  // rebuilt from the newest sound backup) and restores from it. Does nothing
  // when the notice offers no new start.
  void recoverStore(bool fromBackup);

  // The removal of the stored batch at a new batch: "imagePool", then
  // "lots", in one transaction. Call after emptying the lists (which arms the
  // save that writes them empty). Does nothing after a failed restore.
  void resetStore();

  // Writes the lists now, not after the quiet time (behind a save being
  // written, if any), as the reset writes its removal: for a change that a
  // crash must not take back. Does nothing before the batch is loaded or
  // once closed.
  void saveAtOnce();

  // Photo keys a save keeps although the lists no longer hold them (the
  // undo history's), asked at each save.
  void keepPhotosAlso(std::function<std::set<std::string>()> keys) {
    extraKeys_ = std::move(keys);
  }

  // For closing: when anything is unsaved (a pending change, a save being
  // written, a save that failed) writes the lists now and blocks until that
  // write has landed or failed, or `limit` has passed. Saving goes on as
  // before afterwards, so a window that stays open loses nothing. While the
  // stored batch is not loaded, anything made since the start cannot be
  // saved: an error says so, for the question before closing.
  Status saveBeforeClose(std::chrono::milliseconds limit);

  // From here on changes are no longer saved.
  void close();

  // saveBeforeClose, then close, writing out a batch whose file was removed
  // or replaced meanwhile: false (and logged) when the last changes did not
  // reach the disk.
  bool flush(std::chrono::milliseconds limit);

  // Why the restore failed, as the user is told.
  const std::optional<StoreNotice> &restoreError() const { return restoreError_; }

private:
  std::function<std::set<std::string>()> extraKeys_;
  struct SaveOutcome {
    Status write;
    bool prunedAll = false;
    Status prune;
    // The batch file had gone, and a new one was written in its place;
    // `replacedAside` is where a file found in its place was kept.
    bool rescued = false;
    std::filesystem::path replacedAside;
  };
  // What the restore found: the batch, or why not and the backup to offer.
  struct RestoreOutcome {
    Result<StoredBatch> batch;
    std::optional<BackupSummary> backup;
  };

  void changed(StateField field);
  void arm();
  void cancelTimer();
  void timerFired();
  // `report`, when given, hears whether the lists were written. With
  // `rescue`, a batch file that is gone is replaced at once, not reported.
  void save(std::shared_ptr<std::promise<Status>> report = nullptr, bool rescue = false);
  void saved(const SaveOutcome &outcome);
  // On the store thread: whether the batch file is still the one the
  // database opened, and with `rescue`, one that is not written out anew.
  static SaveOutcome lookAtFile(BatchDatabase &database, bool rescue, std::int64_t now);
  void logRescue(const SaveOutcome &outcome);
  void setSaveStatus(bool isSaving, std::optional<SaveFailure> failure);
  void restore(bool afterRecovery);
  void restored(RestoreOutcome outcome);
  void restoreFailed(const Error &error, const std::optional<BackupSummary> &backup);
  void backUp(SavedLists lists);
  void showStoreNotice(std::optional<StoreNotice> notice);
  void cancelRestoreRetry();

  BatchState &state_;
  EventLoop &loop_;
  BatchStore &store_;
  RecordIdSource &ids_;
  Logger &log_;
  const std::chrono::milliseconds saveDelay_;

  // Callbacks still queued ask it first.
  Lifetime lifetime_;
  std::optional<StoreNotice> restoreError_;
  // The backup the store notice offers.
  std::optional<BackupSummary> offeredBackup_;
  std::optional<EventLoop::TimerId> timer_;
  std::optional<EventLoop::TimerId> restoreRetry_;
  std::chrono::milliseconds restoreRetryDelay_ = kFirstRetryDelay;
  bool restoring_ = false;
  bool resetWhileRestoring_ = false;
  bool writing_ = false;
  bool saveAgain_ = false; // the timer fired while a save was being written
  // A failed save is tried again after this, doubling up to kMaxRetryDelay,
  // or sooner at the next change.
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  bool closed_ = false;
  // What the store's rows hold, and the save on its way to them.
  SavedRows savedRows_;
  std::shared_ptr<const RowSave> pendingRows_;
  // Bumped when what the rows hold changes outside a save (a restore, a
  // new batch): a save started before lands without telling savedRows_.
  int rowsGeneration_ = 0;
  int pendingGeneration_ = 0;
  // The state's revisions the rows hold, and those of the save on its way.
  std::uint64_t savedPoolRevision_ = 0;
  std::uint64_t savedLotsRevision_ = 0;
  std::uint64_t pendingPoolRevision_ = 0;
  std::uint64_t pendingLotsRevision_ = 0;
  // Every photo row is looked at by the next save (once per restore).
  bool pruneAll_ = true;
};

} // namespace gavelry
