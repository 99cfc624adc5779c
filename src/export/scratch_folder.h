#pragma once

#include "base/file_lock.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace gavelry {

inline constexpr std::string_view kScratchPrefix = "gavelry-export-";

// A private folder under the temporary folder for an optimised export's
// scaled copies, removed with everything in it. It holds a lock on a file of
// its own while it lives, which the kernel lets go of however the process
// ends: a folder nobody holds was left by an export that was killed.
class ScratchFolder {
public:
  // A folder "gavelry-export-XXXXXX" in the temporary folder ($TMPDIR).
  static Result<ScratchFolder> make();

  ScratchFolder(ScratchFolder &&other) noexcept;
  ScratchFolder &operator=(ScratchFolder &&) = delete;
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  ~ScratchFolder();

  const std::filesystem::path &path() const { return path_; }

private:
  ScratchFolder(std::filesystem::path path, FileLock lock);
  std::filesystem::path path_;
  std::optional<FileLock> lock_;
};

// A folder changed this recently may be a live export's that has not taken
// its lock yet, or one of a version that took none: it is left alone.
inline constexpr std::chrono::seconds kScratchQuietTime{60};

// Removes the scratch folders under `temp` that exports killed before their
// end left behind: named as make() names them ("gavelry-export-" and six
// letters or digits), folders (not links) of this user holding nothing but a
// lock and scaled copies, unchanged for kScratchQuietTime, whose lock no
// process holds. Returns how many it removed; never fails (what it cannot
// remove stays).
std::size_t removeAbandonedScratchFolders(const std::filesystem::path &temp);

} // namespace gavelry
