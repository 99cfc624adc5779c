#include "export/scratch_folder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

constexpr std::string_view kLockName = ".lock";
constexpr std::size_t kUniqueChars = 6; // mkdtemp's "XXXXXX"

// Named as make() names a folder: the prefix and six letters or digits.
bool scratchName(const std::string &name) {
  if (name.size() != kScratchPrefix.size() + kUniqueChars || !name.starts_with(kScratchPrefix))
    return false;
  return std::all_of(name.begin() + kScratchPrefix.size(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Holds only what an export puts there: its lock and scaled copies named by
// number. Anything else is not ours to remove.
bool holdsOnlyScaledCopies(const std::filesystem::path &folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) return false;
    const std::string name = it->path().filename().string();
    const bool numbered = !name.empty() && std::all_of(name.begin(), name.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!(numbered || name == kLockName) || !it->is_regular_file(error) || it->is_symlink(error))
      return false;
  }
  return !error;
}

// A folder left by an export that did not end, as removeAbandonedScratchFolders
// says; takes its lock for the caller when it is.
std::optional<FileLock> abandoned(const std::filesystem::path &folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  if (::time(nullptr) - info.st_mtime < kScratchQuietTime.count()) return std::nullopt;
  if (!holdsOnlyScaledCopies(folder)) return std::nullopt;
  // Made when a folder has none (an export killed before it took it).
  auto lock = FileLock::acquire(folder / kLockName);
  if (!lock) return std::nullopt;
  return std::move(lock).value();
}

} // namespace

Result<ScratchFolder> ScratchFolder::make() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) {
    return Error{"Could not make a folder for the scaled photos: no temporary folder (" +
                 error.message() + "; check TMPDIR)"};
  }
  std::string pattern = (temp / (std::string(kScratchPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    return Error{"Could not make a folder for the scaled photos: " +
                 std::generic_category().message(errno)};
  }
  auto lock = FileLock::acquire(std::filesystem::path(pattern) / kLockName);
  if (!lock) {
    std::filesystem::remove_all(pattern, error);
    return Error{"Could not make a folder for the scaled photos: " + lock.error().message};
  }
  return ScratchFolder(pattern, std::move(lock).value());
}

ScratchFolder::ScratchFolder(std::filesystem::path path, FileLock lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

ScratchFolder::ScratchFolder(ScratchFolder &&other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, std::nullopt)) {}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Removed while still held, so no other export takes it for abandoned.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::size_t removeAbandonedScratchFolders(const std::filesystem::path &temp) {
  std::error_code error;
  std::vector<std::filesystem::path> named;
  for (std::filesystem::directory_iterator it(temp, error), end; !error && it != end;
       it.increment(error)) {
    if (scratchName(it->path().filename().string())) named.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto &folder : named) {
    const std::optional<FileLock> lock = abandoned(folder);
    if (!lock) continue;
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    if (!failed) ++removed;
  }
  return removed;
}

} // namespace gavelry
