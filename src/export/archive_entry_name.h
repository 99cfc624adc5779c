#pragma once

#include "catalog/records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The name a photo goes by in the archive's messages: its own name, else its
// file's name, else "image.jpg". Valid as long as `image`.
std::string_view archivePhotoName(const PoolImage &image);

// The text after the last dot of `photoName`, case kept; "jpg" when there is
// no dot or nothing after it.
std::string photoExtension(std::string_view photoName);

// File systems take at most this many bytes in one file or folder name.
inline constexpr std::size_t kMaxNameBytes = 255;
// Nor may a whole path be longer than 4096 bytes, the folder it is unpacked
// into included (unzip, bsdtar and Python refuse such an entry): an entry's
// path stays within this, which leaves the rest to that folder.
inline constexpr std::size_t kMaxPathBytes = 1024;

struct EntryName {
  std::string path;
  bool shortened = false; // a part was cut to kMaxNameBytes, or the folders to kMaxPathBytes
};

// The entry of the photo at 1-based `position` in its lot: the pattern's first
// "{lot}" replaced by the lot number as stored, then the first "{index}" of
// that by the position, then a dot and the extension. A lot number may make
// folders, but never a path out of the folder the archive is unpacked into:
// the name is split at "/" and "\", empty, "." and ".." parts are dropped and
// the rest joined by "/". A part longer than kMaxNameBytes is cut on a
// character boundary; in the file's own name the lot number gives way, so
// the position and the extension stay. A path longer than kMaxPathBytes
// keeps its file's name and loses the end of its folders.
EntryName fittedEntryName(std::string_view pattern, std::string_view lotNumber,
                          std::size_t position, std::string_view photoName);

// fittedEntryName's path.
std::string archiveEntryName(std::string_view pattern, std::string_view lotNumber,
                             std::size_t position, std::string_view photoName);

// The folder entries that hold `entryName` (as archiveEntryName gives it),
// outer first, each ending in "/": "a/", "a/b/" for "a/b/1-1.jpg".
std::vector<std::string> entryFolders(std::string_view entryName);

} // namespace gavelry
