#include "catalog/batch_persistence.h"

#include "catalog/batch_codec.h"
#include "catalog/store_files.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace gavelry {
namespace {

// Gathers in a set, so a key named by several records appears once and the photo stays as long as
// one of them is left.
std::set<std::string> photoKeys(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots) {
  std::set<std::string> keys;
  forEachPhoto(pool, lots, [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  return keys;
}

constexpr const char *kKeptInMemory = "your work is kept in memory and saved as soon as possible.";

// `aside` when a file was set aside there, else empty (there was none).
std::filesystem::path keptFile(const std::filesystem::path &aside) {
  // With an error_code, exists() returns false instead of throwing, so a path that cannot be
  // examined counts as nothing kept.
  std::error_code ec;
  return std::filesystem::exists(aside, ec) ? aside : std::filesystem::path();
}

} // namespace

SaveFailure describeSaveFailure(const Error &error) {
  // Each advice ends in "; " because kKeptInMemory finishes the sentence: a full disk reads "The
  // disk is full: free some space; your work is kept in memory and saved as soon as possible."
  std::string advice;
  switch (error.kind) {
  case ErrorKind::kDiskFull:
    advice = "The disk is full: free some space; ";
    break;
  case ErrorKind::kReadOnly:
    advice = "Gavelry's data folder cannot be written to: make it writable; ";
    break;
  case ErrorKind::kStoreBusy:
    advice = "Another program is using the saved batch: close it; ";
    break;
  case ErrorKind::kStoreDamaged:
    advice = "The saved batch file is damaged: your latest changes could not be written to it; ";
    break;
  case ErrorKind::kStoreMoved:
    advice = "The saved batch file was removed or replaced by another program: Gavelry writes "
             "your batch to a new file; ";
    break;
  default:
    advice = "Your latest changes could not be saved; ";
    break;
  }
  return {error.message, advice + kKeptInMemory};
}

BatchPersistence::BatchPersistence(BatchState &state, EventLoop &loop, BatchStore &store,
                                   RecordIdSource &ids, Logger &log,
                                   std::chrono::milliseconds saveDelay)
    : state_(state), loop_(loop), store_(store), ids_(ids), log_(log), saveDelay_(saveDelay) {
  // The destructor does not take this listener off the state, so the watch is what turns a later
  // call into nothing.
  state_.addListener([this, life = lifetime_.watch()](StateField field) {
    if (life.alive()) changed(field);
  });
}

BatchPersistence::~BatchPersistence() {
  // Ended before the timers are cancelled, so store results that are still queued find the object
  // gone and touch no member.
  lifetime_.end();
  cancelTimer();
  cancelRestoreRetry();
}

void BatchPersistence::start() {
  restore(/*afterRecovery=*/false);
}

// Reads the batch on the store thread and hands the result to restored(). After a recovery a
// missing file is expected, since the old one was just moved away; looking for a loss then would
// report the batch missing and offer the backup again.
void BatchPersistence::restore(bool afterRecovery) {
  restoring_ = true;
  store_.run(
      [&log = log_, afterRecovery](BatchDatabase &database) {
        const std::filesystem::path &file = database.file();
        if (!afterRecovery) removeUnfinishedFiles(file);
        // A Result must hold something from the start; this error is replaced on both paths below
        // before the outcome is returned.
        RestoreOutcome outcome{Error{""}, std::nullopt};
        std::error_code ec;
        // A batch file gone since the last run, with a backup of a batch:
        // it went missing, and a new empty one would hide that.
        if (!afterRecovery && !std::filesystem::exists(file, ec)) {
          auto backup = newestGoodBackup(file, log);
          // A backup with 0 lots and 0 photos is no loss worth stopping for, so loading goes on; 0
          // lots and 1 photo is enough to report the batch missing.
          if (backup && (backup->lots > 0 || backup->photos > 0)) {
            outcome.batch =
                Error{"The saved batch " + file.string() + " is missing", ErrorKind::kStoreMissing};
            outcome.backup = std::move(backup);
            return outcome;
          }
        }
        outcome.batch = loadStoredBatch(database, log);
        // A busy store is not a broken one: its file stays where it is and no backup is offered,
        // because restoreFailed() just tries again later.
        if (!outcome.batch && outcome.batch.error().kind != ErrorKind::kStoreBusy) {
          database.close(); // the recovery moves the file
          outcome.backup = newestGoodBackup(file, log);
        }
        return outcome;
      },
      [this, life = lifetime_.watch()](RestoreOutcome outcome) {
        if (life.alive()) restored(std::move(outcome));
      });
}

void BatchPersistence::showStoreNotice(std::optional<StoreNotice> notice) {
  changeScreen(state_, [&notice](ScreenNotices &screen) { screen.storeNotice = std::move(notice); });
}

void BatchPersistence::cancelRestoreRetry() {
  if (restoreRetry_) loop_.cancelTimer(*restoreRetry_);
  restoreRetry_.reset();
}

void BatchPersistence::retryRestore() {
  if (restoring_ || !restoreError_ || !restoreError_->canRetry) return;
  // A retry timer left running could fire after this restore has completed and put the stored
  // records into the lists a second time.
  cancelRestoreRetry();
  restore(/*afterRecovery=*/false);
}

void BatchPersistence::restoreFailed(const Error &error,
                                     const std::optional<BackupSummary> &backup) {
  log_.write("Restore failed: " + error.message);
  const std::string file = store_.file().string();
  StoreNotice notice;
  // Forgets what an earlier failure offered, so recoverStore() cannot use a backup that the
  // present notice does not mention.
  offeredBackup_.reset();
  if (error.kind == ErrorKind::kStoreBusy) {
    notice.canRetry = true;
    notice.message = "Another program is using your saved batch (" + file +
                     "), so it is not loaded and changes are not being saved. Gavelry tries "
                     "again by itself; close the other program, or press Try Again.";
    // Waiting helps: tried again after a back-off, as a failed save is.
    cancelRestoreRetry();
    restoreRetry_ = loop_.startTimer(restoreRetryDelay_, [this, life = lifetime_.watch()] {
      if (!life.alive()) return;
      restoreRetry_.reset();
      if (!restoring_ && !closed_) restore(/*afterRecovery=*/false);
    });
    // Doubled after the timer has taken the old value: the waits are 2, 4, 8, 16 and then 30
    // seconds, as 32 is cut to kMaxRetryDelay.
    restoreRetryDelay_ = std::min(restoreRetryDelay_ * 2, kMaxRetryDelay);
  } else {
    notice.canStartNew = true;
    const std::int64_t now = loop_.nowMillis();
    if (backup) {
      // Kept so that recoverStore() uses the very backup whose age and size the user is shown
      // here.
      offeredBackup_ = backup;
      notice.backupAge = ageText(backup->backup.writtenAt, now);
      notice.backupSize = batchSizeText(backup->lots, backup->photos);
    }
    const std::string backupText = backup ? ", or restore the backup." : ".";
    if (error.kind == ErrorKind::kStoreMissing) {
      notice.message = "Your saved batch (" + file +
                       ") is missing, so changes are not being saved. Start a new batch" +
                       backupText;
    } else {
      notice.message = "Your saved batch (" + file +
                       ") could not be read, so changes are not being saved. Start a new batch: "
                       "the unreadable file is kept beside it" +
                       backupText;
    }
  }
  // Copied before the move below: the screen takes one notice, and this one later decides whether
  // retryRestore(), recoverStore() and resetStore() may act.
  restoreError_ = notice;
  showStoreNotice(std::move(notice));
}

void BatchPersistence::restored(RestoreOutcome outcome) {
  restoring_ = false;
  // A reset while this restore ran is of this restore alone.
  const bool reset = std::exchange(resetWhileRestoring_, false);
  if (!outcome.batch) {
    restoreFailed(outcome.batch.error(), outcome.backup);
    return;
  }
  if (restoreError_) {
    restoreError_.reset();
    offeredBackup_.reset();
    showStoreNotice(std::nullopt);
  }
  restoreRetryDelay_ = kFirstRetryDelay;
  StoredBatch batch;
  if (!reset) batch = std::move(outcome.batch).value();
  if (batch.whole) backUp(std::move(*batch.whole));
  repairRestoredBatch(batch, [this] { return ids_.next(loop_.nowMillis()); });
  ++rowsGeneration_;
  pruneAll_ = true;
  // The rows hold the lists as restored, before what was made meanwhile.
  savedPoolRevision_ = state_.poolRevision();
  savedLotsRevision_ = state_.lotsRevision();
  if (batch.rowKeys) {
    savedRows_.restored(batch.pool, batch.lots, std::move(batch.rowKeys->pool),
                        std::move(batch.rowKeys->lots));
  } else {
    savedRows_.forget();
  }

  // Records added while the restore ran were made live; they follow the
  // stored ones rather than being replaced by them.
  state_.updateBatch([&batch](std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    batch.pool.insert(batch.pool.end(), std::make_move_iterator(pool.begin()),
                      std::make_move_iterator(pool.end()));
    pool = std::move(batch.pool);
    batch.lots.insert(batch.lots.end(), std::make_move_iterator(lots.begin()),
                      std::make_move_iterator(lots.end()));
    lots = std::move(batch.lots);
  });
  if (closed_) {
    setSaveStatus(false, std::nullopt);
    return;
  }
  arm(); // loaded, and the repaired batch is written back
}

void BatchPersistence::changed(StateField field) {
  if (field != StateField::Pool && field != StateField::Lots) return;
  // Changes made before the restore is done arm nothing; restored() arms the first save itself,
  // and that one includes them.
  if (closed_ || !state_.saveStatus().isLoaded) return;
  arm();
}

// Starts the quiet time anew at each call, so a burst of changes makes one save: with 1500 ms,
// changes at 0 and 1000 ms are saved at 2500 ms.
void BatchPersistence::arm() {
  cancelTimer();
  timer_ = loop_.startTimer(saveDelay_, [this, life = lifetime_.watch()] {
    if (life.alive()) timerFired();
  });
  // Set only when something differs. An earlier failure is passed along, so it stays visible until
  // a save has succeeded.
  if (!state_.saveStatus().isSaving || !state_.saveStatus().isLoaded)
    setSaveStatus(true, state_.saveStatus().failure);
}

void BatchPersistence::cancelTimer() {
  if (timer_) loop_.cancelTimer(*timer_);
  timer_.reset();
}

void BatchPersistence::timerFired() {
  timer_.reset();
  if (writing_) {
    saveAgain_ = true; // after the one being written, with the lists as they are then
    return;
  }
  save();
}

void BatchPersistence::saveAtOnce() {
  if (closed_ || !state_.saveStatus().isLoaded) return;
  cancelTimer();
  if (!state_.saveStatus().isSaving) setSaveStatus(true, state_.saveStatus().failure);
  timerFired(); // as if the quiet time had passed
}

void BatchPersistence::setSaveStatus(bool isSaving, std::optional<SaveFailure> failure) {
  // isLoaded can be set without asking, because each path to this call runs only after a restore
  // has succeeded.
  state_.setSaveStatus({.isLoaded = true, .isSaving = isSaving, .failure = std::move(failure)});
}

void BatchPersistence::save(std::shared_ptr<std::promise<Status>> report, bool rescue) {
  writing_ = true;
  ChangeHint hint;
  hint.poolUnchanged = state_.poolRevision() == savedPoolRevision_;
  hint.lots = state_.lotsTouchedSince(savedLotsRevision_);
  auto rows =
      std::make_shared<const RowSave>(savedRows_.changes(state_.pool(), state_.lots(), hint));
  pendingRows_ = rows;
  pendingGeneration_ = rowsGeneration_;
  pendingPoolRevision_ = state_.poolRevision();
  pendingLotsRevision_ = state_.lotsRevision();
  // With every row written, or once per restore, every photo row not named
  // by the batch (nor by the undo history) goes; otherwise only those whose
  // last record went.
  std::optional<std::set<std::string>> keep;
  std::vector<std::string> unnamed;
  std::set<std::string> also = extraKeys_ ? extraKeys_() : std::set<std::string>();
  if (rows->replaceAll || pruneAll_) {
    keep = photoKeys(state_.pool(), state_.lots());
    keep->merge(also);
    keep->merge(store_.unlistedPuts(*keep));
  } else {
    const std::set<std::string> held = store_.unlistedPuts(rows->named);
    for (const auto &key : rows->unnamed) {
      if (!held.contains(key) && !also.contains(key)) unnamed.push_back(key);
    }
  }

  // Encoding runs on the store thread: the UI thread only pays for copying
  // the changed records. Closing (a report) cannot wait for another turn,
  // so it rescues at once.
  store_.run(
      [rows = std::move(rows), keep = std::move(keep), unnamed = std::move(unnamed),
       report = std::move(report), rescue = rescue || report != nullptr,
       now = loop_.nowMillis()](BatchDatabase &database) {
        SaveOutcome outcome = lookAtFile(database, rescue, now);
        if (outcome.write.ok()) outcome.write = database.writeRows(encodeRowSave(*rows));
        if (report) report->set_value(outcome.write);
        if (outcome.write.ok()) {
          outcome.prunedAll = keep.has_value();
          outcome.prune =
              keep ? database.removePhotosExcept(*keep) : database.removePhotos(unnamed);
        }
        return outcome;
      },
      [this, life = lifetime_.watch()](const SaveOutcome &outcome) {
        if (life.alive()) saved(outcome);
      });
}

BatchPersistence::SaveOutcome BatchPersistence::lookAtFile(BatchDatabase &database, bool rescue,
                                                           std::int64_t now) {
  SaveOutcome outcome;
  auto moved = database.hasMoved();
  if (!moved) {
    outcome.write = moved.error();
  } else if (moved.value() && !rescue) {
    outcome.write = Error{"The saved batch " + database.file().string() +
                              " was removed or replaced by another program while Gavelry "
                              "was running",
                          ErrorKind::kStoreMoved};
  } else if (moved.value()) {
    auto rescued = database.rescueMoved(now);
    if (rescued) {
      outcome.rescued = true;
      outcome.replacedAside = rescued.value();
    } else {
      outcome.write = rescued.error();
    }
  }
  return outcome;
}

void BatchPersistence::logRescue(const SaveOutcome &outcome) {
  log_.write("The saved batch " + store_.file().string() +
             " was gone; the batch was written to a new file" +
             (outcome.replacedAside.empty()
                  ? std::string()
                  : " (the file found in its place: " + outcome.replacedAside.string() + ")"));
}

void BatchPersistence::saved(const SaveOutcome &outcome) {
  writing_ = false;
  if (outcome.write.ok() && pendingRows_ && pendingGeneration_ == rowsGeneration_) {
    savedRows_.landed(*pendingRows_);
    savedPoolRevision_ = pendingPoolRevision_;
    savedLotsRevision_ = pendingLotsRevision_;
    if (outcome.prunedAll && outcome.prune.ok()) pruneAll_ = false;
  }
  pendingRows_.reset();
  if (!outcome.write.ok()) log_.write("Autosave failed: " + outcome.write.error().message);
  if (!outcome.prune.ok())
    log_.write("Could not remove unused photos: " + outcome.prune.error().message);
  if (outcome.rescued) {
    const std::string file = store_.file().string();
    logRescue(outcome);
    showNotice(state_, {kStoreMovedNotice, "Saved batch file replaced",
                        "Another program removed or replaced your saved batch (" + file +
                            ") while Gavelry was running. Your batch, as you see it, has been "
                            "saved to a new file in its place" +
                            (outcome.replacedAside.empty()
                                 ? std::string(".")
                                 : "; the file that was put there is kept beside it as " +
                                       outcome.replacedAside.filename().string() + ".")});
  }
  if (closed_) return;
  if (saveAgain_) {
    saveAgain_ = false;
    save();
    return;
  }
  if (outcome.write.ok()) {
    retryDelay_ = kFirstRetryDelay;
    setSaveStatus(timer_.has_value(), std::nullopt);
    return;
  }
  setSaveStatus(timer_.has_value(), describeSaveFailure(outcome.write.error()));
  if (outcome.write.error().kind == ErrorKind::kStoreMoved) {
    // Told, then written to a new file at once: the batch is in memory.
    cancelTimer();
    save(nullptr, /*rescue=*/true);
    return;
  }
  // Kept in memory and tried again: after a back-off, or at the next change.
  if (!timer_) {
    timer_ = loop_.startTimer(retryDelay_, [this, life = lifetime_.watch()] {
      if (life.alive()) timerFired();
    });
    retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
  }
}

// Runs only for a notice that offers a new start, and with a backup only if one was offered. The
// store job clears the way, and restore() then loads what is there.
void BatchPersistence::recoverStore(bool fromBackup) {
  if (!restoreError_ || !restoreError_->canStartNew || restoring_) return;
  if (fromBackup && !offeredBackup_) return;
  restoring_ = true; // no second recovery while this one runs
  std::optional<BackupSummary> backup;
  if (fromBackup) backup = offeredBackup_;
  store_.run(
      [backup, now = loop_.nowMillis()](BatchDatabase &database) -> Result<RecoveredBatch> {
        // Closed first, because the file under the open database is about to be moved or replaced.
        database.close();
        if (backup) return restoreFromBackup(database.file(), backup->backup.file, now);
        auto aside = setBatchFileAside(database.file(), now);
        if (!aside.ok()) return aside.error();
        // If the batch file was missing, nothing was moved aside; keptFile() then gives an empty
        // path, and the messages below name no kept file.
        return RecoveredBatch{{}, keptFile(aside.value())};
      },
      [this, life = lifetime_.watch(), backup](const Result<RecoveredBatch> &recovered) {
        if (!life.alive()) return;
        restoring_ = false;
        if (!recovered.ok()) {
          log_.write("Could not start over: " + recovered.error().message);
          // Only the message changes: the buttons and the offered backup stay, so the user can
          // choose again.
          StoreNotice notice = *restoreError_;
          notice.message = recovered.error().message;
          restoreError_ = notice;
          showStoreNotice(std::move(notice));
          return;
        }
        const RecoveredBatch &done = recovered.value();
        const std::string from = backup ? "the backup" : "an empty batch";
        log_.write(done.keptAside.empty()
                       ? "Starting from " + from
                       : "The unreadable batch was kept aside as " + done.keptAside.string() +
                             "; starting from " + from);
        if (backup) {
          std::string message = "Your batch is back as it was " +
                                ageText(backup->backup.writtenAt, loop_.nowMillis()) + " (" +
                                batchSizeText(backup->lots, backup->photos) + ").";
          if (!done.keptAside.empty())
            message += " The unreadable file is kept as " + done.keptAside.filename().string() + ".";
          if (!done.lostPhotos.empty()) {
            message += " These photos could not be recovered and need to be added again from "
                       "your files: ";
            // The comma goes before each name but the first: "a.jpg, b.jpg".
            for (std::size_t i = 0; i < done.lostPhotos.size(); ++i)
              message += (i > 0 ? ", " : "") + done.lostPhotos[i];
          }
          showNotice(state_, {kBackupRestoredNotice, "Backup restored", message});
        }
        restoreError_.reset();
        offeredBackup_.reset();
        showStoreNotice(std::nullopt);
        restore(/*afterRecovery=*/true);
      });
}

void BatchPersistence::resetStore() {
  if (restoreError_) return; // the batch that could not be read stays on disk
  if (restoring_) {
    // The restored batch is dropped when it lands, and the save that arms
    // writes the empty one; a batch that cannot be read stays as it is.
    resetWhileRestoring_ = true;
    return;
  }
  // The save armed by the reset writes the whole (empty) batch.
  savedRows_.forget();
  ++rowsGeneration_;
  // One transaction, so a crash cannot leave the lots of the old batch
  // without its pool.
  store_.run(
      [](BatchDatabase &database) {
        RowWrites clear;
        clear.replaceAll = true;
        return database.writeRows(clear);
      },
      [&log = log_](const Status &removed) {
        // The save armed by the reset writes the empty lists in any case.
        if (!removed.ok())
          log.write("Could not remove the stored batch: " + removed.error().message);
      });
}

void BatchPersistence::backUp(SavedLists lists) {
  store_.run(
      [lists = std::move(lists), now = loop_.nowMillis()](BatchDatabase &database) -> Status {
        // Unchanged since the newest backup: nothing new to keep.
        const auto backups = listBackups(database.file());
        if (!backups.empty()) {
          const auto newest = readBackup(backups.front().file);
          // A newest backup that cannot be read counts as different, so a fresh one is written.
          if (newest.ok() && newest.value() == lists) return {};
        }
        return writeBackup(database.file(), lists, now);
      },
      [&log = log_](const Status &written) {
        if (!written.ok()) log.write("Backup not written: " + written.error().message);
      });
}

Status BatchPersistence::saveBeforeClose(std::chrono::milliseconds limit) {
  if (closed_) return {};
  if (restoreError_) {
    // With both lists empty nothing was added since the start, so quitting loses nothing and needs
    // no question.
    if (state_.pool().empty() && state_.lots().empty()) return {};
    return Error{"Your saved batch was not loaded, so what you added since Gavelry started has "
                 "not been saved and is lost if you quit now."};
  }
  if (!state_.saveStatus().isLoaded) return {};
  // Four states mean unsaved work: a change waiting for its timer, a write under way, a change
  // that came during that write, and a last save that failed.
  const bool unsaved =
      timer_.has_value() || writing_ || saveAgain_ || state_.saveStatus().failure.has_value();
  if (!unsaved) return {};
  cancelTimer();
  saveAgain_ = false;
  // Queued behind a save being written, if any, so this one has the newest lists.
  auto report = std::make_shared<std::promise<Status>>();
  std::future<Status> written = report->get_future();
  save(std::move(report));
  // Running out of time does not call the write back: the job stays queued and may still land, but
  // the caller is told that it was not written in time.
  if (written.wait_for(limit) != std::future_status::ready) {
    log_.write("Autosave failed: the last changes were not written before closing");
    return Error{"The last changes were not written in time."};
  }
  Status status = written.get();
  if (!status.ok()) log_.write("Autosave failed at closing: " + status.error().message);
  return status;
}

void BatchPersistence::close() {
  // saved() still records a write that lands after this, but sets no status and starts no save or
  // retry.
  closed_ = true;
  cancelTimer();
  cancelRestoreRetry();
}

bool BatchPersistence::flush(std::chrono::milliseconds limit) {
  const bool loaded = state_.saveStatus().isLoaded && !restoreError_ && !closed_;
  const bool written = saveBeforeClose(limit).ok();
  close();
  // A last look at the batch file, after any save above: one removed or
  // replaced while nothing was left to save is only in the open connection
  // now, photos and all, and is written out before that closes.
  std::future<SaveOutcome> looked;
  if (loaded) {
    auto report = std::make_shared<std::promise<SaveOutcome>>();
    looked = report->get_future();
    store_.run(
        [report, now = loop_.nowMillis()](BatchDatabase &database) {
          report->set_value(lookAtFile(database, /*rescue=*/true, now));
          return 0;
        },
        [](int) {});
  }
  // Whatever else was asked of the store (photos of a running intake).
  const bool idle = store_.waitIdle(limit);
  bool rescued = true;
  if (looked.valid()) {
    if (looked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      rescued = false;
    } else if (const SaveOutcome outcome = looked.get(); !outcome.write.ok()) {
      log_.write("Autosave failed at closing: " + outcome.write.error().message);
      rescued = false;
    } else if (outcome.rescued) {
      logRescue(outcome);
    }
  }
  return idle && written && rescued;
}

} // namespace gavelry
