#include "app/state_presenter.h"

#include "app/page_protocol.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace gavelry {
namespace {

using nlohmann::json;

constexpr std::uint32_t bit(StateField field) {
  return static_cast<std::uint32_t>(field);
}

} // namespace

StatePresenter::StatePresenter(BatchState &state, EventLoop &loop, Sender send)
    : state_(state), loop_(loop), send_(std::move(send)) {
  state_.addListener([this](StateField field) { onChange(field); });
}

void StatePresenter::onChange(StateField field) {
  dirty_ |= bit(field);
  if (flushPosted_) return;
  flushPosted_ = true;
  loop_.post([this] { flush(); });
}

void StatePresenter::flush() {
  flushPosted_ = false;
  const std::uint32_t fields = dirty_;
  dirty_ = 0;
  // Before the page asks, it has no receiver yet, and a restored batch's
  // message (hundreds of KB) would only slow the page's loading down.
  if (fields == 0 || !pageReady_) return;
  json changed = message(fields, false);
  if (!changed.empty()) send_(changed);
}

void StatePresenter::sendAll() {
  pageReady_ = true;
  batchShown_ = false;
  lotsHeldBack_ = false;
  dirty_ = 0;
  sentLots_.clear();
  sentOrder_.clear();
  std::uint32_t all = 0;
  for (const StateField field : kAllStateFields)
    all |= bit(field);
  send_(message(all, true));
}

void StatePresenter::batchShown() {
  batchShown_ = true;
  if (!lotsHeldBack_) return;
  lotsHeldBack_ = false;
  onChange(StateField::Lots);
}

json StatePresenter::lotsMessage(bool everyLot) {
  const std::vector<Lot> &lots = state_.lots();
  // A keystroke changes one lot of hundreds: only that lot is copied and
  // sent, and the order only when it changed.
  const bool sameOrder =
      !everyLot && std::equal(lots.begin(), lots.end(), sentOrder_.begin(), sentOrder_.end(),
                              [](const Lot &lot, const std::string &id) { return lot.id == id; });
  const auto problems = problemFinder_.find(lots, state_.settings().namingPattern);
  const std::vector<LotProblem> none;
  // Only a restored batch is held back: the page says when it has shown one.
  const bool holdBack = !batchShown_ && state_.saveStatus().isLoaded;
  json changed = json::array();
  for (const auto &lot : lots) {
    const auto found = problems.find(lot.id);
    const std::vector<LotProblem> &marked = found == problems.end() ? none : found->second;
    if (holdBack && sentLots_.size() >= kFirstLots && !sentLots_.contains(lot.id)) {
      lotsHeldBack_ = true;
      continue;
    }
    const auto [before, isNew] = sentLots_.try_emplace(lot.id, SentLot{lot, marked});
    if (everyLot || isNew || !(before->second.lot == lot) || before->second.problems != marked) {
      if (!isNew) before->second = SentLot{lot, marked};
      changed.push_back(lotJson(lot, marked));
    }
  }
  json out = {{"changed", std::move(changed)}};
  if (sameOrder) return out;

  sentOrder_.clear();
  sentOrder_.reserve(lots.size());
  for (const auto &lot : lots)
    sentOrder_.push_back(lot.id);
  if (sentLots_.size() > lots.size()) {
    const std::unordered_set<std::string_view> live(sentOrder_.begin(), sentOrder_.end());
    std::erase_if(sentLots_, [&live](const auto &entry) { return !live.contains(entry.first); });
  }
  out["order"] = sentOrder_;
  return out;
}

json StatePresenter::message(std::uint32_t fields, bool everyLot) {
  json out = json::object();
  for (const StateField field : kAllStateFields) {
    if ((fields & bit(field)) == 0) continue;
    addStateJson(state_, field, out);
    if (field == StateField::Lots) out["lots"] = lotsMessage(everyLot);
  }
  // The naming pattern decides whose photo names clash: the cards whose
  // marks changed with it are sent.
  if ((fields & bit(StateField::Settings)) != 0 && !out.contains("lots")) {
    json lots = lotsMessage(false);
    if (!lots["changed"].empty()) out["lots"] = std::move(lots);
  }
  return out;
}

} // namespace gavelry
