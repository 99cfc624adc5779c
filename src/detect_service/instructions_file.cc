/*
 * Lists candidate paths for the instructions text and loads the first regular file from such a
 * list. The functions share no state: the caller hands one's list to the other, or a list of its
 * own.
 */
#include "detect_service/instructions_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace gavelry {

std::vector<std::string> defaultInstructionsPaths(const std::string &executable,
                                                  const std::string &installedDataDir) {
  // For "/opt/x/bin/prog" this is "/opt/x/bin", so the second candidate lies under
  // "/opt/x/share/gavelry".
  const std::filesystem::path dir = std::filesystem::path(executable).parent_path();
  return {(dir / kInstructionsFileName).string(),
          (dir.parent_path() / "share" / "gavelry" / kInstructionsFileName).string(),
          (std::filesystem::path(installedDataDir) / "gavelry" / kInstructionsFileName).string()};
}

Result<std::string> readInstructions(const std::vector<std::string> &paths) {
  std::string tried;
  for (const auto &path : paths) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file || text.str().find_first_not_of(" \t\r\n") == std::string::npos) {
      // Ends the search: later paths are not tried in place of a bad file.
      return Error{"The instructions file " + path + " cannot be read or is empty"};
    }
    return text.str();
  }
  return Error{"No instructions file: looked for " + tried + " (name one with --instructions)"};
}

} // namespace gavelry
