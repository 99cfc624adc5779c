/*
 * Sends each line to standard error as given and to a file with a UTC stamp, both under one mutex.
 * The file's size is counted in written_ instead of being asked for at each write. A line that
 * would pass the cap first moves the file away and starts a new one.
 */
#include "base/file_logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

namespace gavelry {

FileLogger::FileLogger(std::filesystem::path file, std::uintmax_t maxBytes)
    : path_(std::move(file)), maxBytes_(maxBytes) {
  MutexLock lock(mutex_);
  openLocked();
}

void FileLogger::openLocked() {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  out_.open(path_, std::ios::app | std::ios::binary);
  const auto size = std::filesystem::file_size(path_, ec);
  // The file is opened for appending, so the count starts at what earlier runs left in it.
  written_ = ec ? 0 : size;
}

void FileLogger::write(std::string_view line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  std::string text = stamp;
  text.append(line);
  text.push_back('\n');

  MutexLock lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  if (!out_.is_open()) return;
  // With a cap of 100 and 90 written, a 10-byte text still fits; an 11-byte one rotates.
  if (written_ + text.size() > maxBytes_) {
    out_.close();
    std::error_code ec;
    std::filesystem::rename(path_, path_.string() + ".1", ec);
    openLocked();
    if (!out_.is_open()) return;
  }
  out_ << text;
  out_.flush();
  written_ += text.size();
}

} // namespace gavelry
