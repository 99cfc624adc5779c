/*
 * Builds the one small request that tries out a detection target, and turns its outcome into a
 * pass or fail with a sentence for the user. Nothing is sent here and no state is kept: the caller
 * posts the request under the limits, then hands back the same target and limit with the time
 * taken. Both halves branch on the kind of target, so a model server's reply is read as a model
 * call while a detection service is judged by its HTTP status. Transport failures are sorted out
 * first, then a refused key, since neither depends on that kind.
 */
#include "app/connection_test.h"

#include "catalog/text.h"
#include "detection/url_parts.h"
#include "model_server/secret_mask.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace gavelry {
namespace {

using nlohmann::json;

// A 1 x 1 PNG: enough for a vision model to answer, and cheap to send.
constexpr const char *kTinyPhoto =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQ"
    "GAhKmMIQAAAABJRU5ErkJggg==";

std::string targetUrl(const DetectionTarget &target) {
  if (const auto *service = std::get_if<DetectionConfig>(&target)) return service->baseUrl;
  if (const auto *direct = std::get_if<DirectModelServer>(&target)) return direct->server.url;
  return {};
}

// "host:port" as the address has it, without scheme, user or path.
std::string authorityOf(const std::string &url) {
  // An address that does not parse is shown whole, so the message still names it.
  const auto parts = parseUrl(url);
  return parts ? parts->authority() : url;
}

std::string hostOf(const std::string &url) {
  const auto parts = parseUrl(url);
  return parts ? parts->host : url;
}

// Rounds to one decimal: 1449 ms gives "1.4 s".
std::string secondsWithTenths(std::chrono::milliseconds took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(took.count()) / 1000.0);
  return text;
}

} // namespace

HttpLimits connectionTestLimits(std::chrono::seconds limit) {
  HttpLimits limits;
  // Keeps the usual connect limit where it is the shorter one: a 5 s test gives up connecting
  // after 5 s instead of 30.
  limits.connect = std::min(limits.connect, limit);
  limits.idle = limit;
  limits.total = limit;
  return limits;
}

HttpRequest connectionTestRequest(const DetectionTarget &target) {
  if (const auto *direct = std::get_if<DirectModelServer>(&target)) {
    return modelRequest(direct->server,
                        std::make_shared<const std::vector<std::string>>(1, kTinyPhoto));
  }
  // Throws std::bad_variant_access for an off target; DetectionPreferences::test reports an error
  // for that mode before it gets here.
  const auto &service = std::get<DetectionConfig>(target);
  HttpRequest request;
  request.url = service.baseUrl + std::string(kGenerateLotDetailsPath);
  request.headers.emplace_back("Content-Type", "application/json");
  if (service.token) request.headers.emplace_back("Authorization", "Bearer " + *service.token);
  // The inner braces make an array, so the body is an object whose "images" holds one photo.
  request.body = [] { return json{{"images", {kTinyPhoto}}}.dump(); };
  return request;
}

ConnectionTest connectionTestOutcome(const DetectionTarget &target,
                                     const Result<HttpAnswer> &outcome,
                                     std::chrono::milliseconds took, std::chrono::seconds limit) {
  const std::string url = targetUrl(target);
  const auto *direct = std::get_if<DirectModelServer>(&target);
  if (!outcome) {
    const ErrorKind kind = outcome.error().kind;
    if (kind == ErrorKind::kTimedOut) {
      return {false, "No answer in " + std::to_string(limit.count()) + " s"};
    }
    if (kind == ErrorKind::kNoServer) return {false, "No server answers at " + authorityOf(url)};
    if (kind == ErrorKind::kUntrustedCertificate) {
      return {false, "The certificate of " + hostOf(url) + " is not trusted"};
    }
    return {false, "The server could not be reached: " + outcome.error().message};
  }
  const HttpAnswer &answer = outcome.value();
  if (answer.status == 401 || answer.status == 403) {
    return {false, "The server refused the key (" + std::to_string(answer.status) + ")"};
  }
  const std::string answered = " answered in " + secondsWithTenths(took);
  if (direct) {
    const BackendFacts facts{url, direct->server.apiKey.has_value(), limit};
    const auto reading = readModelCall(outcome, facts);
    const auto *failure = std::get_if<ModelFailure>(&reading);
    // A model that saw the tiny photo and said something else still answered.
    if (!failure || failure->code == model_failure::kUnreadable) {
      return {true, "Connected: " + direct->server.chat.model + answered};
    }
    // The failure's text ends up in the window, so a mask built from the key goes over it first.
    const SecretMask mask(direct->server.apiKey.value_or(""));
    return {false, mask.apply(failure->message)};
  }
  if (answer.status >= 200 && answer.status <= 299) {
    return {true, "Connected: the detection service" + answered};
  }
  // A body that is not JSON becomes a discarded value instead of an exception. It is no object, so
  // the message stays at, say, "The server answered 500".
  const json body = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  std::string message = "The server answered " + std::to_string(answer.status);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) {
    message += ": " + cutToUtf16Units(body["error"].get<std::string>(), 300);
  }
  return {false, message};
}

} // namespace gavelry
