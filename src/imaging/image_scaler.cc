#include "imaging/image_scaler.h"

#include "imaging/fit_within.h"

#include <orc/orc.h>
#include <vips/vips.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace gavelry {

namespace {

constexpr std::string_view kUntypedMediaType = "application/octet-stream";
constexpr int kDetectionQuality = 85;

// Pictures above this are refused before any pixel is decoded (a tiny PNG
// may declare 30000 x 30000). Streaming does not bound memory for every
// picture: interlaced PNG, GIF and HEIF are decoded whole, and progressive
// JPEG keeps all its coefficients, about 3 bytes a pixel at any shrink.
constexpr double kMaxPixels = 100e6;

// Loader class trees a browser also decodes. Everything else stays blocked.
constexpr const char *kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp", "VipsForeignLoadHeif", "VipsForeignLoadTiff",
};

bool vipsReady = false;

struct Unref {
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips keeps the last errors in a process-wide buffer; we report our own
// outcomes, so drop them rather than let stale text pile up.
Image failed() {
  vips_error_clear();
  return nullptr;
}

Image adopt(int status, VipsImage **out) {
  if (status != 0) {
    if (*out) g_object_unref(*out);
    return failed();
  }
  return Image(*out);
}

struct Header {
  int width; // upright, after EXIF orientation
  int height;
  bool hasProfile; // an embedded ICC profile
};

// Reads only the header: no pixels are decoded here.
std::optional<Header> readHeader(const std::string &bytes) {
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) {
    failed();
    return std::nullopt;
  }
  int width = vips_image_get_width(image.get());
  int height = vips_image_get_height(image.get());
  if (width < 1 || height < 1) return std::nullopt;

  if (static_cast<double>(width) * height > kMaxPixels) return std::nullopt;

  if (vips_image_get_orientation_swap(image.get())) std::swap(width, height);
  return Header{width, height, vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0};
}

// Decodes and scales to exactly width x height (upright size), the way
// vipsthumbnail does: shrink-on-load, sequential access, then one resize.
//
// Truncated or damaged data fails the pipeline (fail_on truncated) rather
// than leaving libjpeg's grey fill in the result: the caller then falls back
// to the file's own bytes, which show the damage as it is. The pipeline is
// lazy, so that failure surfaces when the result is encoded.
Image scaleTo(const std::string &bytes, const Header &header, int width, int height) {
  VipsImage *out = nullptr;
  void *data = const_cast<char *>(bytes.data());
  // FORCE takes both sides as given; our rounding of the short side and
  // libvips' own may differ by one pixel, and the result must match ours.
  // fail_on goes in the loader's option string: libvips 8.14 does not pass
  // the thumbnail's own fail_on on to a buffer loader.
  //
  // A picture with a profile (Display P3 from phones, Adobe RGB) is converted
  // to sRGB, since its profile goes with the other metadata. One without is
  // taken as sRGB already: an export profile would send it through an ICC
  // transform that shifts its colours slightly.
  const int status =
      header.hasProfile
          ? vips_thumbnail_buffer(data, bytes.size(), &out, width, "height", height, "size",
                                  VIPS_SIZE_FORCE, "option_string", "fail_on=truncated",
                                  "export_profile", "srgb", nullptr)
          : vips_thumbnail_buffer(data, bytes.size(), &out, width, "height", height, "size",
                                  VIPS_SIZE_FORCE, "option_string", "fail_on=truncated", nullptr);
  Image image = adopt(status, &out);
  if (!image) return nullptr;
  if (image->Xsize == width && image->Ysize == height) return image;

  // Not expected with FORCE, but the size is a promise to our callers.
  VipsImage *resized = nullptr;
  Image fixed = adopt(vips_resize(image.get(), &resized, static_cast<double>(width) / image->Xsize,
                                  "vscale", static_cast<double>(height) / image->Ysize, nullptr),
                      &resized);
  if (!fixed) return nullptr;
  VipsImage *framed = nullptr;
  return adopt(
      vips_embed(fixed.get(), &framed, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr),
      &framed);
}

// JPEG has no alpha: bring the picture to 8-bit sRGB and flatten any
// transparency onto white, as a browser canvas does.
Image forJpeg(Image image) {
  VipsImage *out = nullptr;
  image = adopt(vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr), &out);
  if (!image || !vips_image_hasalpha(image.get())) return image;
  VipsArrayDouble *white = vips_array_double_newv(1, 255.0);
  out = nullptr;
  const int status = vips_flatten(image.get(), &out, "background", white, nullptr);
  vips_area_unref(VIPS_AREA(white));
  return adopt(status, &out);
}

// How a type is written: the libvips saver its suffix picks, with options.
struct Format {
  const char *suffix;
  const char *options; // besides the quality
  bool takesQuality = false;
  bool flatten = false; // no alpha in the format (JPEG)
};

constexpr Format kJpeg{".jpg", "strip", true, true};

const Format *formatFor(std::string_view mediaType) {
  static constexpr Format kPng{".png", "strip"};
  static constexpr Format kWebp{".webp", "strip", true};
  static constexpr Format kGif{".gif", "strip"};
  static constexpr Format kTiff{".tif", "compression=deflate,strip"};
  static constexpr Format kHeic{".heic", "compression=hevc,strip", true};
  static constexpr Format kAvif{".avif", "compression=av1,strip", true};
  struct Entry {
    std::string_view type;
    const Format *format;
  };
  static constexpr Entry kFormats[] = {
      {"image/jpeg", &kJpeg}, {"image/jpg", &kJpeg},  {"image/pjpeg", &kJpeg},
      {"image/png", &kPng},   {"image/webp", &kWebp}, {"image/gif", &kGif},
      {"image/tiff", &kTiff}, {"image/heic", &kHeic}, {"image/heif", &kHeic},
      {"image/avif", &kAvif},
  };
  for (const Entry &entry : kFormats)
    if (entry.type == mediaType) return entry.format;
  return nullptr;
}

// Encoding pulls pixels through the lazy pipeline, so decoding failures
// surface here too. An empty output counts as a failure.
std::optional<std::string> encode(const Format &format, VipsImage *image, double quality) {
  Image ready(static_cast<VipsImage *>(g_object_ref(image)));
  if (format.flatten) ready = forJpeg(std::move(ready));
  if (!ready) return std::nullopt;
  std::string suffix = std::string(format.suffix) + "[";
  if (format.takesQuality) {
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    suffix += "Q=" + std::to_string(q) + ",";
  }
  suffix += std::string(format.options) + "]";
  void *buffer = nullptr;
  size_t length = 0;
  const int status =
      vips_image_write_to_buffer(ready.get(), suffix.c_str(), &buffer, &length, nullptr);
  std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
  if (status != 0) {
    failed();
    return std::nullopt;
  }
  if (length == 0) return std::nullopt;
  return std::string(static_cast<const char *>(buffer), length);
}

// Decodes, scales to the fitted size and encodes; nullopt on any failure,
// which the callers absorb.
std::optional<std::string> scaleAndEncode(const std::string &bytes, const Header &header,
                                          const FitResult &fit, const Format &format,
                                          double quality) {
  // A side that rounds to 0 is drawn 1 pixel wide rather than failing.
  Image scaled = scaleTo(bytes, header, std::max(fit.width, 1), std::max(fit.height, 1));
  if (!scaled) return std::nullopt;
  return encode(format, scaled.get(), quality);
}

bool isImageType(std::string_view mediaType) {
  return mediaType.starts_with("image/");
}

EncodedImage ownImage(const PhotoData &file) {
  return {file.mediaType.empty() ? std::string(kUntypedMediaType) : file.mediaType, file.bytes};
}

} // namespace

// libvips 8.14.1 (Debian 12's) keeps its worker threads in one set for the
// whole process, shared by every pipeline: the intake's thumbnails, the
// export's scaling ahead, detection. A worker idle for 15 s leaves the set:
// its wait on this semaphore times out, and only then does it take the set's
// lock to remove itself from the free list. A pipeline that takes that worker
// from the free list in between hands it work that is never done (and frees
// it under it), and waits for its tick for ever: vips_sink_disc ->
// vips_threadpool_run -> vips_semaphore_down. That happens when a burst of
// work begins about 15 s after another ended: an optimised export started a
// little after an intake.
//
// This timed wait is used only there, and libvips calls it through its PLT,
// so the program's own definition takes the place of libvips': a wait
// without a time-out. Idle workers stay, as they did before 8.14.1; there
// are as many as the most pipelines that ran at once.
extern "C" int vips_semaphore_down_timeout(VipsSemaphore *semaphore, gint64 /*timeout*/) {
  return vips_semaphore_down(semaphore);
}

// libvips compiles an orc program for the SIMD path of each pipeline (the
// vertical reduce of every thumbnail and scaled copy, blurs) and frees it
// when the pipeline goes. It compiles under a lock of its own but frees
// without one, and liborc 0.4.33 keeps the generated code in one list of
// chunks for the process, which its free splices unlocked: photos scaled on
// several worker threads at once broke that list, and the program crashed in
// orc_code_free (or later, on what it had freed twice). Compiling and freeing
// take this lock too, so the list changes in one place at a time.
//
// libvips calls both through its PLT, so the program's definitions take the
// place of liborc's, as above, and pass each call on to liborc. Turning
// libvips' orc paths off (vips_vector_set_enabled) would do as well, but
// makes every scaled copy and detection image take half as long again.
namespace {

std::mutex &orcCodeLock() {
  static std::mutex lock;
  return lock;
}

template <typename Function> Function *liborc(const char *name) {
  return reinterpret_cast<Function *>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" OrcCompileResult orc_program_compile(OrcProgram *program) {
  static auto *const compile = liborc<OrcCompileResult(OrcProgram *)>("orc_program_compile");
  if (!compile) return ORC_COMPILE_RESULT_UNKNOWN_COMPILE; // libvips takes its C path
  const std::lock_guard lock(orcCodeLock());
  return compile(program);
}

extern "C" void orc_program_free(OrcProgram *program) {
  static auto *const release = liborc<void(OrcProgram *)>("orc_program_free");
  if (!release) return;
  const std::lock_guard lock(orcCodeLock());
  release(program);
}

void initImaging() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("gavelry") != 0) {
      // Without libvips nothing decodes, and every scaler takes its fallback.
      vips_error_clear();
      return;
    }
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char *loader : kAllowedLoaders)
      vips_operation_block_set(loader, FALSE);
    // Each photo is decoded once; cached operations would only pin buffers.
    vips_cache_set_max(0);
    // Photos are scaled several at a time on the worker pool; measured on 2
    // cores with 6 thumbnails in flight, one thread per image is as fast as
    // libvips' own threads and peaks at less memory.
    if (!std::getenv("VIPS_CONCURRENCY")) vips_concurrency_set(1);
    vipsReady = true;
  });
}

Result<std::string> readWholeFile(const std::filesystem::path &file) {
  const auto failure = [&](int error) {
    return Error{"Cannot read " + file.string() + ": " + std::generic_category().message(error)};
  };
  // Non-blocking, so a FIFO or a device picked by typing its path cannot
  // hang the read (and with it the program's exit); regular files read as usual.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(errno);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error{"Cannot read " + file.string() + ": not a regular file"};

  // The size is only a hint (the file may change while we read it); the
  // spare byte lets the end-of-file read happen without growing the buffer.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

Result<Thumbnail> makeThumbnailOf(const PhotoData *file, int bound, double quality) {
  if (!file) return Error{std::string(kNotAFileMessage)};
  const auto own = [file] { return Thumbnail{ownImage(*file), false}; };
  if (file->bytes.empty()) return own();
  initImaging();
  if (!vipsReady) return own();

  // Any file is tried, whatever its media type says.
  const std::optional<Header> header = readHeader(file->bytes);
  if (!header) return own();
  const FitResult fit = fitWithin(header->width, header->height, bound);
  std::optional<std::string> jpeg = scaleAndEncode(file->bytes, *header, fit, kJpeg, quality);
  if (!jpeg) return own();
  return Thumbnail{EncodedImage{"image/jpeg", std::move(*jpeg)}, true};
}

Result<EncodedImage> makeThumbnail(const PhotoData *file, int bound, double quality) {
  auto thumbnail = makeThumbnailOf(file, bound, quality);
  if (!thumbnail) return thumbnail.error();
  return std::move(thumbnail).value().image;
}

Result<EncodedImage> makeDetectionImage(const PhotoData *file, int bound) {
  if (!file) return Error{std::string(kNotAFileMessage)};
  if (file->bytes.empty()) return Error{std::string(kEmptyReadMessage)};
  if (!isImageType(file->mediaType)) return ownImage(*file);
  initImaging();
  if (!vipsReady) return ownImage(*file);

  const std::optional<Header> header = readHeader(file->bytes);
  if (!header) return ownImage(*file);
  const FitResult fit = fitWithin(header->width, header->height, bound);
  // Pictures within the bound go out exactly as loaded, without decoding.
  if (!fit.needsScaling) return ownImage(*file);
  std::optional<std::string> jpeg =
      scaleAndEncode(file->bytes, *header, fit, kJpeg, kDetectionQuality / 100.0);
  if (!jpeg) return ownImage(*file);
  return EncodedImage{"image/jpeg", std::move(*jpeg)};
}

Result<PhotoData> resizeForExport(const PhotoData *file, int bound, double quality) {
  if (!file) return Error{std::string(kNotAFileMessage)};
  if (!isImageType(file->mediaType) || file->bytes.empty()) return *file;
  // A type we cannot write keeps the original rather than changing format.
  const Format *format = formatFor(file->mediaType);
  if (!format) return *file;
  initImaging();
  if (!vipsReady) return *file;

  const std::optional<Header> header = readHeader(file->bytes);
  if (!header) return *file;
  const FitResult fit = fitWithin(header->width, header->height, bound);
  if (!fit.needsScaling) return *file;
  std::optional<std::string> encoded = scaleAndEncode(file->bytes, *header, fit, *format, quality);
  if (!encoded) return *file;
  return PhotoData{std::move(*encoded), file->mediaType};
}

} // namespace gavelry
