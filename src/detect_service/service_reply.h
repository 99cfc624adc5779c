#pragma once

#include "base/result.h"
#include "detection/http_transport.h"
#include "model_server/model_call.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace gavelry {

// An answer of the service: a status and a JSON body, {"title",
// "description"} for 200 and {"error", "code"} for any failure.
struct ServiceReply {
  int status = 200;
  nlohmann::json body;
  std::chrono::seconds retryAfter{0}; // sent as Retry-After when not 0
  friend bool operator==(const ServiceReply &, const ServiceReply &) = default;
};

ServiceReply failureReply(int status, std::string_view code, std::string_view message);

// The reply to a lot that waited its whole time for a model call (503
// "busy"), telling the client when to try again.
ServiceReply busyReply(std::chrono::seconds waited, int callsAtOnce,
                       std::chrono::seconds retryAfter);

// The service's reply to a lot, from what the backend call ended in: the
// lot's title and description read from the model's answer (200); the
// backend's own error (502, or 401 "missing_api_key" when it wants a key
// and none is set); no answer in time (504); no answer at all, one too
// large to read, or one that holds no title and description (502).
ServiceReply replyForBackend(const Result<HttpAnswer> &outcome, const BackendFacts &backend);

} // namespace gavelry
