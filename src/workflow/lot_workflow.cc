/*
 * Moves photos between the pool and the lots, and edits, deletes and clears lots. A move changes
 * both lists inside one updateBatch call, so a photo is never seen in both or in neither. Most
 * functions first check the state and return without an update when there is nothing to do, then
 * look the records up again in the lists the update hands them. The selection and its anchor live
 * in the state: a first click opens a pair, and the actions that use it up close it through
 * closePair.
 */
#include "workflow/lot_workflow.h"

#include "catalog/settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_set>
#include <utility>

namespace gavelry {
namespace {

// Clears the anchor along with the selection; an anchor left behind would make the next click
// finish a run instead of starting one.
void closePair(BatchState &state) {
  state.setSelection({}, std::nullopt);
}

void appendTo(std::vector<PoolImage> &list, std::vector<PoolImage> photos) {
  list.insert(list.end(), std::make_move_iterator(photos.begin()),
              std::make_move_iterator(photos.end()));
}

// Removes the photos with these ids from `pool` and returns them in pool
// order. Ids no longer in the pool are skipped.
std::vector<PoolImage> takeFromPool(std::vector<PoolImage> &pool,
                                    const std::set<std::string> &photoIds) {
  // Both halves keep their order: from a, b, c, d with ids b and d, this returns b, d and leaves
  // a, c.
  std::vector<PoolImage> taken;
  std::vector<PoolImage> kept;
  kept.reserve(pool.size());
  for (auto &image : pool)
    (photoIds.contains(image.id) ? taken : kept).push_back(std::move(image));
  // The loop has moved every photo out of `pool`, so it must be refilled before returning, even
  // when nothing was taken.
  pool = std::move(kept);
  return taken;
}

// Drops ids whose photos have left the pool; an empty result tells callers to skip the update.
std::set<std::string> idsInPool(const std::vector<PoolImage> &pool,
                                const std::set<std::string> &wanted) {
  std::set<std::string> found;
  for (const auto &image : pool) {
    if (wanted.contains(image.id)) found.insert(image.id);
  }
  return found;
}

} // namespace

Lot draftLot(std::string id, const AppSettings &settings, const std::vector<Lot> &lots,
             std::vector<PoolImage> photos) {
  Lot lot;
  lot.id = std::move(id);
  // Counts the lots already there, so `lots` must not yet hold the new one.
  lot.lotNumber = newLotNumber(settings.startingLot, lots);
  lot.title = kDraftLotTitle;
  lot.description = kDraftLotDescription;
  lot.sellerCode = settings.sellerCode;
  lot.shippingAvailable = true;
  lot.images = std::move(photos);
  lot.status = LotStatus::Draft;
  return lot;
}

namespace {

// The id is drawn while the update function is being built, so it is used up even if the photos
// turn out to be gone.
void movePoolPhotosToNewLot(const LotContext &context, std::set<std::string> photoIds) {
  BatchState &state = context.state;
  state.updateBatch([&state, photoIds = std::move(photoIds), id = context.ids.next(
                                                                 context.nowMillis)](
                        std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    std::vector<PoolImage> carried = takeFromPool(pool, photoIds);
    if (carried.empty()) return; // all gone from the pool meanwhile
    // The draft is finished, number included, before the list grows.
    lots.push_back(draftLot(id, state.settings(), lots, std::move(carried)));
  });
}

} // namespace

// The first click sets the anchor; the second makes a lot of all the photos shown between the two,
// both ends included. Clicking the same photo twice makes a lot of one. Positions count in the
// searched view, so photos hidden by the search are not taken.
void clickPoolImage(const LotContext &context, const std::string &photoId) {
  BatchState &state = context.state;
  const auto view = filteredPool(state.pool(), state.searchText());
  const auto shown = std::find_if(view.begin(), view.end(),
                                  [&](const PoolImage *image) { return image->id == photoId; });
  if (shown == view.end()) return;
  const auto position = static_cast<std::size_t>(shown - view.begin());

  const auto anchor = state.anchorIndex();
  if (!anchor) {
    state.setSelection({photoId}, position);
    return;
  }

  // The anchor is a view position: after a new search it may point past the
  // end, and only the positions that exist are taken.
  const std::size_t lo = std::min(*anchor, position);
  // With the anchor at 6, a click at 2 and 5 photos shown, the run is 2 to 4. The view holds at
  // least the clicked photo, so subtracting 1 cannot wrap and `lo` never exceeds `hi`.
  const std::size_t hi = std::min(std::max(*anchor, position), view.size() - 1);
  // The view points at photos in the pool, so their ids are copied before the move changes it.
  std::set<std::string> run;
  for (std::size_t i = lo; i <= hi; ++i)
    run.insert(view[i]->id);
  if (!run.empty()) movePoolPhotosToNewLot(context, std::move(run));
  closePair(state);
}

void createLotFromSelection(const LotContext &context) {
  BatchState &state = context.state;
  if (state.selection().empty()) return;
  // The selection may name photos that have since left the pool; if none remain, it is left as it
  // is and no lot is made.
  auto selected = idsInPool(state.pool(), state.selection());
  if (selected.empty()) return;
  movePoolPhotosToNewLot(context, std::move(selected));
  closePair(state);
}

void clearSelection(BatchState &state) {
  closePair(state);
}

void addSelectedPoolImages(BatchState &state, const std::string &lotId) {
  if (state.selection().empty() || !findLot(state.lots(), lotId)) return;
  auto selected = idsInPool(state.pool(), state.selection());
  if (selected.empty()) return;

  state.updateBatch([lotId, selected = std::move(selected)](std::vector<PoolImage> &pool,
                                                            std::vector<Lot> &lots) {
    // The lot is found before anything is taken, so photos leave the pool only when they have
    // somewhere to go.
    if (Lot *lot = findLot(lots, lotId)) appendTo(lot->images, takeFromPool(pool, selected));
  });
  closePair(state);
}

// Starts at the starting number plus the count of lots and steps past numbers in use; earlier gaps
// are not filled. Starting at 100 with lots 100, 102 and 103, it tries 103, finds it taken and
// gives 104.
std::string newLotNumber(double startingLot, const std::vector<Lot> &lots) {
  // Holds views of the lots' own strings, valid because `lots` does not change during the search.
  std::unordered_set<std::string_view> taken;
  taken.reserve(lots.size());
  for (const auto &lot : lots)
    taken.insert(lot.lotNumber);
  double number = startingLot + static_cast<double>(lots.size());
  std::string text = numberText(number);
  // At most one try per lot; past 2^53 adding 1 changes nothing, so step to
  // the next number a double holds.
  while (taken.contains(text)) {
    const double next = number + 1;
    number = next > number ? next : std::nextafter(number, HUGE_VAL);
    text = numberText(number);
  }
  return text;
}

void updateLot(BatchState &state, const std::string &lotId, const LotChanges &changes) {
  if (!findLot(state.lots(), lotId)) return;
  // Fields not set in `changes` keep their value. The changes are captured by copy, so the update
  // does not depend on the caller's object.
  state.updateLot(lotId, [changes](Lot &lot) {
    if (changes.lotNumber) lot.lotNumber = *changes.lotNumber;
    // The field already stops at the limit; this guards other senders.
    const std::string title =
        changes.title ? cutToUtf16Units(*changes.title, kTitleMaxUtf16Units) : lot.title;
    const std::string &description = changes.description ? *changes.description : lot.description;
    // Writing the two texts detection writes is dealing with its failure.
    if (title != lot.title || description != lot.description) lot.detectionError.reset();
    // Assigned only after the comparison above, which needs the old texts; sending the same texts
    // again therefore keeps the detection error.
    lot.title = title;
    lot.description = description;
    if (changes.sellerCode) lot.sellerCode = *changes.sellerCode;
    if (changes.shippingAvailable) lot.shippingAvailable = *changes.shippingAvailable;
    if (changes.presaleEstimateMin) lot.presaleEstimateMin = *changes.presaleEstimateMin;
    if (changes.presaleEstimateMax) lot.presaleEstimateMax = *changes.presaleEstimateMax;
  });
}

void removeImage(BatchState &state, const std::string &lotId, const std::string &photoId) {
  const Lot *current = findLot(state.lots(), lotId);
  if (!current || std::none_of(current->images.begin(), current->images.end(),
                               [&](const PoolImage &image) { return image.id == photoId; }))
    return;

  state.updateBatch([lotId, photoId](std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    Lot *lot = findLot(lots, lotId);
    if (!lot) return;
    auto found = std::find_if(lot->images.begin(), lot->images.end(),
                              [&](const PoolImage &image) { return image.id == photoId; });
    if (found == lot->images.end()) return;
    // The photo joins the end of the pool, not its earlier place. It is moved before the erase,
    // which would invalidate `found`. A lot that loses its last photo stays.
    pool.push_back(std::move(*found));
    lot->images.erase(found);
  });
}

void deleteLot(BatchState &state, const std::string &lotId) {
  if (!findLot(state.lots(), lotId)) return;
  state.updateBatch([lotId](std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    auto found =
        std::find_if(lots.begin(), lots.end(), [&](const Lot &lot) { return lot.id == lotId; });
    if (found == lots.end()) return;
    // The photos go back to the end of the pool in lot order, and must leave before the lot is
    // erased with its list.
    appendTo(pool, std::move(found->images));
    lots.erase(found);
  });
}

void resetBatch(BatchState &state) {
  state.updateBatch([](std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    pool.clear();
    lots.clear();
  });
  // The selected ids and the anchor would otherwise refer to photos that are gone.
  closePair(state);
  changeScreen(state, [](ScreenNotices &screen) { screen.confirmingReset = false; });
}

} // namespace gavelry

namespace gavelry {

void removePoolImages(BatchState &state, const std::set<std::string> &photoIds) {
  if (idsInPool(state.pool(), photoIds).empty()) return;
  // The photos taken are not kept, which is what removes them; they go to no lot.
  state.updatePool([photoIds](std::vector<PoolImage> &pool) { takeFromPool(pool, photoIds); });
  // The open pair may hold a removed photo.
  if (!state.selection().empty()) closePair(state);
}

} // namespace gavelry
