#include "stickers/code_finder.h"

#include "stickers/lot_number_text.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdint>

namespace gavelry {
namespace {

ZXing::DecodeHints stickerHints() {
  using ZXing::BarcodeFormat;
  ZXing::DecodeHints hints;
  hints.setFormats(BarcodeFormat::QRCode | BarcodeFormat::MicroQRCode | BarcodeFormat::DataMatrix |
                   BarcodeFormat::Code128 | BarcodeFormat::Code39 | BarcodeFormat::EAN8 |
                   BarcodeFormat::EAN13 | BarcodeFormat::UPCA | BarcodeFormat::UPCE);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  // The photo is already scaled to the reading side; ZXing's own downscaled
  // pass trips an assertion of 1.4 on linear codes (lineCount() == 1).
  hints.setTryDownscale(false);
  hints.setReturnErrors(true);
  hints.setMaxNumberOfSymbols(4);
  return hints;
}

bool isMatrixCode(ZXing::BarcodeFormat format) {
  using ZXing::BarcodeFormat;
  return format == BarcodeFormat::QRCode || format == BarcodeFormat::MicroQRCode ||
         format == BarcodeFormat::DataMatrix;
}

void putNumber(std::string &out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

std::optional<std::uint32_t> takeNumber(std::string_view &in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return value;
}

} // namespace

std::vector<FoundCode> findCodes(const GreyImage &image) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return {};
  }
  const ZXing::ImageView view(reinterpret_cast<const std::uint8_t *>(image.pixels.data()),
                              image.width, image.height, ZXing::ImageFormat::Lum);
  static const ZXing::DecodeHints hints = stickerHints();
  std::vector<FoundCode> found;
  for (const auto &code : ZXing::ReadBarcodes(view, hints)) {
    found.push_back({isMatrixCode(code.format()), static_cast<bool>(code.error()), code.text()});
  }
  return found;
}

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
    if (!length || *length > answer.size()) return std::nullopt;
    codes.push_back({(flags & 1) != 0, (flags & 2) != 0, std::string(answer.substr(0, *length))});
    answer.remove_prefix(*length);
  }
  if (!answer.empty()) return std::nullopt;
  return codes;
}

} // namespace gavelry
