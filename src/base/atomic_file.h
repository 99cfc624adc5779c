#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace gavelry {

// Replaces `file` with `bytes` so a reader, or a crash, sees the old whole
// file or the new whole file: written to a temporary file beside it, synced,
// then renamed over it (GLib's g_file_set_contents_full, consistent and
// durable). A new file gets `mode`, less the umask. The Error's message is
// the system's reason alone, for the caller to place.
Status replaceFileContents(const std::filesystem::path &file, std::string_view bytes, int mode);

} // namespace gavelry
