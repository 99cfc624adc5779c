/*
 * Builds synthetic JPEG test photos from a seed, with or without a lot sticker. A noisy surface
 * gets random shapes; a sticker is then made from a generated code, optional text and white paper,
 * rotated, and drawn over part of that surface before encoding. Each libvips result passes through
 * one owning pointer type that turns failures into exceptions. The public makers start libvips
 * before touching images, and one random generator is threaded through the steps, so the order of
 * draws decides what a seed yields.
 */
#include "support/sticker_photos.h"

// The ZXing headers test this macro, so it has to be defined before they are included.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace gavelry {
namespace {

// Drops one GObject reference; libvips keeps its own references to the inputs of a pending
// operation, so an input's handle may go before the result is computed.
struct Unref {
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Takes ownership of `out` whether the call worked or not. The message is copied before the buffer
// is cleared.
Image check(int status, VipsImage *out, const char *doing) {
  if (status != 0) {
    if (out) g_object_unref(out);
    std::string message = std::string(doing) + ": " + vips_error_buffer();
    // libvips appends to this buffer, so without clearing, the next failure would repeat this
    // message too.
    vips_error_clear();
    throw std::runtime_error(message);
  }
  return Image(out);
}

// The arguments expand inside the lambda, which is why callers write `&out` for a variable they
// never declare. The operation's name doubles as the error text. libvips option lists are variadic
// and must end in nullptr.
#define VIPS_CALL(name, ...)                                                                       \
  [&] {                                                                                            \
    VipsImage *out = nullptr;                                                                      \
    const int called = name(__VA_ARGS__);                                                          \
    return check(called, out, #name);                                                              \
  }()

void initVips() {
  // A function-local static runs once even with several threads; if it throws, the next call tries
  // again.
  static const bool ready = [] {
    if (VIPS_INIT("gavelry-sticker-photos") != 0) throw std::runtime_error("vips_init failed");
    return true;
  }();
  (void)ready;
}

// The values are copied, so the vector may die here. The caller owns the array and must release it
// with vips_area_unref.
VipsArrayDouble *doubles(std::vector<double> values) {
  return vips_array_double_new(values.data(), static_cast<int>(values.size()));
}

// One band of `value`.
Image flat(int width, int height, double value) {
  // Black is 0 everywhere, so 0 * 1.0 + value leaves `value` in every pixel.
  Image black = VIPS_CALL(vips_black, &out, width, height, nullptr);
  return VIPS_CALL(vips_linear1, black.get(), &out, 1.0, value, "uchar", TRUE, nullptr);
}

// A mottled, tinted surface: coarse blotches with a sensor-like grain on
// them. Noise is made small and blown up, which costs a fraction of
// full-size noise.
Image texture(int width, int height, std::mt19937 &random) {
  std::uniform_int_distribution<int> seed(1, 1 << 30);
  std::uniform_real_distribution<double> tint(0.6, 1.1);
  std::uniform_real_distribution<double> sigma(15, 45);
  // The division rounds down, so the extra 2 keeps the enlarged noise at least as large as the
  // crop: 4000 / 12 + 2 = 335, and 335 * 12 = 4020.
  Image coarse = VIPS_CALL(vips_gaussnoise, &out, width / 12 + 2, height / 12 + 2, "mean", 128.0,
                           "sigma", sigma(random), "seed", seed(random), nullptr);
  coarse = VIPS_CALL(vips_resize, coarse.get(), &out, 12.0, nullptr);
  coarse = VIPS_CALL(vips_crop, coarse.get(), &out, 0, 0, width, height, nullptr);
  Image grain = VIPS_CALL(vips_gaussnoise, &out, width / 2 + 1, height / 2 + 1, "mean", 0.0,
                          "sigma", 6.0, "seed", seed(random), nullptr);
  // Nearest-neighbour keeps each grain a hard 2 by 2 block, where the default kernel would smooth
  // it. Width 4000 gives 2001 * 2 = 4002 before cropping.
  grain = VIPS_CALL(vips_resize, grain.get(), &out, 2.0, "kernel", VIPS_KERNEL_NEAREST, nullptr);
  grain = VIPS_CALL(vips_crop, grain.get(), &out, 0, 0, width, height, nullptr);
  Image grey = VIPS_CALL(vips_add, coarse.get(), grain.get(), &out, nullptr);
  VipsImage *bands[3] = {grey.get(), grey.get(), grey.get()};
  Image rgb = VIPS_CALL(vips_bandjoin, bands, &out, 3, nullptr);
  // Each band gets its own gain and offset: grey 128 with a gain of 1.0 in all three becomes 138,
  // 133 and 128.
  VipsArrayDouble *a = doubles({tint(random), tint(random), tint(random)});
  VipsArrayDouble *b = doubles({10.0, 5.0, 0.0});
  VipsImage *tintedOut = nullptr;
  const int status =
      vips_linear(rgb.get(), &tintedOut, static_cast<const double *>(VIPS_AREA(a)->data),
                  static_cast<const double *>(VIPS_AREA(b)->data), 3, "uchar", TRUE, nullptr);
  // Both arrays are released before the status is checked, because check may throw.
  vips_area_unref(VIPS_AREA(a));
  vips_area_unref(VIPS_AREA(b));
  Image tinted = check(status, tintedOut, "vips_linear");
  // Changes only the colour space tag, not the pixels.
  return VIPS_CALL(vips_copy, tinted.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB,
                   nullptr);
}

// Borrows the image. libvips allocates the buffer, so it is copied into the string and then freed
// with g_free.
std::string jpegOf(VipsImage *image) {
  void *buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr) != 0) {
    vips_error_clear();
    throw std::runtime_error("vips_jpegsave_buffer failed");
  }
  std::string jpeg(static_cast<const char *>(buffer), length);
  g_free(buffer);
  return jpeg;
}

// A few flat shapes with hard edges, some striped, as objects in a photo.
Image withShapes(Image base, std::mt19937 &random) {
  const int width = base->Xsize;
  const int height = base->Ysize;
  // Drawing changes pixels in place, so the pending operations are first rendered into a private
  // memory image.
  VipsImage *copied = vips_image_copy_memory(base.get());
  if (!copied) throw std::runtime_error("vips_image_copy_memory failed");
  Image drawn(copied);
  std::uniform_int_distribution<int> count(2, 5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> shade(20, 235);
  const int shapes = count(random);
  for (int i = 0; i < shapes; ++i) {
    // Sides span 10% to 40% of the photo, 400 to 1600 pixels for a width of 4000. The position is
    // drawn from the room left over, so the box stays inside.
    const int w = static_cast<int>(width * (0.1 + 0.3 * unit(random)));
    const int h = static_cast<int>(height * (0.1 + 0.3 * unit(random)));
    const int x = static_cast<int>((width - w) * unit(random));
    const int y = static_cast<int>((height - h) * unit(random));
    double ink[3] = {static_cast<double>(shade(random)), static_cast<double>(shade(random)),
                     static_cast<double>(shade(random))};
    if (unit(random) < 0.5) {
      vips_draw_rect(drawn.get(), ink, 3, x, y, w, h, "fill", TRUE, nullptr);
    } else {
      // Stripes of varying width, the closest a plain photo comes to a barcode.
      const int stripes = 6 + static_cast<int>(20 * unit(random));
      int at = x;
      for (int s = 0; s < stripes && at < x + w; ++s) {
        const int stripe = 4 + static_cast<int>(30 * unit(random));
        // Even stripes are inked and odd ones are gaps. The last stripe may run past the box,
        // since only its start is tested.
        if (s % 2 == 0)
          vips_draw_rect(drawn.get(), ink, 3, at, y, stripe, h, "fill", TRUE, nullptr);
        at += stripe;
      }
    }
  }
  return drawn;
}

// The code's modules in black on white, `module` pixels each (Code 128:
// bars `module` wide and as tall as 70% of the symbol's width).
Image codeImage(StickerCode code, const std::string &text, int module) {
  using ZXing::BarcodeFormat;
  const BarcodeFormat format = code == StickerCode::QR           ? BarcodeFormat::QRCode
                               : code == StickerCode::DataMatrix ? BarcodeFormat::DataMatrix
                                                                 : BarcodeFormat::Code128;
  // No margin and a requested size of 0 give one pixel per module; the quiet zone is added below.
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 0);
  const auto pixels = ZXing::ToMatrix<std::uint8_t>(matrix);
  // The pixels are copied because the matrix is gone when this function returns, while the image
  // may be read later.
  VipsImage *raw = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), pixels.width(),
                                                   pixels.height(), 1, VIPS_FORMAT_UCHAR);
  if (!raw) throw std::runtime_error("vips_image_new_from_memory_copy failed");
  const Image symbol(raw);
  const bool linear = code == StickerCode::Code128;
  // A linear code comes as a single row, so its vertical zoom is the bar height itself: 100
  // modules at 4 pixels make 400 wide and about 280 tall.
  const int yFactor = linear ? static_cast<int>(pixels.width() * module * 0.7) : module;
  Image zoomed = VIPS_CALL(vips_zoom, symbol.get(), &out, module, yFactor, nullptr);
  // Readers need a blank margin around the symbol: 10 modules for Code 128, 4 for the square codes
  // here.
  const int quiet = (linear ? 10 : 4) * module;
  VipsArrayDouble *white = doubles({255.0});
  VipsImage *framed = nullptr;
  const int status = vips_embed(zoomed.get(), &framed, quiet, quiet, zoomed->Xsize + 2 * quiet,
                                zoomed->Ysize + 2 * quiet, "extend", VIPS_EXTEND_BACKGROUND,
                                "background", white, nullptr);
  vips_area_unref(VIPS_AREA(white));
  return check(status, framed, "vips_embed");
}

// Black text on white, `height` pixels tall.
Image printedText(const std::string &text, int height) {
  Image mask =
      VIPS_CALL(vips_text, &out, text.c_str(), "font", "sans bold 72", "dpi", 144, nullptr);
  // The text mask is 255 on ink and 0 elsewhere; 255 - mask turns that into black on white.
  Image inked = VIPS_CALL(vips_linear1, mask.get(), &out, -1.0, 255.0, "uchar", TRUE, nullptr);
  return VIPS_CALL(vips_resize, inked.get(), &out, static_cast<double>(height) / inked->Ysize,
                   nullptr);
}

} // namespace

const char *stickerCodeName(StickerCode code) {
  switch (code) {
  case StickerCode::QR:
    return "QR";
  case StickerCode::DataMatrix:
    return "Data Matrix";
  case StickerCode::Code128:
    return "Code 128";
  }
  // Reached only by a value outside the enum.
  return "";
}

// Throws std::runtime_error when a step fails or the sticker does not fit. The surface, the shapes
// and the position draw from one generator in that order, so an extra draw early on changes
// everything after it.
std::string makeStickerPhoto(const StickerPhotoPlan &plan) {
  initVips();
  std::mt19937 random(plan.seed);
  Image photo = withShapes(texture(plan.width, plan.height, random), random);

  // The code at the asked share of the photo's width, in whole modules.
  const Image unit = codeImage(plan.code, plan.text, 1);
  // The unit image includes the quiet zone, so the share covers it too. With 29 modules, 4000 *
  // 0.16 / 29 is about 22.07, hence 22 pixels each. The minimum of 1 stops a tiny share from
  // rounding to an empty zoom.
  const int module =
      std::max(1, static_cast<int>(std::lround(plan.width * plan.codeShare / unit->Xsize)));
  Image sticker = codeImage(plan.code, plan.text, module);
  if (!plan.printed.empty()) {
    const Image printed = printedText(plan.printed, std::max(8, sticker->Ysize / 3));
    VipsArrayDouble *white = doubles({255.0});
    VipsImage *joined = nullptr;
    const int status =
        vips_join(sticker.get(), printed.get(), &joined, VIPS_DIRECTION_HORIZONTAL, "expand", TRUE,
                  "background", white, "shim", module * 4, "align", VIPS_ALIGN_CENTRE, nullptr);
    vips_area_unref(VIPS_AREA(white));
    sticker = check(status, joined, "vips_join");
  }
  const int border = module * 3;
  sticker = VIPS_CALL(vips_embed, sticker.get(), &out, border, border, sticker->Xsize + 2 * border,
                      sticker->Ysize + 2 * border, "extend", VIPS_EXTEND_WHITE, nullptr);
  // White paper with an opaque alpha, turned; the corners it uncovers are clear.
  Image opaque = flat(sticker->Xsize, sticker->Ysize, 255);
  VipsImage *bands[4] = {sticker.get(), sticker.get(), sticker.get(), opaque.get()};
  Image rgba = VIPS_CALL(vips_bandjoin, bands, &out, 4, nullptr);
  rgba =
      VIPS_CALL(vips_copy, rgba.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  Image turned = VIPS_CALL(vips_rotate, rgba.get(), &out, plan.angle, nullptr);

  // The default 0.3 gives factors from 0.35 to 0.65: with 3000 pixels of room, x lies between 1050
  // and 1950.
  const double spread = std::clamp(plan.offCentre, 0.0, 1.0) / 2;
  std::uniform_real_distribution<double> unit01(0.5 - spread, 0.5 + spread);
  const int x = static_cast<int>((plan.width - turned->Xsize) * unit01(random));
  const int y = static_cast<int>((plan.height - turned->Ysize) * unit01(random));
  // Turning enlarges the bounding box, so a sticker that fits upright can still fail here.
  if (x < 0 || y < 0) throw std::runtime_error("the sticker is larger than the photo");
  // Laid on the patch of the photo beneath it, blurred there, and drawn back.
  Image under =
      VIPS_CALL(vips_crop, photo.get(), &out, x, y, turned->Xsize, turned->Ysize, nullptr);
  Image patch =
      VIPS_CALL(vips_composite2, under.get(), turned.get(), &out, VIPS_BLEND_MODE_OVER, nullptr);
  // Compositing leaves an alpha band; flattening returns the patch to the photo's three bands.
  patch = VIPS_CALL(vips_flatten, patch.get(), &out, nullptr);
  if (plan.blur > 0) patch = VIPS_CALL(vips_gaussblur, patch.get(), &out, plan.blur, nullptr);
  patch = VIPS_CALL(vips_cast_uchar, patch.get(), &out, nullptr);
  // The patch is still a pending operation that reads from the photo. Rendering it first keeps the
  // drawing below from overwriting pixels it has yet to read.
  VipsImage *ready = vips_image_copy_memory(patch.get());
  if (!ready) throw std::runtime_error("vips_image_copy_memory failed");
  patch = Image(ready);
  // Writes into the photo itself, which works because withShapes returned a memory image.
  if (vips_draw_image(photo.get(), patch.get(), x, y, nullptr) != 0) {
    vips_error_clear();
    throw std::runtime_error("vips_draw_image failed");
  }
  return jpegOf(photo.get());
}

// With the same size and seed, the background is the one makeStickerPhoto draws.
std::string makePlainPhoto(int width, int height, unsigned seed) {
  initVips();
  std::mt19937 random(seed);
  Image photo = withShapes(texture(width, height, random), random);
  return jpegOf(photo.get());
}

} // namespace gavelry
