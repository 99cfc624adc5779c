#include "host/session.h"

#include <nlohmann/json.hpp>

namespace gavelry {

using nlohmann::json;

Session::Session(EventLoop &loop, Logger &log, StatePresenter::Sender sendToPage)
    : loop_(loop), log_(log), presenter_(state_, loop, std::move(sendToPage)) {}

void Session::handleMessage(std::string_view text) {
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    log_.write("Ignored page message: not an operation");
    return;
  }
  const std::string op = message["op"].get<std::string>();
  try {
    if (op == "ready") {
      // The page has (re)loaded and knows nothing yet.
      presenter_.sendAll();
    } else if (op == "setSearchText") {
      state_.setSearchText(message.at("text").get<std::string>());
    } else if (op == "setHelpOpen") {
      state_.setHelpOpen(message.at("open").get<bool>());
    } else if (op == "setConfirmingReset") {
      state_.setConfirmingReset(message.at("on").get<bool>());
    } else if (op == "dismissExportError") {
      state_.setExportError(std::nullopt);
    } else {
      log_.write("Ignored page message: unknown operation " + op);
    }
  } catch (const json::exception &error) {
    log_.write("Ignored page message " + op + ": " + error.what());
  }
}

} // namespace gavelry
