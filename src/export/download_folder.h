#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The user's download folder: the one the desktop names, unless that is the
// home folder itself (how xdg-user-dirs marks a folder turned off), else
// ~/Downloads.
std::filesystem::path userDownloadFolder(const std::optional<std::filesystem::path> &desktopFolder,
                                         const std::filesystem::path &home);

// Fills `temp` (an empty file that exists) with a download's content, or says
// why it could not.
using WriteContent = std::function<Status(const std::filesystem::path &temp)>;

// Saves a download into `folder`, creating it when missing, under
// `suggestedName` or, when that is taken, the first free of "stem (1).ext",
// "stem (2).ext", ...; an existing file is never replaced. The content is
// written under a hidden temporary name in the same folder and renamed when
// complete, so a failure (folder not writable, disk full) leaves nothing
// under a final name and no temporary file. Blocks: call on a worker thread.
// Returns the saved file.
Result<std::filesystem::path> saveDownload(const std::filesystem::path &folder,
                                           const std::string &suggestedName,
                                           const WriteContent &write);

// Whether `name` is the hidden temporary file of one of this program's own
// downloads (".renamed_lot_images_2026-06-09.zip.k3v9x0qa.part"), which an
// export cut off by a crash leaves behind.
bool isLeftoverDownload(std::string_view name);

// Removes such files from `folder`; returns those it removed. Blocks.
std::vector<std::filesystem::path> removeLeftoverDownloads(const std::filesystem::path &folder);

// "name.csv" for 0, "name (n).csv" for n > 0; the number goes before the last
// dot, or at the end of a name without one.
std::string numberedName(const std::string &name, int number);

// Writes all of `bytes` to `file`, replacing it; the error names the reason.
Status writeWholeFile(const std::filesystem::path &file, std::string_view bytes);

} // namespace gavelry
