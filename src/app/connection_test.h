#pragma once

#include "app/detection_settings.h"
#include "base/result.h"
#include "catalog/detection_window.h"
#include "detection/detection_switch.h"
#include "detection/http_transport.h"

#include <chrono>
#include <string>

namespace gavelry {

// "Test Connection": one small request (one tiny photo) to where `target`
// goes, with its key, given `limit` in all. REQUIRES: the target is not off.
HttpRequest connectionTestRequest(const DetectionTarget &target);
HttpLimits connectionTestLimits(std::chrono::seconds limit);

// What the window says of the test's outcome, `took` after it was sent:
// "Connected: <model> answered in 1.4 s", "The server refused the key (401)",
// "No server answers at localhost:11434", "The certificate of
// api.example.com is not trusted", "No answer in 30 s", or the server's own
// complaint.
ConnectionTest connectionTestOutcome(const DetectionTarget &target, const Result<HttpAnswer> &outcome,
                                     std::chrono::milliseconds took, std::chrono::seconds limit);

} // namespace gavelry
