#include "export/archive_entry_name.h"

#include <algorithm>

namespace gavelry {
namespace {

void replaceFirst(std::string &text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// Joins the parts of `name` between "/" and "\" that name something.
std::string containedPath(std::string_view name) {
  std::string path;
  while (!name.empty()) {
    const auto end = std::min(name.find_first_of("/\\"), name.size());
    const std::string_view part = name.substr(0, end);
    name.remove_prefix(std::min(end + 1, name.size()));
    if (part.empty() || part == "." || part == "..") continue;
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

} // namespace

std::string archivePhotoName(const PoolImage &image) {
  if (!image.name.empty()) return image.name;
  if (!image.file.name.empty()) return image.file.name;
  return "image.jpg";
}

std::string photoExtension(std::string_view photoName) {
  const auto dot = photoName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == photoName.size()) return "jpg";
  return std::string(photoName.substr(dot + 1));
}

std::string archiveEntryName(std::string_view pattern, std::string_view lotNumber,
                             std::size_t position, std::string_view photoName) {
  std::string base(pattern);
  replaceFirst(base, "{lot}", lotNumber);
  replaceFirst(base, "{index}", std::to_string(position));
  std::string name = containedPath(base + "." + photoExtension(photoName));
  // Only an extension made wholly of separators and dots leaves nothing.
  return name.empty() ? "image.jpg" : name;
}

std::vector<std::string> entryFolders(std::string_view entryName) {
  std::vector<std::string> folders;
  for (auto slash = entryName.find('/'); slash != std::string_view::npos;
       slash = entryName.find('/', slash + 1)) {
    folders.emplace_back(entryName.substr(0, slash + 1));
  }
  return folders;
}

} // namespace gavelry
