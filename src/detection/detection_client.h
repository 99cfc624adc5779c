#pragma once

#include "base/result.h"
#include "detection/http_transport.h"
#include "detection/lot_detector.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gavelry {

// Where the image-detection service is and how to reach it. Read by the host
// (build default, environment, detection.json); empty `baseUrl` means none
// is configured.
struct DetectionConfig {
  std::string baseUrl;              // no trailing slash
  std::optional<std::string> token; // sent as "Authorization: Bearer", never logged
  HttpLimits limits;
};


// Written for an answer without a description into a lot whose description
// nobody has typed.
inline constexpr std::string_view kNoDescriptionText = "No description provided.";
// A success answer that cannot be used fails the lot with one of these; the
// lot keeps the title and description it had.
inline constexpr std::string_view kNotAnObjectMessage =
    "The image-detection service's answer holds no title and description (it is not a JSON "
    "object)";
inline constexpr std::string_view kNoTitleMessage =
    "The image-detection service's answer holds no usable title";
inline constexpr std::string_view kDescriptionNotTextMessage =
    "The image-detection service's answer holds a description that is not text";
inline constexpr std::string_view kGenerateLotDetailsPath = "/api/generate-lot-details";

// The client of the image-detection service. Keeps no state besides its
// configuration, so any number of requests may be in flight; each completes
// on its own, on the UI thread. Logs nothing. UI thread only.
class DetectionClient final : public LotDetector {
public:
  using JsonDone = std::function<void(DetectionReply<std::optional<nlohmann::json>>)>;

  // REQUIRES: `transport` outlives the client.
  DetectionClient(HttpTransport &transport, DetectionConfig config);

  // POSTs `value` as JSON to the base address followed by `path` (which
  // begins with "/"); the JSON text is written by the transport, off the UI
  // thread. Completes with the parsed answer body (nullopt when it
  // is empty or not JSON) for a status 200-299, with an ApiError for any
  // other status, and with an Error when there is no answer. Refused without
  // a request: no configured address, an address that is not http(s), and
  // plain http:// to a host that is not this computer (loopback); `done`
  // then runs before this returns.
  void postJson(std::string_view path, nlohmann::json value, JsonDone done);

  // Sends the lot's photos (data URLs, in lot order) and reads the title
  // (cut to 50 UTF-16 units) and the description (never cut). A success
  // answer that is not a JSON object, whose title is missing, blank or not
  // text, or whose description is neither text nor absent, fails: a
  // placeholder title would pass for a detected one.
  void generateLotDetails(std::vector<std::string> images, DetailsDone done) override;

private:
  HttpTransport &transport_;
  DetectionConfig config_;
};

// Checks the configured address of `what` (for messages): nullopt when
// requests may go to it, else why not (not configured, not http(s), plain
// http:// to another computer).
std::optional<Error> checkServiceAddress(std::string_view baseUrl,
                                         std::string_view what = "image-detection service");

} // namespace gavelry
