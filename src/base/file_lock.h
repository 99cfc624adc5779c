#pragma once

#include "base/result.h"

#include <filesystem>

namespace gavelry {

// An exclusive advisory lock (flock) on a file, held while this object
// lives: one program at a time per batch. The kernel lets go of it when the
// process ends in any way, so a crash never leaves it stuck.
class FileLock {
public:
  // Takes the lock on `file` (created if missing) without waiting. The error
  // says whether another process holds it (kind kLockHeld) or why the file
  // could not be used.
  static Result<FileLock> acquire(const std::filesystem::path &file);

  FileLock(FileLock &&other) noexcept;
  FileLock &operator=(FileLock &&other) noexcept;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock();

private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

} // namespace gavelry
