/*
 * Drives makeThumbnail, makeDetectionImage and resizeForExport with pictures that libvips draws
 * and encodes in memory, then decodes the answers to check size, format, colour and orientation.
 * The helpers picture, encode and photo make an input, while decode and pixel inspect an output; a
 * libvips failure in them throws, so a broken set-up does not pass for a result. Files that cannot
 * be decoded must come back as their own bytes, while a null file is an error. The last tests
 * cover readWholeFile and the program's replacement for a libvips semaphore wait.
 */
#include "imaging/image_scaler.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace gavelry {
namespace {

// --- Pictures made on the fly ------------------------------------------------

struct Unref {
  // A VipsImage is a GObject, so its reference is given back with g_object_unref; unique_ptr does
  // not call this for null.
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Turns a libvips status into an owned image or an exception. The error text is copied before the
// buffer is cleared, because the buffer is global and would otherwise carry this failure into a
// later message. out is read only in the body, after the operation in the first argument has
// filled it, and not at all on failure, so callers that only report a failure pass null.
Image must(int status, VipsImage **out) {
  if (status != 0) {
    const std::string message = vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error("libvips: " + message);
  }
  return Image(*out);
}

// Bright left half, dark right half: any rotation shows in the result.
Image picture(int width, int height) {
  // One out pointer serves all the steps, since must takes ownership of each result before the
  // next call overwrites it.
  VipsImage *out = nullptr;
  Image black = must(vips_black(&out, width / 2, height, "bands", 3, nullptr), &out);
  // 0 * 1.0 + 255.0 makes the bands 255, and uchar keeps the result at 8 bits.
  Image white = must(vips_linear1(black.get(), &out, 1.0, 255.0, "uchar", TRUE, nullptr), &out);
  // Places the half-width white image at 0, 0 on the full canvas; vips_embed fills the rest with
  // black by default.
  Image half = must(vips_embed(white.get(), &out, 0, 0, width, height, nullptr), &out);
  return must(vips_copy(half.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr),
              &out);
}

// Types other than PNG and WebP are written as JPEG. libvips allocates the buffer, so it is
// released with g_free once its bytes are in the string. Compression 1 and effort 0 favour speed
// over file size.
std::string encode(VipsImage *image, std::string_view mediaType) {
  void *buffer = nullptr;
  size_t length = 0;
  const int status = mediaType == "image/png"
                         ? vips_pngsave_buffer(image, &buffer, &length, "compression", 1, nullptr)
                     : mediaType == "image/webp"
                         ? vips_webpsave_buffer(image, &buffer, &length, "effort", 0, nullptr)
                         : vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr);
  std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
  // The status is non-zero here, so must throws before it could read the null pointer.
  if (status != 0) must(status, nullptr);
  return std::string(static_cast<const char *>(buffer), length);
}

PhotoData photo(int width, int height, std::string mediaType) {
  // encode reads mediaType through a string_view, so the move into the result has to come after
  // it.
  std::string bytes = encode(picture(width, height).get(), mediaType);
  return {std::move(bytes), std::move(mediaType)};
}

struct Decoded {
  int width;
  int height;
  std::string loader; // "jpegload_buffer", "pngload_buffer", ...
  Image image;
};

// Opens the bytes without copying them, and libvips may read pixels only when they are asked for.
// The string must therefore outlive the returned Decoded for as long as pixel is called on its
// image.
Decoded decode(const std::string &bytes) {
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) must(-1, nullptr);
  const char *loader = "";
  vips_image_get_string(image.get(), VIPS_META_LOADER, &loader);
  // Braces evaluate from left to right, so the sizes are read and the loader's text, which belongs
  // to the image, is copied before the image is moved.
  return {image->Xsize, image->Ysize, loader, std::move(image)};
}

// Returns one value per band. vips_getpoint allocates the array, so it is copied into the vector
// and then freed.
std::vector<double> pixel(VipsImage *image, int x, int y) {
  double *values = nullptr;
  int count = 0;
  if (vips_getpoint(image, &values, &count, x, y, nullptr) != 0) must(-1, nullptr);
  std::vector<double> bands(values, values + count);
  g_free(values);
  return bands;
}

// The CRC-32 that PNG chunks carry: it starts from all ones, takes the low bit of each byte first
// and is inverted at the end.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Puts the most significant byte first, as PNG wants it: 30000 is 0x7530 and comes out as 00 00 75
// 30.
void appendBigEndian(std::string &out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A chunk is length, type, data and checksum. The length counts the data alone while the checksum
// covers type and data, which is why those two are joined in body first.
std::string pngChunk(std::string_view type, std::string_view data) {
  std::string chunk;
  appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  chunk += body;
  appendBigEndian(chunk, crc32(body));
  return chunk;
}

// A valid PNG of a few dozen bytes that declares 30000 x 30000 RGB pixels.
std::string hugeDeclaredPng() {
  // The header and IDAT literals below are given with their lengths because they contain zero
  // bytes, at which a conversion from a plain C string would stop.
  std::string header;
  appendBigEndian(header, 30000);
  appendBigEndian(header, 30000);
  header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
  // zlib stream with one stored block holding the first row's filter byte.
  const std::string idat("\x78\x01\x01\x01\x00\xfe\xff\x00\x00\x01\x00\x01", 12);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

// Would render in libvips' PDF loader if it were allowed.
constexpr std::string_view kPdf = "%PDF-1.4\n"
                                  "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                  "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                  "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
                                  ">> endobj\n"
                                  "trailer << /Root 1 0 R >>\n%%EOF\n";

// Declares 300 x 200, above the bound of 100 that the fallback test passes, so a size that already
// fits cannot explain unchanged bytes.
constexpr std::string_view kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" "
                                  "height=\"200\"><rect width=\"300\" height=\"200\"/></svg>";

class ImageScalerTest : public ::testing::Test {
protected:
  // Runs once for each suite, and the derived fixtures inherit it, so a full run calls initImaging
  // several times in one process.
  static void SetUpTestSuite() { initImaging(); }
};

// --- Sizes -------------------------------------------------------------------

struct Size {
  int width, height;
};

// One input and the sizes it should come out with at the default bounds, which the table shows as
// 240 for the thumbnail, 1200 for detection and 1920 for export.
struct ScaleCase {
  // Becomes part of the test's name through the generator below the table, so it must be unique
  // there and made of letters, digits and underscores.
  const char *name;
  int width, height;
  const char *mediaType;
  Size thumbnail;
  std::optional<Size> detection; // nullopt: the file's own bytes
  std::optional<Size> exported;  // nullopt: the input itself
  friend void PrintTo(const ScaleCase &c, std::ostream *out) { *out << c.name; }
};

// WithParamInterface adds only the parameter; TestWithParam would bring in ::testing::Test a
// second time beside ImageScalerTest.
class ScaledSizes : public ImageScalerTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaledSizes, MatchTheFittingRule) {
  const ScaleCase &c = GetParam();
  const PhotoData file = photo(c.width, c.height, c.mediaType);

  const Result<EncodedImage> thumbnail = makeThumbnail(&file);
  ASSERT_TRUE(thumbnail.ok());
  EXPECT_EQ(thumbnail.value().mediaType, "image/jpeg");
  const Decoded small = decode(thumbnail.value().bytes);
  // The loader is found from the bytes, so this checks the real format and not just the declared
  // type.
  EXPECT_EQ(small.loader, "jpegload_buffer");
  EXPECT_EQ(small.width, c.thumbnail.width);
  EXPECT_EQ(small.height, c.thumbnail.height);
  // Re-encoded even when it already fits.
  EXPECT_NE(thumbnail.value().bytes, file.bytes);

  const Result<EncodedImage> detection = makeDetectionImage(&file);
  ASSERT_TRUE(detection.ok());
  // 1200 x 800 lies exactly at the bound and is passed on as it is, while 1201 x 800 is one pixel
  // over and becomes 1200 x 799.
  if (c.detection) {
    EXPECT_EQ(detection.value().mediaType, "image/jpeg");
    const Decoded sent = decode(detection.value().bytes);
    EXPECT_EQ(sent.loader, "jpegload_buffer");
    EXPECT_EQ(sent.width, c.detection->width);
    EXPECT_EQ(sent.height, c.detection->height);
  } else {
    EXPECT_EQ(detection.value(), (EncodedImage{file.mediaType, file.bytes}));
  }

  const Result<PhotoData> exported = resizeForExport(&file);
  ASSERT_TRUE(exported.ok());
  // The export has its own, larger bound: 1201 x 800 is scaled for detection but exported
  // untouched.
  if (c.exported) {
    EXPECT_EQ(exported.value().mediaType, file.mediaType);
    const Decoded copy = decode(exported.value().bytes);
    // Unlike the other two, which turn to JPEG when they encode, a scaled export stays in the
    // format it came in, so PNG stays PNG and WebP stays WebP.
    EXPECT_EQ(copy.loader, decode(file.bytes).loader);
    EXPECT_EQ(copy.width, c.exported->width);
    EXPECT_EQ(copy.height, c.exported->height);
  } else {
    EXPECT_EQ(exported.value(), file);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ScaledSizes, ::testing::Values(
    //        name                     size        type          thumbnail   detection        export
    ScaleCase{"Landscape",             4000, 3000, "image/jpeg", {240, 180}, Size{1200, 900},  Size{1920, 1440}},
    ScaleCase{"Portrait",              3000, 4000, "image/jpeg", {180, 240}, Size{900, 1200},  Size{1440, 1920}},
    ScaleCase{"AtDetectionBound",      1200, 800,  "image/jpeg", {240, 160}, {},               {}},
    ScaleCase{"OverDetectionBound",    1201, 800,  "image/jpeg", {240, 160}, Size{1200, 799},  {}},
    ScaleCase{"OverExportBound",       1921, 1080, "image/jpeg", {240, 135}, Size{1200, 675},  Size{1920, 1079}},
    ScaleCase{"HalfRoundsUp",          2400, 1001, "image/jpeg", {240, 100}, Size{1200, 501},  Size{1920, 801}},
    ScaleCase{"ThumbnailHalfRoundsUp", 480,  241,  "image/jpeg", {240, 121}, {},               {}},
    ScaleCase{"Square",                5000, 5000, "image/jpeg", {240, 240}, Size{1200, 1200}, Size{1920, 1920}},
    ScaleCase{"Small",                 200,  100,  "image/jpeg", {200, 100}, {},               {}},
    ScaleCase{"Png",                   3000, 2000, "image/png",  {240, 160}, Size{1200, 800},  Size{1920, 1280}},
    ScaleCase{"Webp",                  2000, 1000, "image/webp", {240, 120}, Size{1200, 600},  Size{1920, 960}}),
    [](const ::testing::TestParamInfo<ScaleCase> &test) { return test.param.name; });
// clang-format on

TEST_F(ImageScalerTest, ExifOrientationIsAppliedAndTheUprightSizeFitted) {
  // Stored 400 x 300 with the bright half on the left; orientation 6 shows it
  // turned a quarter clockwise: 300 x 400 with the bright half on top.
  Image stored = picture(400, 300);
  VipsImage *out = nullptr;
  Image tagged = must(vips_copy(stored.get(), &out, nullptr), &out);
  vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, 6);
  const PhotoData file{encode(tagged.get(), "image/jpeg"), "image/jpeg"};
  // Guards the test itself: had the tag been lost in encoding, the checks below would measure a
  // plain 400 x 300 picture.
  ASSERT_EQ(vips_image_get_orientation(decode(file.bytes).image.get()), 6);

  // The upright 300 x 400 fits 240 as 180 x 240 and 200 as 150 x 200. Fitting the stored size
  // instead would give 240 x 180 for the first.
  for (const auto &[bound, width, height] :
       {std::tuple{240, 180, 240}, std::tuple{200, 150, 200}}) {
    const Result<EncodedImage> thumbnail = makeThumbnail(&file, bound);
    ASSERT_TRUE(thumbnail.ok());
    const Decoded result = decode(thumbnail.value().bytes);
    EXPECT_EQ(result.width, width);
    EXPECT_EQ(result.height, height);
    EXPECT_EQ(vips_image_get_orientation(result.image.get()), 1) << "the tag is not kept";
    // The samples lie at one eighth and seven eighths of the height, y = 30 and y = 210 for 240,
    // away from the border between the halves, where scaling and JPEG blur the values. The limits
    // leave room for JPEG loss.
    EXPECT_GT(pixel(result.image.get(), width / 2, height / 8)[0], 200);
    EXPECT_LT(pixel(result.image.get(), width / 2, height * 7 / 8)[0], 50);
  }
}

TEST_F(ImageScalerTest, TheOtherWritableTypesAreScaledForExportInTheirOwnType) {
  const struct {
    const char *mediaType;
    const char *suffix; // how the test writes the original
    const char *loader;
  } cases[] = {
      {"image/gif", ".gif", "gifload_buffer"},
      {"image/tiff", ".tif", "tiffload_buffer"},
      {"image/heic", ".heic[compression=hevc]", "heifload_buffer"},
      {"image/avif", ".avif", "heifload_buffer"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mediaType);
    void *buffer = nullptr;
    size_t length = 0;
    // Above the bound of 1920 passed below, so the export has to be scaled: 1600 * 1920 / 2400 =
    // 1280.
    const Image original = picture(2400, 1600);
    if (vips_image_write_to_buffer(original.get(), c.suffix, &buffer, &length, nullptr) != 0) {
      vips_error_clear(); // this libvips cannot write the type: nothing to scale it to
      continue;
    }
    std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
    const PhotoData file{std::string(static_cast<const char *>(buffer), length), c.mediaType};

    const Result<PhotoData> exported = resizeForExport(&file, 1920);
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(exported.value().mediaType, c.mediaType);
    const Decoded result = decode(exported.value().bytes);
    // HEIC and AVIF share one libvips loader, so for these two it confirms the container and the
    // media type above tells them apart.
    EXPECT_EQ(result.loader, c.loader);
    EXPECT_EQ(std::tuple(result.width, result.height), std::tuple(1920, 1280));
  }
}

// Four zero bands tagged as sRGB are black with an alpha of 0. JPEG has no alpha, so the picture
// must be laid on a background: white gives values above 250, whereas just dropping the alpha band
// would leave black.
TEST_F(ImageScalerTest, TransparencyBecomesWhiteInJpeg) {
  VipsImage *out = nullptr;
  Image transparent = must(vips_black(&out, 300, 300, "bands", 4, nullptr), &out);
  Image rgba =
      must(vips_copy(transparent.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr),
           &out);
  const PhotoData file{encode(rgba.get(), "image/png"), "image/png"};

  const Result<EncodedImage> thumbnail = makeThumbnail(&file);
  ASSERT_TRUE(thumbnail.ok());
  const Decoded result = decode(thumbnail.value().bytes);
  EXPECT_EQ(result.image->Bands, 3);
  // 300 x 300 fits the default bound as 240 x 240, so this is the centre.
  EXPECT_GT(pixel(result.image.get(), 120, 120)[0], 250);
}

// Stores the same orange once in sRGB and once in Display P3, and expects both to come out within
// 2 of 200, 100, 50 in each band. If the profile were dropped without converting the pixels, the
// P3 numbers would be taken for sRGB and the second round would miss.
TEST_F(ImageScalerTest, ColoursComeOutInSrgb) {
  VipsImage *out = nullptr;
  Image black = must(vips_black(&out, 300, 200, "bands", 3, nullptr), &out);
  const double scale[] = {1, 1, 1}, orange[] = {200, 100, 50};
  // Each band is 0 * 1 plus its own offset, which gives a flat picture of the orange.
  Image flat = must(vips_linear(black.get(), &out, scale, orange, 3, "uchar", TRUE, nullptr), &out);
  Image srgb =
      must(vips_copy(flat.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), &out);
  // The same colour stored in Display P3 with its profile, as phones write.
  Image p3 =
      must(vips_icc_transform(srgb.get(), &out, "p3", "input_profile", "srgb", nullptr), &out);

  for (VipsImage *stored : {srgb.get(), p3.get()}) {
    const PhotoData file{encode(stored, "image/jpeg"), "image/jpeg"};
    const Result<EncodedImage> thumbnail = makeThumbnail(&file, 240, 1.0);
    ASSERT_TRUE(thumbnail.ok());
    const Decoded result = decode(thumbnail.value().bytes);
    // vips_image_get_typeof gives 0 for a field that is absent. With no profile in the file,
    // viewers take the numbers as sRGB, so the pixels must already be converted.
    EXPECT_FALSE(vips_image_get_typeof(result.image.get(), VIPS_META_ICC_NAME));
    const std::vector<double> colour = pixel(result.image.get(), 50, 50);
    for (int band = 0; band < 3; ++band)
      EXPECT_NEAR(colour.at(band), orange[band], 2) << "band " << band;
  }
}

// --- Files that do not decode ------------------------------------------------

struct BadFile {
  const char *name;
  std::string (*bytes)(); // made when the test runs, not at start-up
  const char *mediaType;
  friend void PrintTo(const BadFile &file, std::ostream *out) { *out << file.name; }
};

// The header survives in the first half, so the picture still opens and has a size; the damage
// shows only once the pixels are read.
std::string truncatedJpeg() {
  const std::string whole = encode(picture(2400, 1800).get(), "image/jpeg");
  return whole.substr(0, whole.size() / 2);
}

class UndecodableFiles : public ImageScalerTest, public ::testing::WithParamInterface<BadFile> {};

// Expects success with the input's own type and bytes from all three functions, so a file that
// does not decode is not reported as an error.
TEST_P(UndecodableFiles, FallBackToTheFileItself) {
  const PhotoData file{GetParam().bytes(), GetParam().mediaType};
  const EncodedImage own{file.mediaType, file.bytes};

  const Result<EncodedImage> thumbnail = makeThumbnail(&file);
  ASSERT_TRUE(thumbnail.ok());
  EXPECT_EQ(thumbnail.value(), own);
  // A small bound makes every test file one that would be scaled.
  const Result<EncodedImage> detection = makeDetectionImage(&file, 100);
  ASSERT_TRUE(detection.ok());
  EXPECT_EQ(detection.value(), own);
  const Result<PhotoData> exported = resizeForExport(&file, 100);
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(exported.value(), file);
}

// The rows fail in different ways: pixels that break off, no picture data at all, document and
// vector formats under a true or a false media type, and a header that declares far more pixels
// than the file holds.
INSTANTIATE_TEST_SUITE_P(
    Table, UndecodableFiles,
    ::testing::Values(BadFile{"TruncatedJpeg", truncatedJpeg, "image/jpeg"},
                      BadFile{"TextNamedJpeg",
                              [] { return std::string("not the pixels you are looking for"); },
                              "image/jpeg"},
                      BadFile{"Pdf", [] { return std::string(kPdf); }, "application/pdf"},
                      BadFile{"PdfTypedAsImage", [] { return std::string(kPdf); }, "image/png"},
                      BadFile{"Svg", [] { return std::string(kSvg); }, "image/svg+xml"},
                      BadFile{"HugeDeclaredPng", hugeDeclaredPng, "image/png"}),
    [](const ::testing::TestParamInfo<BadFile> &test) { return test.param.name; });

// The fallback otherwise repeats the input's type; an empty one is replaced, while the bytes stay
// as they are.
TEST_F(ImageScalerTest, AnUntypedFileKeepsAGenericTypeOnFallback) {
  const PhotoData file{"plain text", ""};
  const Result<EncodedImage> thumbnail = makeThumbnail(&file);
  ASSERT_TRUE(thumbnail.ok());
  EXPECT_EQ(thumbnail.value(), (EncodedImage{"application/octet-stream", "plain text"}));
}

// The bytes are a good PNG and 300 x 200 is over the bound of 100, so only the declared type
// stands in the way of scaling.
TEST_F(ImageScalerTest, AnExportTypeWeCannotWriteKeepsTheOriginal) {
  const PhotoData file{encode(picture(300, 200).get(), "image/png"), "image/x-portable-bitmap"};
  const Result<PhotoData> exported = resizeForExport(&file, 100);
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(exported.value(), file);
}

// Here the three functions differ: the thumbnail and the export hand the empty file back as a
// success, while the detection image is an error.
TEST_F(ImageScalerTest, AnEmptyFile) {
  const PhotoData empty{"", "image/jpeg"};
  const Result<EncodedImage> thumbnail = makeThumbnail(&empty);
  ASSERT_TRUE(thumbnail.ok());
  EXPECT_EQ(thumbnail.value(), (EncodedImage{"image/jpeg", ""}));

  const Result<EncodedImage> detection = makeDetectionImage(&empty);
  ASSERT_FALSE(detection.ok());
  EXPECT_EQ(detection.error().message, "The photo's file is empty");

  const Result<PhotoData> exported = resizeForExport(&empty);
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(exported.value(), empty);
}

// A null pointer means no file at all and is an error for all three, unlike a file with no bytes.
TEST_F(ImageScalerTest, NoFileFailsAllThree) {
  const std::string message = "The photo has no file"; // in this program's words
  EXPECT_EQ(makeThumbnail(nullptr).error().message, message);
  EXPECT_EQ(makeDetectionImage(nullptr).error().message, message);
  EXPECT_EQ(resizeForExport(nullptr).error().message, message);
}

TEST(ReadWholeFile, ReadsBytesAndNamesTheFileOnFailure) {
  TempDir temp;
  const std::filesystem::path &dir = temp.path();
  // The explicit 16 keeps the zero byte and the five characters after it, so a reader that took
  // the content for a C string would fail the comparison.
  const std::string bytes("\xff\xd8 binary \0 data", 16);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is read.
  std::ofstream(dir / "photo.jpg", std::ios::binary) << bytes;

  const Result<std::string> read = readWholeFile(dir / "photo.jpg");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), bytes);

  const Result<std::string> missing = readWholeFile(dir / "gone.jpg");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("gone.jpg"), std::string::npos);
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

// A FIFO with no writer would block a plain open() for ever, and with it the
// intake and the program's exit.
TEST(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir temp;
  const std::filesystem::path fifo = temp.path() / "photo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Result<std::string> read = readWholeFile(fifo);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find("not a regular file"), std::string::npos);
  // /dev/null opens at once and reads as empty, so it is the kind of file, not a failed read, that
  // has to refuse it.
  EXPECT_FALSE(readWholeFile("/dev/null").ok());
}

// libvips' idle workers time out and leave after 15 s, racing with being
// handed work (a pipeline then waits for ever). The program's wait without a
// time-out takes the place of libvips' own: it is the definition the dynamic
// linker finds first, for libvips' calls as for ours.
TEST(LibvipsWorkers, AreNeverRetiredWhileIdle) {
  initImaging();
  void *found = ::dlsym(RTLD_DEFAULT, "vips_semaphore_down_timeout");
  EXPECT_EQ(found, reinterpret_cast<void *>(&vips_semaphore_down_timeout));
  // dladdr names the binary that holds the address. Equal pointers alone would not be enough,
  // since both would also agree if they led to libvips' own function.
  Dl_info where{};
  ASSERT_NE(::dladdr(found, &where), 0);
  EXPECT_EQ(std::string(where.dli_fname).find("libvips"), std::string::npos) << where.dli_fname;

  // A value that is there is taken at once, time-out or not.
  VipsSemaphore semaphore;
  // The semaphore starts at 1, so one unit can be taken without waiting and 1 - 1 = 0 is returned.
  vips_semaphore_init(&semaphore, 1, const_cast<char *>("test"));
  EXPECT_EQ(vips_semaphore_down_timeout(&semaphore, 1), 0);
  vips_semaphore_destroy(&semaphore);
}

} // namespace
} // namespace gavelry
