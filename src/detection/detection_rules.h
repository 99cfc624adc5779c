#pragma once

#include "catalog/records.h"

#include <string>
#include <vector>

namespace gavelry {

// Titles that a batch saved by older versions may carry after a failed run;
// a lot with one is due for detection again.
inline constexpr const char *kErrorMarkerTitle = "Error generating title";
inline constexpr const char *kMissingKeyMarkerTitle = "Missing API Key";

// Whether the lot is due for detection: a draft, a failed run, or a marker title.
bool needsDetection(const Lot &lot);

// How the "run all" button of the lots panel shows for the batch's lots.
struct RunAllButton {
  bool shown = false;    // some lot needs detection
  bool disabled = false; // some lot is generating
  std::string label;
  friend bool operator==(const RunAllButton &, const RunAllButton &) = default;
};

RunAllButton runAllButton(const std::vector<Lot> &lots);

} // namespace gavelry
