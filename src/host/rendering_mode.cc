/*
 * Picks the drawing mode from an exact override string first, and otherwise from the file names in
 * the device directory.
 */
#include "host/rendering_mode.h"

#include <string_view>
#include <system_error>

namespace gavelry {

RenderingMode chooseRenderingMode(const char *override, const std::filesystem::path &driDir) {
  if (override != nullptr) {
    const std::string_view choice(override);
    if (choice == "composited") return RenderingMode::Composited;
    if (choice == "software") return RenderingMode::Software;
  }
  // A missing or unreadable directory sets `error` instead of throwing, so the loop ends and the
  // answer is Software.
  std::error_code error;
  for (std::filesystem::directory_iterator it(driDir, error), end; !error && it != end;
       it.increment(error)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) {
      return RenderingMode::Composited;
    }
  }
  return RenderingMode::Software;
}

} // namespace gavelry
