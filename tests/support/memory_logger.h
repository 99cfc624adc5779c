#pragma once

#include "base/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace gavelry {

class MemoryLogger final : public Logger {
public:
  void write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

} // namespace gavelry
