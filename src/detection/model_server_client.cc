/*
 * Sends a lot's images to the model server in one request and hands `done` either a title with an
 * optional description or an error. The address is checked before anything is sent. The answer is
 * then read as a failure or a text, and both pass through the key mask on their way out. The
 * callback keeps what it needs itself and holds no `this`.
 */
#include "detection/model_server_client.h"

#include "catalog/text.h"
#include "catalog/title_limit.h"
#include "detection/detection_client.h"
#include "model_server/secret_mask.h"

#include <memory>
#include <utility>

namespace gavelry {

ModelServerClient::ModelServerClient(HttpTransport &transport, ModelServer server,
                                     std::chrono::milliseconds timeout)
    : transport_(transport), server_(std::move(server)), timeout_(timeout) {}

void ModelServerClient::generateLotDetails(std::vector<std::string> images, DetailsDone done) {
  // A refused address calls `done` before this function returns, so callers must be ready for
  // that.
  if (auto refused = checkServiceAddress(server_.url, "model server")) {
    done(std::move(*refused));
    return;
  }
  const BackendFacts backend{server_.url, server_.apiKey.has_value(),
                             std::chrono::round<std::chrono::seconds>(timeout_),
                             std::chrono::seconds(0),
                             "enter it in Image Detection Settings"};
  // A server's message may quote the key; the card must not.
  auto mask = std::make_shared<const SecretMask>(server_.apiKey.value_or(""));
  transport_.post(
      modelRequest(server_,
                   std::make_shared<const std::vector<std::string>>(std::move(images))),
      modelCallLimits(timeout_),
      [backend, mask, done = std::move(done)](const Result<HttpAnswer> &outcome) {
        const auto reading = readModelCall(outcome, backend);
        if (const auto *failure = std::get_if<ModelFailure>(&reading)) {
          done(Error{mask->apply(failure->message)});
          return;
        }
        const LotText &text = std::get<LotText>(reading);
        // Masked before it is cut: a cut through a quoted key would leave a piece the mask no
        // longer matches.
        const std::string title =
            cutToUtf16Units(mask->apply(text.title), kTitleMaxUtf16Units);
        // Checked last, on the text the card would show; a blank title fails the call even when
        // there is a description.
        if (title.find_first_not_of(" \t\r\n") == std::string::npos) {
          done(Error{"The model's answer holds no title"});
          return;
        }
        std::optional<std::string> description;
        if (!text.description.empty()) description = mask->apply(text.description);
        done(LotDetails{title, std::move(description)});
      });
}

} // namespace gavelry
