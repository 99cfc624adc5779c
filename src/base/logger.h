#pragma once

#include <string_view>

namespace gavelry {

// Diagnostic log for failures the user cannot act on ("Autosave failed: ...").
// Lines carry a fixed prefix chosen by the caller; the logger adds the time.
class Logger {
public:
  virtual ~Logger() = default;
  // Safe to call from any thread.
  virtual void write(std::string_view line) = 0;
};

} // namespace gavelry
