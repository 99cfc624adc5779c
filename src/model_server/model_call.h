#pragma once

#include "base/result.h"
#include "detection/http_transport.h"
#include "model_server/chat_request.h"
#include "model_server/model_answer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gavelry {

// One model server and what it is asked, for gavelry-detect and for the
// program talking to it directly.
struct ModelServer {
  std::string url; // the API base, or the full /chat/completions address
  std::optional<std::string> apiKey; // sent as a bearer token, never logged
  ChatRequestSettings chat;
};

// How long a lot's model call may take in all when nothing shorter is set:
// under the 120 s of silence the program allows gavelry-detect.
inline constexpr std::chrono::seconds kModelCallTimeout{110};

// The limits of one model call given `timeout` in all: the connection within
// 30 s (or the whole time, if shorter), and the whole answer within `timeout`
// however lively the server.
HttpLimits modelCallLimits(std::chrono::milliseconds timeout);

// The Chat Completions request for a lot's photos (data URLs, in order). Its
// body is written when the transport sends it, off the UI thread.
HttpRequest modelRequest(const ModelServer &server,
                         std::shared_ptr<const std::vector<std::string>> photos);

// The codes of a failed model call, as gavelry-detect answers them.
namespace model_failure {
inline constexpr const char *kTimeout = "backend_timeout";
inline constexpr const char *kUnreachable = "backend_unreachable";
inline constexpr const char *kAnswerTooLarge = "backend_answer";
inline constexpr const char *kMissingApiKey = "missing_api_key";
inline constexpr const char *kRefused = "backend_error"; // the server's own error status
inline constexpr const char *kBusy = "backend_busy";     // 429
inline constexpr const char *kUnreadable = "unreadable_answer";
inline constexpr const char *kNotChat = "backend_answer"; // not a Chat Completions answer
inline constexpr const char *kEmptyAnswer = "empty_answer";
} // namespace model_failure

// Why a model call gave no lot text: one of the codes above, and what to
// tell the user.
struct ModelFailure {
  std::string code;
  std::string message;
  friend bool operator==(const ModelFailure &, const ModelFailure &) = default;
};

// What the reading of a call's outcome needs to know of the call.
struct BackendFacts {
  std::string url;                 // for messages
  bool hasApiKey = false;          // a 401 without one means the key is missing
  std::chrono::seconds timeout{0}; // what the call was given, for the time-out's message
  std::chrono::seconds waited{0};  // how long the lot waited for its turn before
  // Where a missing key is given, for the 401 without one.
  std::string apiKeyAdvice = "enter the model server's API key";
};

// The lot's title and description from what a model call ended in, or why
// not: no answer in time, no connection, an answer too large, the server's
// own error (its message quoted), not a Chat Completions answer, an empty
// one, or one that holds no title and description.
std::variant<LotText, ModelFailure> readModelCall(const Result<HttpAnswer> &outcome,
                                                  const BackendFacts &backend);

// "N second(s)".
std::string secondsText(std::chrono::seconds time);

} // namespace gavelry
