#pragma once

#include "base/result.h"
#include "stickers/code_finder.h"
#include "stickers/sticker_reading.h"

#include <cstdint>
#include <functional>
#include <optional>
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

// The photo in grey, scaled so that its long side is at most `longSide`;
// nullopt when it does not decode or is larger than kMaxStickerPhotoPixels.
// Blocking and thread-safe: worker threads.
std::optional<GreyImage> stickerGreyImage(std::string_view bytes,
                                          int longSide = kStickerReadingSide);

// Finds the codes of a grey image; nullopt when it could not look.
using CodeFinder = std::function<std::optional<std::vector<FoundCode>>(const GreyImage &)>;

// What one photo shows: its grey image read by `find`, then
// readingFromCodes. A photo that does not decode, or that the finder could
// not look at, is NotRead. Blocking: worker threads.
StickerReading readStickerCode(std::string_view bytes, const CodeFinder &find,
                               int longSide = kStickerReadingSide);

// The same with ZXing-C++ in this process (tests, the bench's reference).
StickerReading readStickerCode(std::string_view bytes, int longSide = kStickerReadingSide);

// The side of the images sent to the detection service to read printed
// numbers: enough for a sticker's digits, small enough for 16 in a request.
inline constexpr int kStickerServiceImageSide = 1024;

// A photo as the detection service gets it to read printed numbers: a JPEG
// data URL whose long side is at most kStickerServiceImageSide (the file's
// own when it is smaller). Blocking: worker threads.
Result<std::string> stickerServiceImage(std::string bytes, std::string mediaType);

} // namespace gavelry
