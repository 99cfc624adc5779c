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

// The Start Lot field's rule: the leading whole number of the text (optional
// sign, digits), 1 when there is none or it is 0, and never below 1.
double startingLotFromField(std::string_view text);

// A number as the lot-number and preference texts write it: whole numbers
// without a fraction ("25"), others in their shortest exact form ("12.5").
std::string numberText(double value);

} // namespace gavelry
