/*
 * Builds the records for picked files from their paths alone: names and types come from the path
 * text and sizes from the file system, while contents are not read.
 */
#include "workflow/picked_file.h"

#include "catalog/text.h"

#include <system_error>
#include <utility>

namespace gavelry {

std::vector<PickedFile> describePickedFiles(const std::vector<std::filesystem::path> &paths) {
  std::vector<PickedFile> files;
  files.reserve(paths.size());
  for (const auto &path : paths) {
    PickedFile file;
    file.path = path;
    file.name = path.filename().string();
    // The error_code overload reports a missing file or a folder here instead of throwing, so one
    // bad path does not lose the rest.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    file.size = ec ? 0 : static_cast<std::int64_t>(size);
    file.type = mediaTypeForName(file.name);
    files.push_back(std::move(file));
  }
  return files;
}

std::string mediaTypeForName(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},   {".jpe", "image/jpeg"},
      {".jfif", "image/jpeg"}, {".png", "image/png"},     {".gif", "image/gif"},
      {".webp", "image/webp"}, {".avif", "image/avif"},   {".heic", "image/heic"},
      {".heif", "image/heif"}, {".tif", "image/tiff"},    {".tiff", "image/tiff"},
      {".bmp", "image/bmp"},   {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
  };
  const std::string lower = toLowerCase(name);
  // Only the last dot counts: "lot.png.JPG" is lowercased and looked up as ".jpg", and a name
  // without a dot has no type.
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string_view extension = std::string_view(lower).substr(dot);
  for (const auto &[suffix, type] : kTypes) {
    if (extension == suffix) return std::string(type);
  }
  return {};
}

// The name goes in unchanged, so "A.jpg" and "a.jpg" of equal size get different keys.
std::string duplicateKey(std::string_view name, std::int64_t size) {
  std::string key(name);
  key += '|';
  key += std::to_string(size);
  return key;
}

} // namespace gavelry
