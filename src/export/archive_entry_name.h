#pragma once

#include "catalog/records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The name a photo goes by in the archive's messages: its own name, else its
// file's name, else "image.jpg".
std::string archivePhotoName(const PoolImage &image);

// The text after the last dot of `photoName`, case kept; "jpg" when there is
// no dot or nothing after it.
std::string photoExtension(std::string_view photoName);

// The entry of the photo at 1-based `position` in its lot: the pattern's first
// "{lot}" replaced by the lot number as stored, then the first "{index}" of
// that by the position, then a dot and the extension. A lot number may make
// folders, but never a path out of the folder the archive is unpacked into:
// the name is split at "/" and "\", empty, "." and ".." parts are dropped and
// the rest joined by "/".
std::string archiveEntryName(std::string_view pattern, std::string_view lotNumber,
                             std::size_t position, std::string_view photoName);

// The folder entries that hold `entryName` (as archiveEntryName gives it),
// outer first, each ending in "/": "a/", "a/b/" for "a/b/1-1.jpg".
std::vector<std::string> entryFolders(std::string_view entryName);

} // namespace gavelry
