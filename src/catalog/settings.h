#pragma once

#include "catalog/preference_store.h"
#include "catalog/records.h"

#include <string>
#include <string_view>

namespace gavelry {

// Reads the four preferences by their reading rules (defaults for what is
// absent or unusable).
AppSettings loadSettings(const PreferenceStore &store);

// Writes all four keys.
void saveSettings(PreferenceStore &store, const AppSettings &settings);

// The largest whole number the page shows exactly (2^53 - 1); a Start Lot
// beyond it would come back rounded.
inline constexpr double kLargestExactWhole = 9007199254740991.0;

// The Start Lot field's rule: the leading whole number of the text (optional
// sign, digits), 1 when there is none or it is 0, never below 1 and never
// above kLargestExactWhole.
double startingLotFromField(std::string_view text);

// A number as the lot-number and preference texts write it: whole numbers
// without a fraction ("25"), others in their shortest exact form ("12.5").
std::string numberText(double value);

} // namespace gavelry
