#pragma once

#include "base/result.h"
#include "stickers/sticker_reading.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gavelry {

// The long side, in pixels, photos are scaled to before their codes are
// looked for (shrink-on-load: a 4000 x 3000 JPEG is decoded at half size).
// The sticker bench measures how many codes each size reads.
inline constexpr int kStickerReadingSide = 2000;

// Photos larger than these are not read: they are counted as unreadable.
inline constexpr double kMaxStickerPhotoPixels = 100e6;
inline constexpr std::int64_t kMaxStickerPhotoBytes = std::int64_t{100} * 1024 * 1024;

// Looks for lot-sticker codes (QR, Data Matrix, Code 128, Code 39, EAN and
// UPC) in a photo's bytes, scaled so that its long side is at most
// `longSide`, in grey. The first code holding a usable lot number gives the
// reading; a code that holds none, or a 2-D code found but not decoded,
// makes the sticker unreadable; a photo that does not decode, or is larger
// than kMaxStickerPhotoPixels, is NotRead. Blocking and thread-safe: call it
// on worker threads.
StickerReading readStickerCode(std::string_view bytes, int longSide = kStickerReadingSide);

// The side of the images sent to the detection service to read printed
// numbers: enough for a sticker's digits, small enough for 16 in a request.
inline constexpr int kStickerServiceImageSide = 1024;

// A photo as the detection service gets it to read printed numbers: a JPEG
// data URL whose long side is at most kStickerServiceImageSide (the file's
// own when it is smaller). Blocking: worker threads.
Result<std::string> stickerServiceImage(std::string bytes, std::string mediaType);

} // namespace gavelry
