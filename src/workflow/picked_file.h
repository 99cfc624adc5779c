#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// A file as the chooser gave it: where it is, and its name, size and media
// type as reported when it was picked.
struct PickedFile {
  std::filesystem::path path;
  std::string name;
  std::int64_t size = 0;
  std::string type;
};

// Describes picked paths, in the same order. A file that cannot be looked at
// keeps size 0; reading it later fails and reports it.
std::vector<PickedFile> describePickedFiles(const std::vector<std::filesystem::path> &paths);

// The media type a file's extension stands for ("image/jpeg"), or empty for
// an extension no image type is known by.
std::string mediaTypeForName(std::string_view name);

// "IMG_0042.JPG|2345678": two photos with the same key are the same file.
std::string duplicateKey(std::string_view name, std::int64_t size);

} // namespace gavelry
