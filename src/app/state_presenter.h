#pragma once

#include "base/event_loop.h"
#include "catalog/batch_state.h"
#include "export/export_check.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gavelry {

// Turns changes of BatchState into messages for the page: after a UI-thread
// turn that changed something, one message holding only what changed. Lots
// that did not change since the last message are not resent, and the order
// of the lots only when it changed, so the page keeps its objects and redraws
// only changed cards.
class StatePresenter {
public:
  using Sender = std::function<void(const nlohmann::json &message)>;

  // REQUIRES: `state` and `loop` outlive the presenter.
  StatePresenter(BatchState &state, EventLoop &loop, Sender send);
  StatePresenter(const StatePresenter &) = delete;
  StatePresenter &operator=(const StatePresenter &) = delete;

  // Sends the whole state at once, when the page (re)loads and asks for it.
  // Changes are sent only after the first call. Until the page has shown the
  // restored batch (batchShown), it is sent the first kFirstLots lots only:
  // the page draws a screen of cards first, and a batch of thousands would
  // only hold that screen back. Every lot is in the order from the start.
  void sendAll();

  // The page has drawn the restored batch: the lots held back follow.
  void batchShown();

  static constexpr std::size_t kFirstLots = 16;

private:
  void onChange(StateField field);
  void flush();
  nlohmann::json message(std::uint32_t fields, bool everyLot);
  nlohmann::json lotsMessage(bool everyLot);

  BatchState &state_;
  EventLoop &loop_;
  Sender send_;
  std::uint32_t dirty_ = 0;
  bool flushPosted_ = false;
  bool pageReady_ = false;
  // Each lot as last sent, with the problems its card was told of: another
  // lot's change may change them (a number typed twice).
  struct SentLot {
    Lot lot;
    std::vector<LotProblem> problems;
  };
  std::unordered_map<std::string, SentLot> sentLots_;
  LotProblemFinder problemFinder_;
  std::vector<std::string> sentOrder_;
  bool batchShown_ = false;
  bool lotsHeldBack_ = false;
};

} // namespace gavelry
