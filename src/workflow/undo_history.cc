/*
 * Turns each change to the batch into a step holding the before and after of what it touched, and
 * replays such steps backwards or forwards on lists that may have moved on since. record() and
 * recordLotEdit() snapshot the lists around a change, diffBatch() reduces the two snapshots to
 * deltas, and keep() joins these to the open typing run or pushes a new step onto done_. undo()
 * and redo() move a step between done_ and undone_ and run applyStep() inside one batch update.
 * The listener is called only after both stacks have settled, so the names it reads are the new
 * ones.
 */
#include "workflow/undo_history.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

namespace gavelry {
namespace {

// Positions in the given list, for matching two snapshots by id. With a repeated id the first
// position wins, as emplace does not overwrite.
template <typename Item> std::map<std::string, std::size_t> indexById(const std::vector<Item> &items) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i)
    index.emplace(items[i].id, i);
  return index;
}

// The fields a step changed are set to their value on the side it goes to;
// fields it left alone keep what they are now.
void setChangedFields(const Lot &from, const Lot &to, Lot &now) {
  // Each field is compared between the step's two sides, never with the current value. If a step
  // changed the title from A to B and the minimum estimate was edited later, undoing it restores A
  // and keeps the later estimate. Photos are not handled here; applyStep() merges them.
  if (from.lotNumber != to.lotNumber) now.lotNumber = to.lotNumber;
  if (from.title != to.title) now.title = to.title;
  if (from.description != to.description) now.description = to.description;
  if (from.sellerCode != to.sellerCode) now.sellerCode = to.sellerCode;
  if (from.shippingAvailable != to.shippingAvailable) now.shippingAvailable = to.shippingAvailable;
  if (from.presaleEstimateMin != to.presaleEstimateMin)
    now.presaleEstimateMin = to.presaleEstimateMin;
  if (from.presaleEstimateMax != to.presaleEstimateMax)
    now.presaleEstimateMax = to.presaleEstimateMax;
  if (from.status != to.status) now.status = to.status;
}

// No detection runs for a lot brought back, so it must not look as if one did.
LotStatus restingStatus(LotStatus status) {
  return status == LotStatus::Generating ? LotStatus::Draft : status;
}

void removePhotos(std::vector<PoolImage> &list, const std::set<std::string> &ids) {
  std::erase_if(list, [&](const PoolImage &image) { return ids.contains(image.id); });
}

} // namespace

// Matches lots and photos by id. A lot is recorded when it is missing on one side or its content
// differs, so a lot that only shifted because another was deleted gives no delta. Pool photos are
// recorded only when they enter or leave the pool: a photo moved from pool to lot shows up as a
// PoolDelta with only beforeIndex and as a LotDelta whose after side holds it.
BatchStep diffBatch(std::string name, const BatchLists &before, const BatchLists &after) {
  BatchStep step;
  step.name = std::move(name);
  const auto lotsBefore = indexById(before.lots);
  const auto lotsAfter = indexById(after.lots);
  for (std::size_t i = 0; i < before.lots.size(); ++i) {
    const Lot &lot = before.lots[i];
    const auto there = lotsAfter.find(lot.id);
    if (there == lotsAfter.end()) {
      step.lots.push_back({lot.id, lot, i, std::nullopt, 0});
    } else if (!(after.lots[there->second] == lot)) {
      step.lots.push_back({lot.id, lot, i, after.lots[there->second], there->second});
    }
  }
  for (std::size_t i = 0; i < after.lots.size(); ++i) {
    const Lot &lot = after.lots[i];
    if (!lotsBefore.contains(lot.id)) step.lots.push_back({lot.id, std::nullopt, 0, lot, i});
  }

  const auto poolBefore = indexById(before.pool);
  const auto poolAfter = indexById(after.pool);
  for (std::size_t i = 0; i < before.pool.size(); ++i) {
    if (!poolAfter.contains(before.pool[i].id))
      step.pool.push_back({before.pool[i], i, std::nullopt});
  }
  for (std::size_t i = 0; i < after.pool.size(); ++i) {
    if (!poolBefore.contains(after.pool[i].id))
      step.pool.push_back({after.pool[i], std::nullopt, i});
  }
  return step;
}

// Works in a fixed order: choose the deltas that still apply, lift the photos involved, remove
// lots, change or insert lots, then refill the pool. Lifting comes first so that a photo moved
// elsewhere since the step does not end up in two places.
void applyStep(const BatchStep &step, StepDirection direction, BatchLists &batch) {
  const bool undo = direction == StepDirection::Undo;
  // The lambdas below read a delta as from and to, so that one body serves both directions. The
  // explicit reference return types avoid copying whole lots.
  const auto fromLot = [undo](const LotDelta &d) -> const std::optional<Lot> & {
    return undo ? d.after : d.before;
  };
  const auto toLot = [undo](const LotDelta &d) -> const std::optional<Lot> & {
    return undo ? d.before : d.after;
  };
  const auto toLotIndex = [undo](const LotDelta &d) { return undo ? d.beforeIndex : d.afterIndex; };
  const auto fromPool = [undo](const PoolDelta &d) { return undo ? d.afterIndex : d.beforeIndex; };
  const auto toPool = [undo](const PoolDelta &d) { return undo ? d.beforeIndex : d.afterIndex; };

  // A lot the step changed that has gone since is left alone, and so are
  // the photos the step would put into it.
  std::vector<const LotDelta *> applying;
  std::set<std::string> skippedPhotos;
  for (const auto &delta : step.lots) {
    if (fromLot(delta) && !findLot(batch.lots, delta.id)) {
      if (const auto &to = toLot(delta)) {
        for (const auto &image : to->images)
          skippedPhotos.insert(image.id);
      }
      continue;
    }
    applying.push_back(&delta);
  }

  // Every photo the step places is lifted from wherever it is now, and so is
  // every photo the step takes out of the batch; then each is put down.
  std::set<std::string> placed;
  std::set<std::string> leaving;
  for (const LotDelta *delta : applying) {
    if (const auto &to = toLot(*delta)) {
      for (const auto &image : to->images)
        placed.insert(image.id);
    }
  }
  for (const auto &delta : step.pool) {
    if (toPool(delta)) placed.insert(delta.image.id);
  }
  for (const LotDelta *delta : applying) {
    if (const auto &from = fromLot(*delta)) {
      for (const auto &image : from->images)
        leaving.insert(image.id);
    }
  }
  for (const auto &delta : step.pool) {
    if (fromPool(delta)) leaving.insert(delta.image.id);
  }
  std::set<std::string> lifted = placed;
  for (const auto &id : leaving) {
    // A photo bound for a lot that is gone has nowhere to be put down, so it stays where it is.
    // For example, a step took p out of lot B into the pool and B was deleted later: undo leaves p
    // in the pool. A leaving photo that is neither placed nor skipped is lifted and not put back,
    // which is how undoing an intake takes its photos out.
    if (!skippedPhotos.contains(id)) lifted.insert(id);
  }
  removePhotos(batch.pool, lifted);
  for (auto &lot : batch.lots)
    removePhotos(lot.images, lifted);

  // Lots the step removes: photos added to them since go back to the pool.
  std::vector<PoolImage> orphans;
  for (const LotDelta *delta : applying) {
    if (toLot(*delta)) continue;
    const auto found = std::find_if(batch.lots.begin(), batch.lots.end(),
                                    [&](const Lot &lot) { return lot.id == delta->id; });
    if (found == batch.lots.end()) continue;
    // Lifting has already taken the step's own photos out, so what the lot still holds must be
    // saved before the erase.
    std::move(found->images.begin(), found->images.end(), std::back_inserter(orphans));
    batch.lots.erase(found);
  }

  // Lots the step changes or brings back, the brought back in list order.
  std::vector<const LotDelta *> inserts;
  for (const LotDelta *delta : applying) {
    const auto &to = toLot(*delta);
    if (!to) continue;
    Lot *now = findLot(batch.lots, delta->id);
    if (!now) {
      inserts.push_back(delta);
      continue;
    }
    if (const auto &from = fromLot(*delta)) {
      setChangedFields(*from, *to, *now);
    } else {
      // The step has no earlier side for this lot although the lot exists already, so a default
      // Lot stands in and the fields that differ from the defaults are set.
      setChangedFields(Lot{}, *to, *now);
    }
    // The step's photos come first in their recorded order, followed by those still in the lot
    // after lifting. With a and b recorded and c added since, the lot ends as a, b, c.
    std::vector<PoolImage> images = to->images;
    std::move(now->images.begin(), now->images.end(), std::back_inserter(images));
    now->images = std::move(images);
    now->status = restingStatus(now->status);
  }
  // Ascending order matters because each recorded index counts the lots before it. With A and B
  // missing from A, B, C, inserting A at 0 and then B at 1 restores the order; B first would give
  // A, C, B.
  std::sort(inserts.begin(), inserts.end(), [&](const LotDelta *a, const LotDelta *b) {
    return toLotIndex(*a) < toLotIndex(*b);
  });
  for (const LotDelta *delta : inserts) {
    Lot lot = *toLot(*delta);
    lot.status = restingStatus(lot.status);
    // The list may be shorter now than when the step was made, so an index past the end means
    // append.
    const std::size_t at = std::min(toLotIndex(*delta), batch.lots.size());
    batch.lots.insert(batch.lots.begin() + static_cast<std::ptrdiff_t>(at), std::move(lot));
  }

  std::vector<const PoolDelta *> poolInserts;
  for (const auto &delta : step.pool) {
    if (toPool(delta)) poolInserts.push_back(&delta);
  }
  std::sort(poolInserts.begin(), poolInserts.end(),
            [&](const PoolDelta *a, const PoolDelta *b) { return *toPool(*a) < *toPool(*b); });
  for (const PoolDelta *delta : poolInserts) {
    const std::size_t at = std::min(*toPool(*delta), batch.pool.size());
    batch.pool.insert(batch.pool.begin() + static_cast<std::ptrdiff_t>(at), delta->image);
  }
  // Orphans go in last, at the end, so they do not shift the recorded pool positions used above.
  std::move(orphans.begin(), orphans.end(), std::back_inserter(batch.pool));
}

void UndoHistory::record(const std::string &name, const std::function<void()> &change) {
  const BatchLists before = lists();
  change();
  // The empty run key means this step never joins a typing run and closes one that is open.
  keep(diffBatch(name, before, lists()), {}, 0);
}

// The lot lands at index 0 in both snapshots, whatever its real place. That does no harm for field
// edits: applyStep() uses an index only to insert a lot, and an edited lot that is gone is skipped
// instead. An unknown id gives empty lists and so an empty step.
BatchLists UndoHistory::lotOnly(const std::string &lotId) const {
  BatchLists only;
  if (const Lot *lot = findLot(state_.lots(), lotId)) only.lots.push_back(*lot);
  return only;
}

void UndoHistory::recordLotEdit(const std::string &lotId, const std::string &name,
                                const std::function<void()> &change, const std::string &runKey,
                                std::int64_t nowMillis) {
  const BatchLists before = lotOnly(lotId);
  change();
  keep(diffBatch(name, before, lotOnly(lotId)), runKey, nowMillis);
}

void UndoHistory::keep(BatchStep step, const std::string &runKey, std::int64_t nowMillis) {
  // An open run is the last step's own: only an edit that made or joined
  // that step keeps it open, so a keystroke that changed nothing never lets
  // the keys after it into another field's step.
  const bool joins = !runKey.empty() && runOpen_ && runKey == runKey_ && !done_.empty() &&
                     undone_.empty() && nowMillis - runMillis_ < kTypingPauseMillis;
  if (joins) {
    // The pause is measured from the latest edit of the run, not its first: edits at 0, 900 and
    // 1800 ms share one step, while one at 2800 ms starts another, as a gap of exactly 1000 is too
    // long.
    runMillis_ = nowMillis;
    BatchStep &last = done_.back();
    for (auto &delta : step.lots) {
      const auto same = std::find_if(last.lots.begin(), last.lots.end(),
                                     [&](const LotDelta &d) { return d.id == delta.id; });
      if (same == last.lots.end()) {
        last.lots.push_back(std::move(delta));
        continue;
      }
      // Only the after side moves on; the before side stays as the run's first edit found it.
      // Typing L and then La over an empty title leaves one step from empty to La.
      same->after = std::move(delta.after);
      same->afterIndex = delta.afterIndex;
    }
    // Typed and typed back: the run changed nothing, and its step goes.
    std::erase_if(last.lots, [](const LotDelta &d) { return d.before == d.after; });
    if (last.empty()) {
      done_.pop_back();
      // Without this the next key of the run would join whatever older step is now last.
      runOpen_ = false;
    }
    changed();
    return;
  }
  runOpen_ = false;
  // Returning before undone_ is cleared lets an edit that changed nothing keep the redo steps.
  if (step.empty()) return;
  done_.push_back(std::move(step));
  while (done_.size() > kMaxSteps)
    done_.pop_front();
  undone_.clear();
  runKey_ = runKey;
  runMillis_ = nowMillis;
  runOpen_ = !runKey.empty();
  changed();
}

void UndoHistory::renameLast(std::string name) {
  if (done_.empty()) return;
  done_.back().name = std::move(name);
  changed();
}

bool UndoHistory::undo() {
  if (done_.empty()) return false;
  runOpen_ = false;
  BatchStep step = std::move(done_.back());
  done_.pop_back();
  apply(step, StepDirection::Undo);
  undone_.push_back(std::move(step));
  changed();
  return true;
}

bool UndoHistory::redo() {
  if (undone_.empty()) return false;
  runOpen_ = false;
  BatchStep step = std::move(undone_.back());
  undone_.pop_back();
  apply(step, StepDirection::Redo);
  done_.push_back(std::move(step));
  changed();
  return true;
}

void UndoHistory::apply(const BatchStep &step, StepDirection direction) {
  // The lists are moved out and back rather than copied. The step is captured by reference, so the
  // update has to run before this method returns.
  state_.updateBatch([&step, direction](std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    BatchLists batch{std::move(pool), std::move(lots)};
    applyStep(step, direction, batch);
    pool = std::move(batch.pool);
    lots = std::move(batch.lots);
  });
  // The open pair may name photos that have moved.
  state_.setSelection({}, std::nullopt);
}

// Compares photo ids across the whole step, so a photo that only changed place is on both sides
// and does not count. Undoing a move from pool to lot gives false; undoing the removal of p from
// the batch gives true, since only the before side holds p.
bool UndoHistory::bringsBackPhotos(StepDirection direction) const {
  const bool undo = direction == StepDirection::Undo;
  if (undo ? done_.empty() : undone_.empty()) return false;
  const BatchStep &step = undo ? done_.back() : undone_.back();
  // The photos each side of the step holds: Undo goes to the side before.
  std::set<std::string> from;
  std::set<std::string> to;
  for (const auto &delta : step.lots) {
    for (const auto &[lot, side] : {std::pair{&delta.before, undo ? &to : &from},
                                    std::pair{&delta.after, undo ? &from : &to}}) {
      if (!*lot) continue;
      for (const auto &image : (*lot)->images)
        side->insert(image.id);
    }
  }
  for (const auto &delta : step.pool) {
    if (delta.beforeIndex) (undo ? to : from).insert(delta.image.id);
    if (delta.afterIndex) (undo ? from : to).insert(delta.image.id);
  }
  return std::any_of(to.begin(), to.end(),
                     [&from](const std::string &id) { return !from.contains(id); });
}

std::optional<std::string> UndoHistory::undoName() const {
  if (done_.empty()) return std::nullopt;
  return done_.back().name;
}

std::optional<std::string> UndoHistory::redoName() const {
  if (undone_.empty()) return std::nullopt;
  return undone_.back().name;
}

// Collects store keys, not photo ids, from both stacks. Once a step falls off the end of done_ or
// is cleared from undone_, its keys are no longer reported unless another step holds them.
std::set<std::string> UndoHistory::photoKeys() const {
  std::set<std::string> keys;
  const auto add = [&keys](const BatchStep &step) {
    for (const auto &delta : step.lots) {
      for (const auto *lot : {&delta.before, &delta.after}) {
        if (!*lot) continue;
        for (const auto &image : (*lot)->images)
          keys.insert(image.file.key);
      }
    }
    for (const auto &delta : step.pool)
      keys.insert(delta.image.file.key);
  };
  std::for_each(done_.begin(), done_.end(), add);
  std::for_each(undone_.begin(), undone_.end(), add);
  return keys;
}

void UndoHistory::changed() {
  if (listener_) listener_();
}

// The lot must still be in the list for its number to be found, so a deletion has to be named
// before it happens. An unknown or unnumbered lot gives just "Delete Lot".
std::string lotStepName(const std::string &action, const std::vector<Lot> &lots,
                        const std::string &lotId) {
  const Lot *lot = findLot(lots, lotId);
  if (!lot || lot->lotNumber.empty()) return action + " Lot";
  return action + " Lot " + lot->lotNumber;
}

} // namespace gavelry
