#include "export/download_names.h"

#include <chrono>
#include <cstdio>

namespace gavelry {

std::string utcDateText(std::int64_t millis) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(millis)));
  const year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string csvFileName(std::int64_t millis) {
  return "gavelry_export_" + utcDateText(millis) + ".csv";
}

std::string archiveFileName(std::int64_t millis) {
  return "renamed_lot_images_" + utcDateText(millis) + ".zip";
}

} // namespace gavelry
