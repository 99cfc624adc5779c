/*
 * Finds barcodes in a grey image with ZXing, decides what they say about a sticker, and packs
 * images and codes into bytes for a socket. A search reads the full image for matrix and then
 * linear codes, and goes on to halved copies only while nothing has decoded. The packing functions
 * and their readers share putNumber and takeNumber, so a change of layout has to be made on both
 * sides.
 */
#include "stickers/code_finder.h"

#include "stickers/lot_number_text.h"

// Must stand before the ZXing headers: it makes text() return UTF-8 in a std::string, which
// FoundCode holds, instead of a wide string.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdint>

namespace gavelry {
namespace {

using ZXing::BarcodeFormat;

const ZXing::BarcodeFormats kMatrixFormats = BarcodeFormat::QRCode | BarcodeFormat::DataMatrix;
const ZXing::BarcodeFormats kLinearFormats = BarcodeFormat::Code128 | BarcodeFormat::Code39 |
                                             BarcodeFormat::EAN8 | BarcodeFormat::EAN13 |
                                             BarcodeFormat::UPCA | BarcodeFormat::UPCE;

// ZXing's own downscaled passes stay off: merging their results trips an
// assertion of 1.4 on linear codes (lineCount() == 1). The smaller copies
// are read here instead, each in a call of its own.
ZXing::DecodeHints hints(ZXing::BarcodeFormats formats, bool tryHarder) {
  ZXing::DecodeHints hints;
  hints.setFormats(formats);
  hints.setTryHarder(tryHarder);
  hints.setTryRotate(true);
  hints.setTryDownscale(false);
  // Codes that were located but failed to decode are returned too; readingFromCodes needs them to
  // tell an unreadable sticker from a plain photo.
  hints.setReturnErrors(true);
  hints.setMaxNumberOfSymbols(4);
  return hints;
}

// `image` at a quarter of its pixels: each 2 x 2 block averaged.
GreyImage halved(const GreyImage &image) {
  // An odd last column or row is dropped: 5 x 5 becomes 2 x 2, so the reads below stay inside the
  // image.
  GreyImage half{image.width / 2, image.height / 2, {}};
  half.pixels.resize(static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height));
  const auto at = [&image](int x, int y) {
    // char may be signed, so without the step through unsigned char a grey of 200 could count as
    // negative.
    return static_cast<unsigned>(static_cast<unsigned char>(
        image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                     static_cast<std::size_t>(x)]));
  };
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      const unsigned sum =
          at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
      // Adding 2 rounds to the nearest grey: a sum of 43 gives 11, not 10. The largest sum, 1020,
      // still gives 255.
      half.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(half.width) +
                  static_cast<std::size_t>(x)] = static_cast<char>((sum + 2) / 4);
    }
  }
  return half;
}

void read(const GreyImage &image, const ZXing::DecodeHints &hints, std::vector<FoundCode> &found);

bool isMatrixCode(ZXing::BarcodeFormat format) {
  using ZXing::BarcodeFormat;
  return format == BarcodeFormat::QRCode || format == BarcodeFormat::MicroQRCode ||
         format == BarcodeFormat::DataMatrix;
}

// Lowest byte first, whatever the machine's own order: 300 is written as 2C 01 00 00.
void putNumber(std::string &out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

// Moves `in` past the number it read, so calls in a row read successive fields; a view that is too
// short is left untouched.
std::optional<std::uint32_t> takeNumber(std::string_view &in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return value;
}

} // namespace

namespace {

// One decoded code is enough, even one without a lot number, to spare the smaller copies.
bool usable(const std::vector<FoundCode> &codes) {
  for (const auto &code : codes) {
    if (!code.error) return true;
  }
  return false;
}

void read(const GreyImage &image, const ZXing::DecodeHints &hints, std::vector<FoundCode> &found) {
  // The view borrows the pixels at one byte each with no padding between rows, so `image` must
  // outlive the read.
  const ZXing::ImageView view(reinterpret_cast<const std::uint8_t *>(image.pixels.data()),
                              image.width, image.height, ZXing::ImageFormat::Lum);
  for (const auto &code : ZXing::ReadBarcodes(view, hints)) {
    found.push_back({isMatrixCode(code.format()), static_cast<bool>(code.error()), code.text()});
  }
}

} // namespace

std::vector<FoundCode> findCodes(const GreyImage &image) {
  // ZXing is told only the width and height, so a shorter pixel buffer would be read past its end.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return {};
  }
  // Matrix codes are looked for hard; linear ones, tall on a sticker, on
  // every few lines (trying hard on every line costs twice the rest).
  static const ZXing::DecodeHints matrix = hints(kMatrixFormats, true);
  static const ZXing::DecodeHints linear = hints(kLinearFormats, false);
  std::vector<FoundCode> found;
  read(image, matrix, found);
  read(image, linear, found);
  // A close-up's matrix code has modules too large for ZXing's detectors:
  // smaller copies, down to a short side of 250 px.
  GreyImage smaller;
  const GreyImage *level = &image;
  // 3000 x 2000 is followed by 1500 x 1000, 750 x 500 and 375 x 250, where it stops. Undecoded
  // finds from each size stay in the list.
  while (!usable(found) && std::min(level->width, level->height) >= 500) {
    smaller = halved(*level);
    level = &smaller;
    read(smaller, matrix, found);
  }
  return found;
}

// An undecoded or foreign code does not end the search, since a later one may still hold the lot
// number.
StickerReading readingFromCodes(const std::vector<FoundCode> &codes) {
  bool unreadable = false;
  for (const auto &code : codes) {
    if (code.error) {
      if (code.matrix) unreadable = true;
      continue;
    }
    if (auto number = lotNumberFromCode(code.text)) {
      return {StickerReading::Kind::Sticker, std::move(*number)};
    }
    unreadable = true;
  }
  return {unreadable ? StickerReading::Kind::Unreadable : StickerReading::Kind::Plain, {}};
}

std::string encodeGreyImage(const GreyImage &image) {
  std::string out;
  out.reserve(8 + image.pixels.size());
  putNumber(out, static_cast<std::uint32_t>(image.width));
  putNumber(out, static_cast<std::uint32_t>(image.height));
  out += image.pixels;
  return out;
}

std::optional<std::size_t> greyImageBodySize(std::string_view header) {
  const auto width = takeNumber(header);
  const auto height = takeNumber(header);
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  const auto pixels = static_cast<unsigned long long>(*width) * *height;
  if (pixels > static_cast<unsigned long long>(kMaxGreyPixels)) return std::nullopt;
  return static_cast<std::size_t>(pixels);
}

std::string encodeFoundCodes(const std::vector<FoundCode> &codes) {
  std::string out;
  putNumber(out, static_cast<std::uint32_t>(codes.size()));
  for (const auto &code : codes) {
    out += static_cast<char>((code.matrix ? 1 : 0) | (code.error ? 2 : 0));
    putNumber(out, static_cast<std::uint32_t>(code.text.size()));
    out += code.text;
  }
  return out;
}

std::optional<std::vector<FoundCode>> decodeFoundCodes(std::string_view answer) {
  const auto count = takeNumber(answer);
  if (!count || *count > 64) return std::nullopt;
  std::vector<FoundCode> codes;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (answer.empty()) return std::nullopt;
    const auto flags = static_cast<unsigned char>(answer.front());
    answer.remove_prefix(1);
    const auto length = takeNumber(answer);
    // Checked against the bytes left, so a wrong length is refused instead of yielding a shortened
    // text.
    if (!length || *length > answer.size()) return std::nullopt;
    codes.push_back({(flags & 1) != 0, (flags & 2) != 0, std::string(answer.substr(0, *length))});
    answer.remove_prefix(*length);
  }
  // Bytes left over mean that the count and the contents disagree, so the whole answer is refused.
  if (!answer.empty()) return std::nullopt;
  return codes;
}

} // namespace gavelry
