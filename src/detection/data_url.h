#pragma once

#include "base/encoded_image.h"

#include <string>
#include <string_view>

namespace gavelry {

// Standard base64 (RFC 4648) with padding.
std::string base64(std::string_view bytes);

// "data:{mediaType};base64,{bytes}" (RFC 2397).
std::string toDataUrl(const EncodedImage &image);

} // namespace gavelry
