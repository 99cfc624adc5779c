#include "detect_service/service_reply.h"

#include "catalog/text.h"
#include "detect_service/model_answer.h"

namespace gavelry {
namespace {

using nlohmann::json;

// Enough of a backend's text to say what went wrong, not a whole page.
constexpr std::size_t kMaxQuotedUnits = 300;

std::string excerpt(std::string_view text) {
  std::string cut = cutToUtf16Units(text, kMaxQuotedUnits);
  if (cut.size() < text.size()) cut += "...";
  return cut;
}

// The backend's own words for a failure: OpenAI's {"error": {"message"}},
// {"error": "..."}, {"message": "..."}, {"detail": "..."}, or its plain text.
std::string backendMessage(const HttpAnswer &answer) {
  const json body = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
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

std::string secondsText(std::chrono::seconds time) {
  return std::to_string(time.count()) + (time.count() == 1 ? " second" : " seconds");
}

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / kKiB / kKiB) + " MiB";
  return std::to_string(bytes / kKiB) + " KiB";
}

} // namespace

ServiceReply failureReply(int status, std::string_view code, std::string_view message) {
  return {status, json{{"error", message}, {"code", code}}};
}

ServiceReply busyReply(std::chrono::seconds waited, int callsAtOnce,
                       std::chrono::seconds retryAfter) {
  ServiceReply reply =
      failureReply(503, "busy",
                   "The image-detection service is busy: this lot waited " + secondsText(waited) +
                       " for one of its " + std::to_string(callsAtOnce) +
                       " model calls at once; try again in " + secondsText(retryAfter));
  reply.retryAfter = retryAfter;
  return reply;
}

ServiceReply replyForBackend(const Result<HttpAnswer> &outcome, const BackendFacts &backend) {
  if (!outcome) {
    const ErrorKind kind = outcome.error().kind;
    if (kind == ErrorKind::kTimedOut) {
      std::string message = "The model server at " + backend.url + " did not answer within " +
                            secondsText(backend.timeout);
      if (backend.waited.count() > 0) {
        message += ", the time left after this lot waited " + secondsText(backend.waited) +
                   " for its turn";
      }
      return failureReply(504, "backend_timeout", message);
    }
    if (kind == ErrorKind::kAnswerTooLarge || kind == ErrorKind::kHeadersTooLarge) {
      const std::string part = kind == ErrorKind::kAnswerTooLarge
                                   ? "larger than " + sizeText(HttpLimits{}.maxAnswerBytes)
                                   : "with headers larger than " + sizeText(kMaxAnswerHeaderBytes);
      return failureReply(502, "backend_answer",
                          "The model server at " + backend.url + " sent an answer " + part +
                              ", so it was not read");
    }
    return failureReply(502, "backend_unreachable",
                        "The model server at " + backend.url +
                            " could not be reached: " + outcome.error().message);
  }
  const HttpAnswer &answer = outcome.value();
  if (answer.status == 401 && !backend.hasApiKey) {
    return failureReply(401, "missing_api_key",
                        "The model server at " + backend.url +
                            " needs an API key: start gavelry-detect with --api-key or the "
                            "environment variable GAVELRY_DETECT_API_KEY");
  }
  if (answer.status < 200 || answer.status > 299) {
    return failureReply(502, answer.status == 429 ? "backend_busy" : "backend_error",
                        "The model server answered " + std::to_string(answer.status) + ": " +
                            backendMessage(answer));
  }
  auto text = assistantText(answer.body);
  if (!text) {
    return failureReply(
        502, text.error().kind == ErrorKind::kEmptyAnswer ? "empty_answer" : "backend_answer",
        text.error().message);
  }
  auto lot = readLotText(text.value());
  if (!lot) {
    return failureReply(502, "unreadable_answer",
                        "The model's answer holds no title and description: \"" +
                            excerpt(text.value()) + "\"");
  }
  return {200, json{{"title", lot->title}, {"description", lot->description}}};
}

} // namespace gavelry
