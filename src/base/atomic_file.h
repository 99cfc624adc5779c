#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace gavelry {

// Replaces `file` with `bytes` so a reader, or a crash, sees the old whole
// file or the new whole file: written to a temporary file beside it, synced,
// then renamed over it (GLib's g_file_set_contents_full, consistent and
// durable). A new file gets `mode`, less the umask. The Error's message is
// the system's reason alone, for the caller to place.
Status replaceFileContents(const std::filesystem::path &file, std::string_view bytes, int mode);

// The same for a file that another library writes at a path (SQLite):
// `write` makes "<file>.tmp" whole (and synced, where its writer does not),
// then it is renamed over `file`. A stale temporary is removed first, and
// the temporary on any failure; a failed rename is told by `renameFailed`.
Status
replaceFileThrough(const std::filesystem::path &file,
                   const std::function<Status(const std::filesystem::path &temporary)> &write,
                   const std::function<Error(const std::error_code &)> &renameFailed);

} // namespace gavelry
