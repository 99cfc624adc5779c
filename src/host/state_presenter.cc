/*
 * Collects changed state fields as bits and sends them to the page together. The first change
 * posts a flush and later ones only add bits; the flush reads the state as it stands when it runs.
 * Lots are compared with the copies last sent, so a flush carries only new or changed ones.
 */
#include "host/state_presenter.h"

#include "host/page_protocol.h"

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
  // Flag and bits are cleared before the message is built and sent, so a change made meanwhile
  // posts a new flush.
  flushPosted_ = false;
  const std::uint32_t fields = dirty_;
  dirty_ = 0;
  if (fields == 0) return;
  json changed = message(fields, false);
  if (!changed.empty()) send_(changed);
}

void StatePresenter::sendAll() {
  dirty_ = 0;
  sentLots_.clear();
  std::uint32_t all = 0;
  for (const StateField field : kAllStateFields)
    all |= bit(field);
  send_(message(all, true));
}

// If A and B were sent before, and now A is gone, B unchanged and C new, `order` is [B, C] and
// `changed` holds only C. A's removal shows only in `order`.
json StatePresenter::lotsMessage(bool everyLot) {
  json order = json::array();
  json changed = json::array();
  std::unordered_map<std::string, Lot> nowSent;
  nowSent.reserve(state_.lots().size());
  for (const auto &lot : state_.lots()) {
    order.push_back(lot.id);
    const auto before = sentLots_.find(lot.id);
    if (everyLot || before == sentLots_.end() || !(before->second == lot)) {
      changed.push_back(lotJson(lot));
    }
    nowSent.emplace(lot.id, lot);
  }
  sentLots_ = std::move(nowSent);
  return {{"order", std::move(order)}, {"changed", std::move(changed)}};
}

json StatePresenter::message(std::uint32_t fields, bool everyLot) {
  json out = json::object();
  for (const StateField field : kAllStateFields) {
    if ((fields & bit(field)) == 0) continue;
    addStateJson(state_, field, out);
    if (field == StateField::Lots) out["lots"] = lotsMessage(everyLot);
  }
  return out;
}

} // namespace gavelry
