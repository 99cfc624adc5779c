/*
 * Formats a time in milliseconds as its UTC calendar day.
 */
#include "base/utc_date.h"

#include <chrono>
#include <cstdio>

namespace gavelry {

std::string utcDate(std::int64_t millis) {
  using namespace std::chrono;
  // floor rounds toward the past, so -1 falls on 1969-12-31, where rounding toward zero would give
  // 1970-01-01.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(millis)));
  const year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

} // namespace gavelry
