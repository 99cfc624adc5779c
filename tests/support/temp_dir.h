/*
 * Gives a test its own randomly named folder, which lives exactly as long as the object.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace gavelry {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("gavelry-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  // A copy would remove the same folder a second time, perhaps while the other is still using it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace gavelry
