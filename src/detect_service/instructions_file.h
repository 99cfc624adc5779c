#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace gavelry {

// The file name of the model's instructions, installed with the program.
inline constexpr const char *kInstructionsFileName = "detect-instructions.txt";

// Where the instructions are looked for when no file is named: beside the
// executable (a build folder), then the share/gavelry folder of the
// installation the executable is in, then the one it was built for.
std::vector<std::string> defaultInstructionsPaths(const std::string &executable,
                                                  const std::string &installedDataDir);

// The first of `paths` that exists, read whole; an Error naming them all
// when none does, or the one that cannot be read or is empty.
Result<std::string> readInstructions(const std::vector<std::string> &paths);

} // namespace gavelry
