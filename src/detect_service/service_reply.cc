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

} // namespace

ServiceReply failureReply(int status, std::string_view code, std::string_view message) {
  return {status, json{{"error", message}, {"code", code}}};
}

ServiceReply replyForBackend(const Result<HttpAnswer> &outcome, const BackendFacts &backend) {
  if (!outcome) {
    if (outcome.error().kind == ErrorKind::kTimedOut) {
      return failureReply(504, "backend_timeout",
                          "The model server at " + backend.url + " did not answer within " +
                              std::to_string(backend.timeout.count()) + " seconds");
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

std::string withoutSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view mask = "[API key]";
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size())) {
    text.replace(at, secret.size(), mask);
  }
  return text;
}

} // namespace gavelry
