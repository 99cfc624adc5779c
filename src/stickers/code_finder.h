#pragma once

#include "stickers/sticker_reading.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// A photo as the code finder reads it: 8-bit grey, row by row.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::string pixels; // width * height bytes
};

// One code ZXing-C++ found.
struct FoundCode {
  bool matrix = false; // QR or Data Matrix, found by their finder patterns
  bool error = false;  // found, but its data did not decode
  std::string text;
  friend bool operator==(const FoundCode &, const FoundCode &) = default;
};

// The largest image the finder takes (a reading side of up to 6000 px).
inline constexpr long long kMaxGreyPixels = 36'000'000;

// Every lot-sticker code in `image` (QR, Data Matrix, Code 128, Code 39,
// EAN and UPC), tried turned and hard. Runs ZXing-C++ in this process:
// Debian's build keeps the library's assertions, which end the process on
// some inputs, so the program runs it in gavelry-sticker-reader.
std::vector<FoundCode> findCodes(const GreyImage &image);

// The reading the codes give: the first code holding a usable lot number
// makes a sticker; a code without one, or a matrix code found but not
// decoded, an unreadable sticker. Linear codes with errors are ignored:
// textures give such misreads, and only a matrix code's finder patterns are
// telling enough.
StickerReading readingFromCodes(const std::vector<FoundCode> &codes);

// The reader's wire format, both ways over its socket. A request: width and
// height as 4-byte little-endian numbers, then the pixels. An answer: the
// number of codes, then per code a flag byte (1 matrix, 2 error), the text's
// length and the text.
std::string encodeGreyImage(const GreyImage &image);
std::string encodeFoundCodes(const std::vector<FoundCode> &codes);
// The codes of a whole answer; nullopt when it is malformed or incomplete.
std::optional<std::vector<FoundCode>> decodeFoundCodes(std::string_view answer);
// How many bytes of a request follow its 8-byte header; nullopt for a size
// the finder does not take.
std::optional<std::size_t> greyImageBodySize(std::string_view header);

} // namespace gavelry
