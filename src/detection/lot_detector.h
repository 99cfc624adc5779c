#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gavelry {

// Why a lot failed when no detection is set up (or it is off); its card
// then offers the settings.
inline constexpr std::string_view kNotConfiguredMessage = "Image detection is not set up.";

// A failure answer of the service: its own "error" text, or "Request failed
// with status {status}"; `code` is the answer's "code" member, if any.
struct ApiError {
  static constexpr std::string_view name = "ApiError";
  std::string message;
  std::optional<nlohmann::json> code;
  friend bool operator==(const ApiError &, const ApiError &) = default;
};

// What a request ends in: the value, the service's ApiError, or any other
// failure (no connection, no answer, a refused address) as an Error.
template <typename T> using DetectionReply = std::variant<T, ApiError, Error>;

// The failure's message; "" for a value.
template <typename T> std::string failureMessage(const DetectionReply<T> &reply) {
  if (const auto *api = std::get_if<ApiError>(&reply)) return api->message;
  if (const auto *error = std::get_if<Error>(&reply)) return error->message;
  return {};
}

struct LotDetails {
  std::string title; // at most 50 UTF-16 code units, never blank
  // nullopt when the answer has none (missing, null or empty): the lot's own
  // description is then kept unless it is still the draft's.
  std::optional<std::string> description;
  friend bool operator==(const LotDetails &, const LotDetails &) = default;
};

// Whatever gets a lot's title and description from its photos: the
// detection service, a model server, or nothing set up. UI thread only.
class LotDetector {
public:
  using DetailsDone = std::function<void(DetectionReply<LotDetails>)>;

  virtual ~LotDetector() = default;

  // Sends the lot's photos (data URLs, in lot order); `done` runs once, on
  // the UI thread, possibly before this returns. A detector destroyed with
  // requests in flight still completes them: none keeps a reference to it.
  virtual void generateLotDetails(std::vector<std::string> images, DetailsDone done) = 0;
};

} // namespace gavelry
