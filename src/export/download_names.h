#pragma once

#include <cstdint>
#include <string>

namespace gavelry {

// "gavelry_export_{date}.csv" and "renamed_lot_images_{date}.zip", dated in UTC.
std::string csvFileName(std::int64_t millis);
std::string archiveFileName(std::int64_t millis);

} // namespace gavelry
