#pragma once

#include <string_view>

namespace gavelry {

// The model's instructions as the project ships them (the text of
// data/detect-instructions.txt, built in), for the program's own calls to a
// model server; gavelry-detect reads its file, which an administrator may
// replace.
extern const std::string_view kDefaultInstructions;

} // namespace gavelry
