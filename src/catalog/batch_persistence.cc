#include "catalog/batch_persistence.h"

#include "catalog/batch_codec.h"

#include <set>
#include <utility>

namespace gavelry {
namespace {

std::set<std::string> photoKeys(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots) {
  std::set<std::string> keys;
  forEachPhoto(pool, lots, [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  return keys;
}

} // namespace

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

void BatchPersistence::start(RestoreFailed onRestoreFailed) {
  onRestoreFailed_ = std::move(onRestoreFailed);
  restoring_ = true;
  store_.run([&log = log_](BatchDatabase &database) { return loadStoredBatch(database, log); },
             [this, alive = alive_](Result<StoredBatch> loaded) {
               if (*alive) restored(std::move(loaded));
             });
}

void BatchPersistence::restored(Result<StoredBatch> loaded) {
  restoring_ = false;
  if (!loaded) {
    log_.write("Restore failed: " + loaded.error().message);
    restoreError_ = kRestoreFailedMessage;
    if (onRestoreFailed_) onRestoreFailed_(*restoreError_);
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
    state_.setSaveStatus({.isLoaded = true, .isSaving = false});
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
  const SaveStatus saving{.isLoaded = true, .isSaving = true};
  if (!(state_.saveStatus() == saving)) state_.setSaveStatus(saving);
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

void BatchPersistence::save() {
  writing_ = true;
  std::vector<PoolImage> pool = state_.pool();
  std::vector<Lot> lots = state_.lots();
  std::set<std::string> keep = photoKeys(pool, lots);
  keep.merge(store_.unlistedPuts(keep));

  // Encoding runs on the store thread too: the copies share their previews,
  // which are immutable, and the UI thread only pays for the copy.
  store_.run(
      [pool = std::move(pool), lots = std::move(lots),
       keep = std::move(keep)](BatchDatabase &database) {
        SaveOutcome outcome;
        outcome.write =
            database.writeKeys({{kPoolKey, encodePool(pool)}, {kLotsKey, encodeLots(lots)}});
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
  if (!timer_) state_.setSaveStatus({.isLoaded = true, .isSaving = false});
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

bool BatchPersistence::flush(std::chrono::milliseconds limit) {
  const bool due = timer_.has_value() || saveAgain_;
  cancelTimer();
  saveAgain_ = false;
  closed_ = true;
  if (due) save(); // queued behind a save being written, if any
  const bool done = store_.waitIdle(limit);
  if (!done) log_.write("Autosave failed: the last changes were not written before closing");
  return done;
}

} // namespace gavelry
