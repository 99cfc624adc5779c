/*
 * Builds the HTTP request that asks a model server about a lot's photos, and turns whatever the
 * call ended in into lot text or a coded failure with a message for the user. Nothing is sent
 * here: a transport takes the request and the limits, and its outcome comes back to readModelCall.
 * That function checks in order for a transport error, a bad status, a body without chat text and
 * a text without a lot, and the first obstacle met decides the failure.
 */
#include "model_server/model_call.h"

#include "catalog/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace gavelry {
namespace {

using nlohmann::json;

// Enough of a backend's text to say what went wrong, not a whole page.
constexpr std::size_t kMaxQuotedUnits = 300;

// The dots show that something was cut, and come on top of the 300 units.
std::string excerpt(std::string_view text) {
  std::string cut = cutToUtf16Units(text, kMaxQuotedUnits);
  if (cut.size() < text.size()) cut += "...";
  return cut;
}

// The backend's own words for a failure: OpenAI's {"error": {"message"}},
// {"error": "..."}, {"message": "..."}, {"detail": "..."}, or its plain text.
std::string backendMessage(const HttpAnswer &answer) {
  // A body that is not JSON parses to a discarded value instead of throwing. That is no object, so
  // it ends up as plain text below.
  const json body = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    // With an "error" member, "message" and "detail" are looked up inside it and no longer beside
    // it. If it holds neither as a string, the raw body is quoted.
    const json *error = body.contains("error") ? &body["error"] : &body;
    if (error->is_string()) return excerpt(error->get<std::string>());
    for (const char *name : {"message", "detail"}) {
      if (error->is_object() && error->contains(name) && (*error)[name].is_string()) {
        return excerpt((*error)[name].get<std::string>());
      }
    }
  }
  std::string text;
  for (const char c : answer.body) {
    if (c != '\r' && c != '\n') text += c;
  }
  return text.find_first_not_of(' ') == std::string::npos ? "no message" : excerpt(text);
}

// Whole mebibytes are named as such, anything else in KiB rounded down: 2097152 gives "2 MiB",
// 1572864 gives "1536 KiB".
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / kKiB / kKiB) + " MiB";
  return std::to_string(bytes / kKiB) + " KiB";
}

} // namespace

std::string secondsText(std::chrono::seconds time) {
  return std::to_string(time.count()) + (time.count() == 1 ? " second" : " seconds");
}

HttpLimits modelCallLimits(std::chrono::milliseconds timeout) {
  HttpLimits limits;
  // Whole seconds are rounded so that neither part contradicts the total: 1500 ms allows 1 s to
  // connect and 2 s of silence, while the total stays at 1500 ms.
  limits.connect = std::min(limits.connect, std::chrono::floor<std::chrono::seconds>(timeout));
  limits.idle = std::chrono::ceil<std::chrono::seconds>(timeout);
  limits.total = timeout;
  return limits;
}

HttpRequest modelRequest(const ModelServer &server,
                         std::shared_ptr<const std::vector<std::string>> photos) {
  HttpRequest request;
  request.url = chatCompletionsUrl(server.url);
  request.headers.emplace_back("Content-Type", "application/json");
  if (server.apiKey) request.headers.emplace_back("Authorization", "Bearer " + *server.apiKey);
  // The closure owns a copy of the settings and a share of the photos, so it may run after
  // `server` is gone. `photos` must not be null, as it is dereferenced then.
  request.body = [chat = std::make_shared<const ChatRequestSettings>(server.chat),
                  photos = std::move(photos)] {
    return chatRequestBody(*chat, *photos);
  };
  return request;
}

std::variant<LotText, ModelFailure> readModelCall(const Result<HttpAnswer> &outcome,
                                                  const BackendFacts &backend) {
  if (!outcome) {
    const ErrorKind kind = outcome.error().kind;
    if (kind == ErrorKind::kTimedOut) {
      std::string message = "The model server at " + backend.url + " did not answer within " +
                            secondsText(backend.timeout);
      if (backend.waited.count() > 0) {
        message += ", the time left after this lot waited " + secondsText(backend.waited) +
                   " for its turn";
      }
      return ModelFailure{model_failure::kTimeout, message};
    }
    if (kind == ErrorKind::kAnswerTooLarge || kind == ErrorKind::kHeadersTooLarge) {
      // The size named is the default limit, which modelCallLimits leaves as it is.
      const std::string part = kind == ErrorKind::kAnswerTooLarge
                                   ? "larger than " + sizeText(HttpLimits{}.maxAnswerBytes)
                                   : "with headers larger than " + sizeText(kMaxAnswerHeaderBytes);
      return ModelFailure{model_failure::kAnswerTooLarge, "The model server at " + backend.url +
                                                              " sent an answer " + part +
                                                              ", so it was not read"};
    }
    return ModelFailure{model_failure::kUnreachable, "The model server at " + backend.url +
                                                         " could not be reached: " +
                                                         outcome.error().message};
  }
  const HttpAnswer &answer = outcome.value();
  // This must come before the general status check, which would report a plain refusal. A 401
  // despite a key does go there, with the server's own words.
  if (answer.status == 401 && !backend.hasApiKey) {
    return ModelFailure{model_failure::kMissingApiKey, "The model server at " + backend.url +
                                                           " needs an API key: " +
                                                           backend.apiKeyAdvice};
  }
  if (answer.status < 200 || answer.status > 299) {
    return ModelFailure{answer.status == 429 ? model_failure::kBusy : model_failure::kRefused,
                        "The model server answered " + std::to_string(answer.status) + ": " +
                            backendMessage(answer)};
  }
  auto text = assistantText(answer.body);
  if (!text) {
    return ModelFailure{text.error().kind == ErrorKind::kEmptyAnswer ? model_failure::kEmptyAnswer
                                                                     : model_failure::kNotChat,
                        text.error().message};
  }
  auto lot = readLotText(text.value());
  if (!lot) {
    return ModelFailure{model_failure::kUnreadable,
                        "The model's answer holds no title and description: \"" +
                            excerpt(text.value()) + "\""};
  }
  return std::move(*lot);
}

} // namespace gavelry
