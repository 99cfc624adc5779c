#pragma once

#include <string>
#include <string_view>

namespace gavelry {

// Unicode lower case of UTF-8 text (invalid sequences are kept as they are).
std::string toLowerCase(std::string_view text);

} // namespace gavelry
