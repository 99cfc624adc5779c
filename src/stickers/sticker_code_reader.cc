/*
 * Decodes a photo with libvips into one byte of grey per pixel, hands that to a code finder and
 * turns the codes into a reading. Failures on the way, in decoding or in the finder, end as
 * NotRead. A second path makes the JPEG data URL the detection service gets.
 */
#include "stickers/sticker_code_reader.h"

#include "detection/data_url.h"
#include "imaging/image_scaler.h"

#include <vips/vips.h>

#include <memory>

namespace gavelry {
namespace {

struct Unref {
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

struct GFree {
  void operator()(void *data) const { g_free(data); }
};

// libvips keeps its errors in a process-wide buffer; the reading is the
// outcome here, so they are dropped rather than left to pile up.
Image adopt(int status, VipsImage *out) {
  // A failed operation may still have set its output, so that reference is dropped here as well.
  if (status != 0) {
    if (out) g_object_unref(out);
    vips_error_clear();
    return nullptr;
  }
  return Image(out);
}

// Runs one libvips operation, `call(&out)`, and takes its output.
template <typename Call> Image operation(Call call) {
  VipsImage *out = nullptr;
  const int status = call(&out);
  return adopt(status, out);
}

// The photo as 8-bit grey, its long side at most `longSide`; null when it
// does not decode or is too large to read.
Image greyPhoto(std::string_view bytes, int longSide) {
  // libvips reads from this buffer without copying it, so `bytes` must stay alive until the pixels
  // have been written out.
  void *data = const_cast<char *>(bytes.data());
  {
    // Only the header is read here.
    Image header(vips_image_new_from_buffer(data, bytes.size(), "", nullptr));
    if (!header) {
      vips_error_clear();
      return nullptr;
    }
    // Multiplied as doubles, so huge sides cannot overflow an int. 10000 x 10000 is just allowed,
    // 10001 x 10000 is not.
    const double pixels = static_cast<double>(header->Xsize) * static_cast<double>(header->Ysize);
    if (pixels < 1 || pixels > kMaxStickerPhotoPixels) return nullptr;
  }
  Image image = operation([&](VipsImage **out) {
    // Width and height limits are equal, which bounds the long side whichever it is: at 2000, 4000
    // x 3000 becomes 2000 x 1500, and 800 x 600 stays as it is. A truncated file fails instead of
    // giving a partly blank picture.
    return vips_thumbnail_buffer(data, bytes.size(), out, longSide, "height", longSide, "size",
                                 VIPS_SIZE_DOWN, "option_string", "fail_on=truncated", nullptr);
  });
  if (!image) return nullptr;
  image = operation([&](VipsImage **out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (image && vips_image_hasalpha(image.get())) {
    // Transparent areas become white, so a dark code on a clear background keeps its contrast. The
    // array is our own reference and is released after the call.
    VipsArrayDouble *white = vips_array_double_newv(1, 255.0);
    image = operation([&](VipsImage **out) {
      return vips_flatten(image.get(), out, "background", white, nullptr);
    });
    vips_area_unref(VIPS_AREA(white));
  }
  if (!image) return nullptr;
  image = operation([&](VipsImage **out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_B_W, nullptr);
  });
  if (!image) return nullptr;
  return operation([&](VipsImage **out) { return vips_cast_uchar(image.get(), out, nullptr); });
}

} // namespace

std::optional<GreyImage> stickerGreyImage(std::string_view bytes, int longSide) {
  initImaging();
  if (bytes.empty()) return std::nullopt;
  const Image grey = greyPhoto(bytes, longSide);
  if (!grey) return std::nullopt;
  std::size_t size = 0;
  // libvips works lazily: much of the decoding happens in this call, so a damaged photo can still
  // fail here.
  const std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(grey.get(), &size));
  if (!pixels) {
    vips_error_clear();
    return std::nullopt;
  }
  GreyImage image{grey->Xsize, grey->Ysize, {}};
  // Holds only for one band of one byte: 4 x 3 pixels must give 12 bytes.
  if (size != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return std::nullopt;
  }
  image.pixels.assign(static_cast<const char *>(pixels.get()), size);
  return image;
}

StickerReading readStickerCode(std::string_view bytes, const CodeFinder &find, int longSide) {
  const auto grey = stickerGreyImage(bytes, longSide);
  if (!grey) return {StickerReading::Kind::NotRead, {}};
  const auto codes = find(*grey);
  // No value means the finder could not look; an empty list is a valid result and goes on to
  // readingFromCodes.
  if (!codes) return {StickerReading::Kind::NotRead, {}};
  return readingFromCodes(*codes);
}

StickerReading readStickerCode(std::string_view bytes, int longSide) {
  return readStickerCode(
      bytes, [](const GreyImage &image) { return std::optional(findCodes(image)); }, longSide);
}

Result<std::string> stickerServiceImage(std::string bytes, std::string mediaType) {
  const PhotoData photo{std::move(bytes), std::move(mediaType)};
  auto image = makeDetectionImage(&photo, kStickerServiceImageSide);
  if (!image) return image.error();
  return toDataUrl(image.value());
}

} // namespace gavelry
