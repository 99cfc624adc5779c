#pragma once

#include <cstddef>

namespace gavelry {

// The most a lot's title may hold, in UTF-16 code units: what the card's
// field lets be typed and what detection's answers are cut to.
inline constexpr std::size_t kTitleMaxUtf16Units = 50;

} // namespace gavelry
