/*
 * Applies changes to the batch's lists one at a time and tells the listeners after each, and gives
 * the words for a few status enums. List updates become requests in one queue that drain()
 * empties; it counts a pool change or journals a lots change before announcing it, so a listener
 * can ask lotsTouchedSince() what it has not yet seen. The other setters skip the queue: they
 * assign and announce at once, even in the middle of an update. The notice functions work on a
 * copy of the screen value and set it back whole.
 */
#include "catalog/batch_state.h"

#include "catalog/text.h"

#include <algorithm>

namespace gavelry {

const char *copyModeText(CopyMode mode) {
  switch (mode) {
  case CopyMode::Lots:
    return "lots";
  case CopyMode::Titles:
    return "titles";
  case CopyMode::Descriptions:
    return "descriptions";
  case CopyMode::SellerCodes:
    return "sellerCodes";
  case CopyMode::Shipping:
    return "shipping";
  case CopyMode::All:
    return "all";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // about an enumerator left out.
  return "all";
}

const char *stickerScanPhaseText(StickerScanPhase phase) {
  switch (phase) {
  case StickerScanPhase::None:
    return "";
  case StickerScanPhase::Choosing:
    return "choosing";
  case StickerScanPhase::Reading:
    return "reading";
  case StickerScanPhase::AskingService:
    return "askingService";
  case StickerScanPhase::Review:
    return "review";
  }
  return "";
}

const char *exportPhaseText(ExportPhase phase) {
  switch (phase) {
  case ExportPhase::None:
    return "";
  case ExportPhase::Preparing:
    return "preparing";
  case ExportPhase::Packaging:
    return "packaging";
  }
  return "";
}

void BatchState::updatePool(PoolChange change) {
  // A request carries one function; drain() tells the kinds apart by testing which is set.
  queue_.push_back(Request{std::move(change), nullptr, std::nullopt});
  drain();
}

void BatchState::updateLots(LotsChange change) {
  queue_.push_back(Request{nullptr, std::move(change), std::nullopt});
  drain();
}

void BatchState::updateBatch(BatchChange change) {
  queue_.push_back(Request{nullptr, nullptr, std::nullopt, std::move(change)});
  drain();
}

void BatchState::updateLot(std::string id, std::function<void(Lot &)> change) {
  // The lot is looked up when the request runs, not when it is made: a change queued earlier may
  // have removed or moved it. A miss is still journaled under this id.
  queue_.push_back(Request{nullptr,
                           [id, change = std::move(change)](std::vector<Lot> &lots) {
                             if (Lot *lot = findLot(lots, id)) change(*lot);
                           },
                           id});
  drain();
}

std::optional<std::vector<std::string>> BatchState::lotsTouchedSince(std::uint64_t revision) const {
  // Journal entry i took the lots from revision base + i to the next. With base 10 and 5 entries,
  // revision 12 starts at the third entry and 15 gives an empty list; 9 and 16 give nullopt.
  if (revision < lotsRevisionBase_ || revision > lotsRevision()) return std::nullopt;
  std::vector<std::string> ids;
  for (auto entry = lotJournal_.begin() + static_cast<std::ptrdiff_t>(revision - lotsRevisionBase_);
       entry != lotJournal_.end(); ++entry) {
    if (!*entry) return std::nullopt;
    if (std::find(ids.begin(), ids.end(), **entry) == ids.end()) ids.push_back(**entry);
  }
  return ids;
}

void BatchState::drain() {
  if (applying_) return; // the outer drain picks it up in order
  applying_ = true;
  while (!queue_.empty()) {
    // Taken off the queue before it runs, since the change or a listener may push more requests,
    // which this loop then finds.
    Request request = std::move(queue_.front());
    queue_.pop_front();
    if (request.batch) {
      request.batch(pool_, lots_);
      // Both revisions advance before the first announcement, so a listener hearing of Pool
      // already sees the new lots revision.
      ++poolRevision_;
      noteLotsChanged(std::nullopt);
      announce(StateField::Pool);
      announce(StateField::Lots);
    } else if (request.pool) {
      request.pool(pool_);
      ++poolRevision_;
      announce(StateField::Pool);
    } else {
      request.lots(lots_);
      noteLotsChanged(std::move(request.lotId));
      announce(StateField::Lots);
    }
  }
  applying_ = false;
}

void BatchState::noteLotsChanged(std::optional<std::string> lotId) {
  lotJournal_.push_back(std::move(lotId));
  if (lotJournal_.size() > kLotJournal) {
    // Raising the base with each entry dropped keeps the revision, base plus size, in step: 1025
    // entries at base 0 become 1024 at base 1, still 1025.
    lotJournal_.pop_front();
    ++lotsRevisionBase_;
  }
}

void BatchState::announce(StateField field) {
  for (const auto &listener : listeners_)
    listener(field);
}

void BatchState::setSelection(std::set<std::string> value, std::optional<std::size_t> anchor) {
  selection_ = std::move(value);
  anchorIndex_ = anchor;
  announce(StateField::Selection);
}

void BatchState::setSearchText(std::string value) {
  searchText_ = std::move(value);
  announce(StateField::SearchText);
}

void BatchState::setSettings(AppSettings value) {
  settings_ = std::move(value);
  announce(StateField::Settings);
}

void BatchState::setSaveStatus(SaveStatus value) {
  save_ = std::move(value);
  announce(StateField::Save);
}

void BatchState::setIntakeStatus(IntakeStatus value) {
  intake_ = value;
  announce(StateField::Intake);
}

void BatchState::setExportStatus(ExportStatus value) {
  export_ = std::move(value);
  announce(StateField::Export);
}

void BatchState::setScreen(ScreenNotices value) {
  screen_ = std::move(value);
  announce(StateField::Screen);
}

void showNotice(BatchState &state, Notice notice) {
  changeScreen(state, [&notice](ScreenNotices &screen) {
    // A repeated notice moves to the end, as the newest. Its kind is compared here, before the
    // push moves the notice away.
    std::erase_if(screen.notices, [&](const Notice &shown) { return shown.kind == notice.kind; });
    screen.notices.push_back(std::move(notice));
  });
}

void dismissNotice(BatchState &state, const std::string &kind) {
  // setScreen() announces even an unchanged value, so this return spares the listeners a needless
  // redraw.
  if (std::none_of(state.screen().notices.begin(), state.screen().notices.end(),
                   [&](const Notice &shown) { return shown.kind == kind; })) {
    return;
  }
  changeScreen(state, [&kind](ScreenNotices &screen) {
    std::erase_if(screen.notices, [&](const Notice &shown) { return shown.kind == kind; });
  });
}

void BatchState::setStickerScan(StickerScanStatus value) {
  stickerScan_ = std::move(value);
  announce(StateField::StickerScan);
}

std::vector<const PoolImage *> filteredPool(const std::vector<PoolImage> &pool,
                                            const std::string &searchText) {
  std::vector<const PoolImage *> shown;
  // The pointers lead into `pool` itself and hold only until that vector changes.
  shown.reserve(pool.size());
  const std::string needle = toLowerCase(searchText);
  for (const auto &image : pool) {
    if (needle.empty() || toLowerCase(image.name).find(needle) != std::string::npos) {
      shown.push_back(&image);
    }
  }
  return shown;
}

} // namespace gavelry
