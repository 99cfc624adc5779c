#pragma once

#include "base/logger.h"
#include "base/mutex.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace gavelry {

// Writes each line to standard error and, with the time, to a file; when the file passes
// `maxBytes` it is moved to "<name>.1" (replacing the older one) and a new
// file is started, so the log never takes more than about twice the cap.
// A file that cannot be opened leaves standard error as the only output.
class FileLogger final : public Logger {
public:
  FileLogger(std::filesystem::path file, std::uintmax_t maxBytes);
  FileLogger(const FileLogger &) = delete;
  FileLogger &operator=(const FileLogger &) = delete;

  void write(std::string_view line) override;

private:
  void openLocked() REQUIRES(mutex_);

  Mutex mutex_;
  const std::filesystem::path path_;
  const std::uintmax_t maxBytes_;
  std::ofstream out_ GUARDED_BY(mutex_);
  std::uintmax_t written_ GUARDED_BY(mutex_) = 0;
};

} // namespace gavelry
