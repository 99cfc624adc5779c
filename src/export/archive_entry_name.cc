/*
 * Turns a naming pattern, a lot number, a position and a photo's name into the path the photo gets
 * inside an archive. fittedEntryName() works in a fixed order: fill in the placeholders, add the
 * extension, clean the path with containedPath(), then shorten it part by part and as a whole.
 * Cleaning follows filling in because the lot number and the extension can bring separators of
 * their own.
 */
#include "export/archive_entry_name.h"

#include "catalog/text.h"

#include <algorithm>

namespace gavelry {
namespace {

constexpr std::string_view kLot = "{lot}";
constexpr std::string_view kIndex = "{index}";

// The text after the last "/" or "\\" of `path`.
std::string_view lastPart(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Joins the parts of `name` between "/" and "\" that name something.
std::string containedPath(std::string_view name) {
  // Dropped parts are skipped, not resolved: "a/../b" becomes "a/b", and a leading slash
  // disappears with its empty part.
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

// `folders` (parts joined by "/") cut to at most `room` bytes on a
// character boundary, without a part left empty, "." or "..".
std::string cutFolders(std::string_view folders, std::size_t room) {
  // Cutting can create a bad last part: "lots/..x" with room for 7 bytes becomes "lots/..", which
  // the loop takes back to "lots".
  std::string cut = cutToBytes(folders, room);
  for (;;) {
    const auto slash = cut.rfind('/');
    const std::string_view last = std::string_view(cut).substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return cut;
    cut.resize(slash == std::string::npos ? 0 : slash);
    if (cut.empty()) return cut;
  }
}

} // namespace

std::string_view archivePhotoName(const PoolImage &image) {
  if (!image.name.empty()) return image.name;
  if (!image.file.name.empty()) return image.file.name;
  return "image.jpg";
}

std::string photoExtension(std::string_view photoName) {
  const auto dot = photoName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == photoName.size()) return "jpg";
  return std::string(photoName.substr(dot + 1));
}

EntryName fittedEntryName(std::string_view pattern, std::string_view lotNumber,
                          std::size_t position, std::string_view photoName) {
  std::string base(pattern);
  // Where the lot number ends in `base`: what follows it is kept whole when
  // the file's name is too long.
  std::size_t lotEnd = 0;
  if (const auto at = base.find(kLot); at != std::string::npos) {
    base.replace(at, kLot.size(), lotNumber);
    // For "{lot}-{index}" with lot "12" and position 3, lotEnd is 2 and the tail kept later is
    // "-3.jpg" for a JPG.
    lotEnd = at + lotNumber.size();
  }
  if (const auto at = base.find(kIndex); at != std::string::npos) {
    const std::string index = std::to_string(position);
    base.replace(at, kIndex.size(), index);
    // Also the case of an index before the lot number: "{index}_12" has lotEnd 10, and position 3
    // makes it 10 - 7 + 1 = 4, the length of "3_12".
    if (at + kIndex.size() <= lotEnd) {
      lotEnd = lotEnd - kIndex.size() + index.size(); // the index went into the lot number
    } else if (at < lotEnd) {
      // The placeholder straddles the end of the lot number, so the index counts as text after it.
      lotEnd = at;
    }
  }
  const std::string whole = base + "." + photoExtension(photoName);
  std::string path = containedPath(whole);
  // Only an extension made wholly of separators and dots leaves nothing.
  if (path.empty()) return {"image.jpg", false};

  EntryName fitted;
  const std::string_view tail = lastPart(std::string_view(whole).substr(lotEnd));
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!fitted.path.empty()) fitted.path += '/';
    if (part.size() <= kMaxNameBytes) {
      fitted.path += part;
      continue;
    }
    fitted.shortened = true;
    const bool fileName = slash == std::string_view::npos;
    // The front of the name gives way, so that the extension and an index placed after the lot
    // number survive and keep a lot's photos apart.
    if (fileName && tail.size() < kMaxNameBytes && part.ends_with(tail)) {
      fitted.path += cutToBytes(part.substr(0, part.size() - tail.size()),
                                kMaxNameBytes - tail.size());
      fitted.path += tail;
    } else {
      fitted.path += cutToBytes(part, kMaxNameBytes);
    }
  }
  if (fitted.path.size() > kMaxPathBytes) {
    fitted.shortened = true;
    const auto slash = fitted.path.rfind('/');
    const std::string fileName = fitted.path.substr(slash + 1);
    // The file name stays whole and the folders give way, with 1 byte set aside for the slash. The
    // subtraction needs kMaxNameBytes to be below kMaxPathBytes.
    std::string folders = cutFolders(std::string_view(fitted.path).substr(0, slash),
                                     kMaxPathBytes - 1 - fileName.size());
    fitted.path = folders.empty() ? fileName : folders + "/" + fileName;
  }
  return fitted;
}

std::string archiveEntryName(std::string_view pattern, std::string_view lotNumber,
                             std::size_t position, std::string_view photoName) {
  return fittedEntryName(pattern, lotNumber, position, photoName).path;
}

// "a/b/c.jpg" gives "a/" and "a/b/", outer folders first; a name without a slash gives none.
std::vector<std::string> entryFolders(std::string_view entryName) {
  std::vector<std::string> folders;
  for (auto slash = entryName.find('/'); slash != std::string_view::npos;
       slash = entryName.find('/', slash + 1)) {
    folders.emplace_back(entryName.substr(0, slash + 1));
  }
  return folders;
}

} // namespace gavelry
