#pragma once

#include "base/encoded_image.h"
#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace gavelry {

// A photo's file as the batch holds it: its whole bytes and its media type
// ("image/jpeg"; may be empty).
struct PhotoData {
  std::string bytes;
  std::string mediaType;
  friend bool operator==(const PhotoData &, const PhotoData &) = default;
};

// A file's own image is its unchanged bytes under its own media type, or
// "application/octet-stream" when it has none. The failures below are the
// only ones the scalers report; every other problem falls back to the file's
// own image or to the input file.
inline constexpr std::string_view kNotAFileMessage = "The photo has no file";
inline constexpr std::string_view kEmptyReadMessage = "The photo's file is empty";
// For callers that read a photo for its thumbnail and cannot.
inline constexpr std::string_view kThumbnailReadFailedMessage = "Failed to read file for thumbnail";

// Starts libvips once for the process and narrows it to the picture formats
// a browser decodes (JPEG, PNG, GIF, WebP, HEIF/AVIF, TIFF): every other
// loader, and any loader libvips marks untrusted, is blocked, so a PDF or an
// SVG counts as "not decodable". Also keeps the operation cache empty and runs
// each image on one thread (set VIPS_CONCURRENCY to override), since
// throughput comes from scaling several photos at once on the worker pool.
// Thread-safe and idempotent; the scalers call it themselves.
void initImaging();

// The whole content of `file`. The error names the file and the system's
// reason.
Result<std::string> readWholeFile(const std::filesystem::path &file);

// The scalers below are synchronous and blocking: call them on worker
// threads. They are thread-safe and keep no state between calls. `file` may
// be null (a photo record without a file), which is the one failure they all
// share. Outputs are upright (EXIF orientation applied, and the bound applies
// to the upright size), in sRGB, without metadata, of exactly the size
// fitWithin gives (a side that would round to 0 is drawn 1 pixel wide).

// The preview kept with every photo: a JPEG at `quality` (0..1) whose longer
// side is at most `bound`. Every decodable picture is re-encoded, also one
// that fits; an undecodable one gives the file's own image, and an empty
// file gives an empty image.
Result<EncodedImage> makeThumbnail(const PhotoData *file, int bound = 240, double quality = 0.6);

// makeThumbnail's image, and whether it was drawn from the file: false when
// the file did not decode and the image is the file's own (or empty).
struct Thumbnail {
  EncodedImage image;
  bool isPicture = false;
};
Result<Thumbnail> makeThumbnailOf(const PhotoData *file, int bound = 240, double quality = 0.6);

// The picture sent for detection: a JPEG at quality 0.85 when the picture is
// larger than `bound`; otherwise, and when the type is not image/* or the
// picture does not decode, the file's own image (only its header is read).
// Fails on an empty file with kEmptyReadMessage.
Result<EncodedImage> makeDetectionImage(const PhotoData *file, int bound = 1200);

// The archive copy: a picture larger than `bound`, re-encoded in its own
// media type (JPEG, PNG, WebP, GIF, TIFF, HEIF, AVIF) at `quality` where the
// format is lossy. In every other case (not image/*, empty, undecodable,
// fits, a type we cannot write, encoder failure) the input itself.
Result<PhotoData> resizeForExport(const PhotoData *file, int bound = 1920, double quality = 0.85);

} // namespace gavelry
