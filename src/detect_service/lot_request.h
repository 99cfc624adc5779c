#pragma once

#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The largest request body the service reads; a larger one is refused (413).
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} * 1024 * 1024;

// Whether `text` is "data:image/{subtype}[;params];base64,{base64}" with a
// non-empty payload of base64 characters only.
bool isImageDataUrl(std::string_view text);

// The photos of one lot from a request body {"images": [data URLs]}, in
// order; an Error with a message for the caller when the body is not JSON,
// has no "images" array, the array is empty, or a member is not an image
// data URL.
Result<std::vector<std::string>> parseLotRequest(std::string_view body);

// The same through nlohmann's parser alone: what parseLotRequest falls back
// on for what its fast reader does not take, and what that reader is
// checked against.
Result<std::vector<std::string>> parseLotRequestWithNlohmann(std::string_view body);

} // namespace gavelry
