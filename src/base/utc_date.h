#pragma once

#include <cstdint>
#include <string>

namespace gavelry {

// "2026-12-16": the UTC date of `millis` since 1970 (before 1970 too).
std::string utcDate(std::int64_t millis);

} // namespace gavelry
