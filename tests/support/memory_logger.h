/*
 * Collects log lines in memory in the order written, under a mutex so threads can share it.
 */
#pragma once

#include "base/logger.h"
#include "base/mutex.h"

#include <string>
#include <vector>

namespace gavelry {

class MemoryLogger final : public Logger {
public:
  void write(std::string_view line) override {
    MutexLock lock(mutex_);
    lines_.emplace_back(line);
  }
  // Returns a copy, which later writes do not change.
  std::vector<std::string> lines() {
    MutexLock lock(mutex_);
    return lines_;
  }

private:
  Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

} // namespace gavelry
