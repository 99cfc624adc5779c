#pragma once

#include <cstdint>
#include <string>

namespace gavelry {

// The UTC date of `millis` (since 1970) as YYYY-MM-DD.
std::string utcDateText(std::int64_t millis);

// "gavelry_export_{date}.csv" and "renamed_lot_images_{date}.zip", dated in UTC.
std::string csvFileName(std::int64_t millis);
std::string archiveFileName(std::int64_t millis);

} // namespace gavelry
