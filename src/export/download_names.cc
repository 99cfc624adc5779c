/*
 * Builds the export file names around a UTC date; isLeftoverDownload matches these shapes, so both
 * must change together.
 */
#include "export/download_names.h"

#include "base/utc_date.h"

namespace gavelry {

std::string csvFileName(std::int64_t millis) {
  return "gavelry_export_" + utcDate(millis) + ".csv";
}

std::string archiveFileName(std::int64_t millis) {
  return "renamed_lot_images_" + utcDate(millis) + ".zip";
}

} // namespace gavelry
