#include "workflow/lot_workflow.h"

#include "catalog/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

namespace gavelry {
namespace {

using nlohmann::json;

void closePair(BatchState &state) {
  state.setSelection({}, std::nullopt);
}

const Lot *findLot(const std::vector<Lot> &lots, const std::string &lotId) {
  auto found =
      std::find_if(lots.begin(), lots.end(), [&](const Lot &lot) { return lot.id == lotId; });
  return found == lots.end() ? nullptr : &*found;
}

Lot *findLot(std::vector<Lot> &lots, const std::string &lotId) {
  auto found =
      std::find_if(lots.begin(), lots.end(), [&](const Lot &lot) { return lot.id == lotId; });
  return found == lots.end() ? nullptr : &*found;
}

void appendTo(std::vector<PoolImage> &list, std::vector<PoolImage> photos) {
  list.insert(list.end(), std::make_move_iterator(photos.begin()),
              std::make_move_iterator(photos.end()));
}

// Removes the photos with these ids from `pool` and returns them in pool
// order. Ids no longer in the pool are skipped.
std::vector<PoolImage> takeFromPool(std::vector<PoolImage> &pool,
                                    const std::set<std::string> &photoIds) {
  std::vector<PoolImage> taken;
  std::vector<PoolImage> kept;
  kept.reserve(pool.size());
  for (auto &image : pool)
    (photoIds.contains(image.id) ? taken : kept).push_back(std::move(image));
  pool = std::move(kept);
  return taken;
}

std::set<std::string> idsInPool(const std::vector<PoolImage> &pool,
                                const std::set<std::string> &wanted) {
  std::set<std::string> found;
  for (const auto &image : pool) {
    if (wanted.contains(image.id)) found.insert(image.id);
  }
  return found;
}

Lot draftLot(std::string id, const AppSettings &settings, std::size_t lotCount,
             std::vector<PoolImage> photos) {
  Lot lot;
  lot.id = std::move(id);
  lot.lotNumber = numberText(settings.startingLot + static_cast<double>(lotCount));
  lot.title = kDraftLotTitle;
  lot.description = kDraftLotDescription;
  lot.sellerCode = settings.sellerCode;
  lot.shippingAvailable = true;
  lot.images = std::move(photos);
  lot.status = LotStatus::Draft;
  return lot;
}

void movePoolPhotosToNewLot(const LotContext &context, std::set<std::string> photoIds) {
  BatchState &state = context.state;
  auto carried = std::make_shared<std::vector<PoolImage>>();
  state.updatePool([carried, photoIds = std::move(photoIds)](std::vector<PoolImage> &pool) {
    *carried = takeFromPool(pool, photoIds);
  });
  state.updateLots(
      [&state, carried, id = context.ids.next(context.nowMillis)](std::vector<Lot> &lots) {
        if (carried->empty()) return; // all gone from the pool meanwhile
        lots.push_back(draftLot(id, state.settings(), lots.size(), std::move(*carried)));
      });
}

std::optional<double> numberFromText(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> estimateFromJson(const json &value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_null()) return std::nullopt;
  // The field's text: what is not a number counts as empty.
  if (value.is_string()) return numberFromText(value.get_ref<const std::string &>());
  throw json::type_error::create(
      302, std::string("estimate must be a number, text or null, not ") + value.type_name(),
      &value);
}

// Length in bytes of the UTF-8 sequence starting at `at`, or 0 if none does.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

} // namespace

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
  const std::size_t hi = std::min(std::max(*anchor, position), view.size() - 1);
  std::set<std::string> run;
  for (std::size_t i = lo; i <= hi; ++i)
    run.insert(view[i]->id);
  if (!run.empty()) movePoolPhotosToNewLot(context, std::move(run));
  closePair(state);
}

void createLotFromSelection(const LotContext &context) {
  BatchState &state = context.state;
  if (state.selection().empty()) return;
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

  auto carried = std::make_shared<std::vector<PoolImage>>();
  state.updatePool(
      [&state, carried, lotId, selected = std::move(selected)](std::vector<PoolImage> &pool) {
        if (findLot(state.lots(), lotId)) *carried = takeFromPool(pool, selected);
      });
  state.updateLots([&state, carried, lotId](std::vector<Lot> &lots) {
    if (carried->empty()) return;
    if (Lot *lot = findLot(lots, lotId)) {
      appendTo(lot->images, std::move(*carried));
      return;
    }
    // Deleted by someone reacting to the first update: the photos go back
    // to the pool rather than astray.
    state.updatePool(
        [carried](std::vector<PoolImage> &pool) { appendTo(pool, std::move(*carried)); });
  });
  closePair(state);
}

void newDraftLot(const LotContext &context, std::vector<PoolImage> photos) {
  BatchState &state = context.state;
  state.updateLots([&state, id = context.ids.next(context.nowMillis),
                    photos = std::move(photos)](std::vector<Lot> &lots) {
    lots.push_back(draftLot(id, state.settings(), lots.size(), photos));
  });
}

LotChanges lotChangesFromJson(const json &changes) {
  if (!changes.is_object()) {
    throw json::type_error::create(
        302, std::string("lot changes must be an object, not ") + changes.type_name(), &changes);
  }
  LotChanges parsed;
  const auto text = [&](const char *key, std::optional<std::string> &field) {
    if (changes.contains(key)) field = changes.at(key).get<std::string>();
  };
  text("lotNumber", parsed.lotNumber);
  text("title", parsed.title);
  text("description", parsed.description);
  text("sellerCode", parsed.sellerCode);
  if (changes.contains("shippingAvailable"))
    parsed.shippingAvailable = changes.at("shippingAvailable").get<bool>();
  if (changes.contains("presaleEstimateMin"))
    parsed.presaleEstimateMin = estimateFromJson(changes.at("presaleEstimateMin"));
  if (changes.contains("presaleEstimateMax"))
    parsed.presaleEstimateMax = estimateFromJson(changes.at("presaleEstimateMax"));
  return parsed;
}

void updateLot(BatchState &state, const std::string &lotId, const LotChanges &changes) {
  if (!findLot(state.lots(), lotId)) return;
  state.updateLots([lotId, changes](std::vector<Lot> &lots) {
    Lot *lot = findLot(lots, lotId);
    if (!lot) return;
    if (changes.lotNumber) lot->lotNumber = *changes.lotNumber;
    // The field already stops at the limit; this guards other senders.
    if (changes.title) lot->title = cutToUtf16Units(*changes.title, kTitleMaxUtf16Units);
    if (changes.description) lot->description = *changes.description;
    if (changes.sellerCode) lot->sellerCode = *changes.sellerCode;
    if (changes.shippingAvailable) lot->shippingAvailable = *changes.shippingAvailable;
    if (changes.presaleEstimateMin) lot->presaleEstimateMin = *changes.presaleEstimateMin;
    if (changes.presaleEstimateMax) lot->presaleEstimateMax = *changes.presaleEstimateMax;
  });
}

void removeImage(BatchState &state, const std::string &lotId, const std::string &photoId) {
  const Lot *current = findLot(state.lots(), lotId);
  if (!current || std::none_of(current->images.begin(), current->images.end(),
                               [&](const PoolImage &image) { return image.id == photoId; }))
    return;

  auto carried = std::make_shared<std::vector<PoolImage>>();
  state.updateLots([carried, lotId, photoId](std::vector<Lot> &lots) {
    Lot *lot = findLot(lots, lotId);
    if (!lot) return;
    auto found = std::find_if(lot->images.begin(), lot->images.end(),
                              [&](const PoolImage &image) { return image.id == photoId; });
    if (found == lot->images.end()) return;
    carried->push_back(std::move(*found));
    lot->images.erase(found);
  });
  state.updatePool(
      [carried](std::vector<PoolImage> &pool) { appendTo(pool, std::move(*carried)); });
}

void deleteLot(BatchState &state, const std::string &lotId) {
  if (!findLot(state.lots(), lotId)) return;
  auto carried = std::make_shared<std::vector<PoolImage>>();
  state.updateLots([carried, lotId](std::vector<Lot> &lots) {
    auto found =
        std::find_if(lots.begin(), lots.end(), [&](const Lot &lot) { return lot.id == lotId; });
    if (found == lots.end()) return;
    *carried = std::move(found->images);
    lots.erase(found);
  });
  state.updatePool(
      [carried](std::vector<PoolImage> &pool) { appendTo(pool, std::move(*carried)); });
}

void resetBatch(BatchState &state) {
  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  closePair(state);
  state.setConfirmingReset(false);
}

std::string cutToUtf16Units(std::string_view text, std::size_t maxUnits) {
  std::size_t at = 0;
  std::size_t units = 0;
  while (at < text.size()) {
    const std::size_t length = sequenceLength(text, at);
    const std::size_t need = length == 4 ? 2 : 1; // four bytes: a surrogate pair
    if (units + need > maxUnits) break;
    units += need;
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

} // namespace gavelry
