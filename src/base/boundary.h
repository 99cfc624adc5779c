#pragma once

#include "base/logger.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace gavelry {

// Where C code calls back into ours (GLib and WebKit callbacks, the top of a
// thread) or a failure must stay an error value (a photo's read for the
// archive), an exception must not go further: unwinding
// through C frames, or out of a thread, ends the program. These catch what
// escapes, write it to `log` (standard error when there is none) with what
// was being done, and carry on with a fallback.

// "Unexpected error while {doing}: {what}".
std::string uncaughtText(std::string_view doing, const std::exception_ptr &error) noexcept;

// Writes uncaughtText to `log`, or to standard error without one.
void reportUncaught(Logger *log, std::string_view doing, const std::exception_ptr &error) noexcept;

// Runs `work`; one that throws is reported and `fallback` returned instead.
template <typename Work, typename T>
T atBoundary(Logger *log, std::string_view doing, T fallback, Work &&work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    reportUncaught(log, doing, std::current_exception());
    return fallback;
  }
}

// As above, for work that returns nothing.
template <typename Work>
void atBoundary(Logger *log, std::string_view doing, Work &&work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    reportUncaught(log, doing, std::current_exception());
  }
}

} // namespace gavelry
