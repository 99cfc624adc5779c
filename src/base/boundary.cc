/*
 * Puts a caught exception into words and reports it to the log, or to standard error when there is
 * no log or writing to it throws. Both functions are noexcept, so nothing thrown while reporting
 * gets out.
 */
#include "base/boundary.h"

#include <cstdio>

namespace gavelry {

std::string uncaughtText(std::string_view doing, const std::exception_ptr &error) noexcept {
  try {
    std::string text = "Unexpected error while ";
    text += doing;
    text += ": ";
    try {
      // Rethrowing gives access to the exception behind the pointer, which must not be null.
      std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
      text += thrown.what();
    } catch (...) {
      text += "an exception that is not a std::exception";
    }
    return text;
  } catch (...) {
    return {}; // no memory even for the text
  }
}

void reportUncaught(Logger *log, std::string_view doing, const std::exception_ptr &error) noexcept {
  const std::string text = uncaughtText(doing, error);
  try {
    if (log) {
      log->write(text);
      return;
    }
  } catch (...) {
    // The log itself failed: standard error below.
  }
  std::fprintf(stderr, "Gavelry: %s\n", text.c_str());
}

} // namespace gavelry
