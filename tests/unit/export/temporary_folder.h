#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace gavelry {

// TMPDIR pointed at `path` (made if missing) while this lives, as before
// after it.
class TemporaryFolder {
public:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    if (const char *before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  ~TemporaryFolder() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
  std::optional<std::string> before_;
};

} // namespace gavelry
