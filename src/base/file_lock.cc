/*
 * Takes a non-blocking exclusive flock on a file, with the open descriptor as the sign of
 * ownership: a move hands it over and leaves -1 behind, and the destructor closes whatever is 0 or
 * more.
 */
#include "base/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace gavelry {

Result<FileLock> FileLock::acquire(const std::filesystem::path &file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Error{"Cannot open " + file.string() + ": " + std::generic_category().message(errno)};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close(), which may change errno and so hide whether the lock was merely held
    // elsewhere.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return Error{file.string() + " is held by another program", ErrorKind::kLockHeld};
    return Error{"Cannot lock " + file.string() + ": " + std::generic_category().message(error)};
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_); // closing the last descriptor lets go of the lock
}

} // namespace gavelry
