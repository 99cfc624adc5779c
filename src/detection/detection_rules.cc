/*
 * Decides which lots are due for detection and, from the same rule, whether the "run all" button
 * shows.
 */
#include "detection/detection_rules.h"

#include <algorithm>

namespace gavelry {

bool needsDetection(const Lot &lot) {
  return lot.status == LotStatus::Draft || lot.status == LotStatus::Error ||
         lot.title == kErrorMarkerTitle || lot.title == kMissingKeyMarkerTitle;
}

RunAllButton runAllButton(const std::vector<Lot> &lots) {
  const auto any = [&lots](auto predicate) {
    return std::any_of(lots.begin(), lots.end(), predicate);
  };
  const bool generating = any([](const Lot &lot) { return lot.status == LotStatus::Generating; });
  // "Missing API Key" makes a lot due but is not a failure of ours to retry.
  const bool failed = any([](const Lot &lot) {
    return lot.status == LotStatus::Error || lot.title == kErrorMarkerTitle;
  });
  RunAllButton button;
  button.shown = any([](const Lot &lot) { return needsDetection(lot); });
  button.disabled = generating;
  // Generating wins over failed: with one lot generating and one in error, the button is shown,
  // disabled and reads "Generating...". If the only lot is generating under an ordinary title,
  // nothing is due and the button is hidden.
  button.label = generating ? "Generating..."
                 : failed   ? "Retry Errors & Run Drafts"
                            : "Run Image Detection on All Drafts";
  return button;
}

} // namespace gavelry
