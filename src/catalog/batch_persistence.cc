#include "catalog/batch_persistence.h"

#include "catalog/batch_codec.h"
#include "catalog/store_files.h"

#include <algorithm>
#include <set>
#include <utility>

namespace gavelry {
namespace {

std::set<std::string> photoKeys(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots) {
  std::set<std::string> keys;
  forEachPhoto(pool, lots, [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  return keys;
}

constexpr const char *kKeptInMemory = "your work is kept in memory and saved as soon as possible.";

} // namespace

SaveFailure describeSaveFailure(const Error &error) {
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
  default:
    advice = "Your latest changes could not be saved; ";
    break;
  }
  return {error.message, advice + kKeptInMemory};
}

BatchPersistence::BatchPersistence(BatchState &state, EventLoop &loop, PhotoStore &store,
                                   RecordIdSource &ids, Logger &log,
                                   std::chrono::milliseconds saveDelay)
    : state_(state), loop_(loop), store_(store), ids_(ids), log_(log), saveDelay_(saveDelay) {
  state_.addListener([this, alive = alive_](StateField field) {
    if (*alive) changed(field);
  });
}

BatchPersistence::~BatchPersistence() {
  *alive_ = false;
  cancelTimer();
}

void BatchPersistence::start() {
  restore();
}

void BatchPersistence::restore() {
  restoring_ = true;
  store_.run([&log = log_](BatchDatabase &database) { return loadStoredBatch(database, log); },
             [this, alive = alive_](Result<StoredBatch> loaded) {
               if (*alive) restored(std::move(loaded));
             });
}

void BatchPersistence::showStoreNotice(std::optional<StoreNotice> notice) {
  changeScreen(state_, [&notice](ScreenFlags &screen) { screen.storeNotice = std::move(notice); });
}

void BatchPersistence::restored(Result<StoredBatch> loaded) {
  restoring_ = false;
  if (!loaded) {
    const Error &error = loaded.error();
    log_.write("Restore failed: " + error.message);
    StoreNotice notice;
    if (error.kind == ErrorKind::kStoreBusy) {
      notice.message = kStoreInUseMessage;
    } else {
      notice.canStartNew = true;
      notice.backupAge = backupAge(store_.file(), std::filesystem::file_time_type::clock::now());
      notice.message = "Your saved batch (" + store_.file().string() +
                       ") could not be read, so changes are not being saved. Start a new batch: "
                       "the unreadable file is kept beside it" +
                       (notice.backupAge ? ", or restore the backup." : ".");
    }
    restoreError_ = notice;
    showStoreNotice(std::move(notice));
    return;
  }
  StoredBatch batch;
  if (!resetWhileRestoring_) batch = std::move(loaded).value();
  repairRestoredBatch(batch, [this] { return ids_.next(loop_.nowMillis()); });

  // Records added while the restore ran were made live; they follow the
  // stored ones rather than being replaced by them.
  state_.updatePool([&batch](std::vector<PoolImage> &pool) {
    batch.pool.insert(batch.pool.end(), std::make_move_iterator(pool.begin()),
                      std::make_move_iterator(pool.end()));
    pool = std::move(batch.pool);
  });
  state_.updateLots([&batch](std::vector<Lot> &lots) {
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
  if (closed_ || !state_.saveStatus().isLoaded) return;
  arm();
}

void BatchPersistence::arm() {
  cancelTimer();
  timer_ = loop_.startTimer(saveDelay_, [this, alive = alive_] {
    if (*alive) timerFired();
  });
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

void BatchPersistence::setSaveStatus(bool isSaving, std::optional<SaveFailure> failure) {
  state_.setSaveStatus({.isLoaded = true, .isSaving = isSaving, .failure = std::move(failure)});
}

void BatchPersistence::save(std::shared_ptr<std::promise<Status>> report) {
  writing_ = true;
  std::vector<PoolImage> pool = state_.pool();
  std::vector<Lot> lots = state_.lots();
  std::set<std::string> keep = photoKeys(pool, lots);
  keep.merge(store_.unlistedPuts(keep));

  // Encoding runs on the store thread too: the copies share their previews,
  // which are immutable, and the UI thread only pays for the copy.
  store_.run(
      [pool = std::move(pool), lots = std::move(lots), keep = std::move(keep),
       report = std::move(report)](BatchDatabase &database) {
        SaveOutcome outcome;
        outcome.write =
            database.writeKeys({{kPoolKey, encodePool(pool)}, {kLotsKey, encodeLots(lots)}});
        if (report) report->set_value(outcome.write);
        if (outcome.write.ok()) outcome.prune = database.removePhotosExcept(keep);
        return outcome;
      },
      [this, alive = alive_](const SaveOutcome &outcome) {
        if (*alive) saved(outcome);
      });
}

void BatchPersistence::saved(const SaveOutcome &outcome) {
  writing_ = false;
  if (!outcome.write.ok()) log_.write("Autosave failed: " + outcome.write.error().message);
  if (!outcome.prune.ok())
    log_.write("Could not remove unused photos: " + outcome.prune.error().message);
  if (closed_) return;
  if (saveAgain_) {
    saveAgain_ = false;
    save();
    return;
  }
  if (outcome.write.ok()) {
    if (!backedUp_) backUp();
    retryDelay_ = kFirstRetryDelay;
    setSaveStatus(timer_.has_value(), std::nullopt);
    return;
  }
  // Kept in memory and tried again: after a back-off, or at the next change.
  setSaveStatus(timer_.has_value(), describeSaveFailure(outcome.write.error()));
  if (!timer_) {
    timer_ = loop_.startTimer(retryDelay_, [this, alive = alive_] {
      if (*alive) timerFired();
    });
    retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
  }
}

void BatchPersistence::recoverStore(bool fromBackup) {
  if (!restoreError_ || !restoreError_->canStartNew || restoring_) return;
  if (fromBackup && !restoreError_->backupAge) return;
  restoring_ = true; // no second recovery while this one runs
  store_.run(
      [fromBackup, now = loop_.nowMillis()](BatchDatabase &database) -> Status {
        database.close();
        if (fromBackup) return restoreBatchBackup(database.file(), now);
        const auto aside = setBatchFileAside(database.file(), now);
        if (!aside.ok()) return aside.error();
        return {};
      },
      [this, alive = alive_, fromBackup](const Status &recovered) {
        if (!*alive) return;
        restoring_ = false;
        if (!recovered.ok()) {
          log_.write("Could not start over: " + recovered.error().message);
          StoreNotice notice = *restoreError_;
          notice.message = recovered.error().message;
          restoreError_ = notice;
          showStoreNotice(std::move(notice));
          return;
        }
        log_.write("The unreadable batch was kept aside; starting from " +
                   std::string(fromBackup ? "the backup" : "an empty batch"));
        restoreError_.reset();
        showStoreNotice(std::nullopt);
        restore();
      });
}

void BatchPersistence::resetStore() {
  if (restoreError_) return; // the batch that could not be read stays on disk
  if (restoring_) resetWhileRestoring_ = true;
  // One transaction, so a crash cannot leave the lots of the old batch
  // without its pool.
  store_.run(
      [](BatchDatabase &database) {
        return database.deleteKeys({kPoolKey, kLotsKey});
      },
      [&log = log_](const Status &removed) {
        // The save armed by the reset writes the empty lists in any case.
        if (!removed.ok())
          log.write("Could not remove the stored batch: " + removed.error().message);
      });
}

void BatchPersistence::backUp() {
  backedUp_ = true;
  store_.run(
      [](BatchDatabase &database) { return database.backupTo(backupFileFor(database.file())); },
      [&log = log_](const Status &written) {
        if (!written.ok()) log.write("Backup not written: " + written.error().message);
      });
}

Status BatchPersistence::saveBeforeClose(std::chrono::milliseconds limit) {
  if (closed_ || restoreError_ || !state_.saveStatus().isLoaded) return {};
  const bool unsaved =
      timer_.has_value() || writing_ || saveAgain_ || state_.saveStatus().failure.has_value();
  if (!unsaved) return {};
  cancelTimer();
  saveAgain_ = false;
  // Queued behind a save being written, if any, so this one has the newest lists.
  auto report = std::make_shared<std::promise<Status>>();
  std::future<Status> written = report->get_future();
  save(std::move(report));
  if (written.wait_for(limit) != std::future_status::ready) {
    log_.write("Autosave failed: the last changes were not written before closing");
    return Error{"The last changes were not written in time."};
  }
  Status status = written.get();
  if (!status.ok()) log_.write("Autosave failed at closing: " + status.error().message);
  return status;
}

void BatchPersistence::close() {
  closed_ = true;
  cancelTimer();
}

bool BatchPersistence::flush(std::chrono::milliseconds limit) {
  const bool written = saveBeforeClose(limit).ok();
  close();
  // Whatever else was asked of the store (photos of a running intake).
  return store_.waitIdle(limit) && written;
}

} // namespace gavelry
