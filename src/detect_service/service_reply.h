#pragma once

#include "base/result.h"
#include "detection/http_transport.h"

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
  friend bool operator==(const ServiceReply &, const ServiceReply &) = default;
};

ServiceReply failureReply(int status, std::string_view code, std::string_view message);

// What the reply to a backend's answer needs to know of the backend.
struct BackendFacts {
  std::string url;                 // for messages
  bool hasApiKey = false;          // a 401 without one means the key is missing
  std::chrono::seconds timeout{0}; // for the time-out's message
};

// The service's reply to a lot, from what the backend call ended in: the
// lot's title and description read from the model's answer (200); the
// backend's own error (502, or 401 "missing_api_key" when it wants a key
// and none is set); no answer in time (504); no answer at all or one that
// holds no title and description (502).
ServiceReply replyForBackend(const Result<HttpAnswer> &outcome, const BackendFacts &backend);

// `text` with every occurrence of `secret` masked, so a key that a backend
// echoes never leaves the service or reaches its log.
std::string withoutSecret(std::string text, std::string_view secret);

} // namespace gavelry
