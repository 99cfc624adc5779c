/*
 * Turns the end of a backend call, or a wait that ran out, into the status and JSON body the
 * service sends. replyForBackend lets readModelCall interpret the outcome, then maps lot text to a
 * 200 and a failure to an error status; the error bodies are built by failureReply, so they share
 * one shape.
 */
#include "detect_service/service_reply.h"

#include "catalog/text.h"
#include "model_server/model_call.h"

namespace gavelry {

using nlohmann::json;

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
  // Copied because the caller's facts are const and the advice must name this program's own ways
  // to set a key.
  BackendFacts facts = backend;
  facts.apiKeyAdvice =
      "start gavelry-detect with --api-key or the environment variable GAVELRY_DETECT_API_KEY";
  auto reading = readModelCall(outcome, facts);
  if (const auto *lot = std::get_if<LotText>(&reading)) {
    return {200, json{{"title", lot->title}, {"description", lot->description}}};
  }
  const auto &failure = std::get<ModelFailure>(reading);
  const int status = failure.code == model_failure::kTimeout         ? 504
                     : failure.code == model_failure::kMissingApiKey ? 401
                                                                     : 502;
  return failureReply(status, failure.code, failure.message);
}

} // namespace gavelry
