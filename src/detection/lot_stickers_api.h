#pragma once

#include <cstddef>
#include <string_view>

namespace gavelry {

// The detection service's second operation: which of a few small images show
// a lot-number sticker, and the number printed or written on it.
// {"images": [data URLs]} in, {"stickers": [{"index": 3, "lotNumber": "112"}]}
// out, `index` counting the request's images from 0.
inline constexpr std::string_view kReadLotStickersPath = "/api/read-lot-stickers";
inline constexpr std::size_t kMaxStickerImagesPerRequest = 16;

} // namespace gavelry
