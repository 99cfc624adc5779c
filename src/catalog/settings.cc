/*
 * Loads and saves the preferences as text and converts the Start Lot between text and number.
 * loadSettings() starts from the AppSettings defaults and replaces a field only when the stored
 * value is usable, while saveSettings() writes all four keys. numberText() gives the stored form
 * of the number, and startingLotFromField() applies the stricter rule for typed text.
 */
#include "catalog/settings.h"

#include "catalog/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace gavelry {
namespace {

constexpr const char *kNamingPattern = "namingPattern";
constexpr const char *kStartingLot = "startingLot";
constexpr const char *kSellerCode = "sellerCode";
constexpr const char *kOptimizeExport = "optimizeExport";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

AppSettings loadSettings(const PreferenceStore &store) {
  AppSettings settings;
  if (auto pattern = store.get(kNamingPattern); pattern && !pattern->empty()) {
    settings.namingPattern = *pattern;
  }
  if (auto stored = store.get(kStartingLot)) {
    const auto number = numberFromText(*stored);
    // Zero leaves the default of 1 in place. Negative and fractional numbers pass, limited only in
    // size.
    if (number && *number != 0)
      settings.startingLot = std::clamp(*number, -kLargestExactWhole, kLargestExactWhole);
  }
  if (auto code = store.get(kSellerCode)) settings.sellerCode = *code;
  // An absent value, or any text other than exactly "true", reads as false.
  settings.optimizeExport = store.get(kOptimizeExport) == "true";
  return settings;
}

void saveSettings(PreferenceStore &store, const AppSettings &settings) {
  store.set(kNamingPattern, settings.namingPattern);
  store.set(kStartingLot, numberText(settings.startingLot));
  store.set(kSellerCode, settings.sellerCode);
  store.set(kOptimizeExport, settings.optimizeExport ? "true" : "false");
}

double startingLotFromField(std::string_view text) {
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // When the rest is all digits the search gives npos, which min turns into the length. So "
  // +12abc" gives 12, while "abc" and "-5" give 1.
  const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
  if (digits == 0) return 1;
  double value = 0;
  std::from_chars(text.data(), text.data() + digits, value);
  if (negative || value == 0) return 1;
  return std::clamp(std::floor(value), 1.0, kLargestExactWhole);
}

std::string numberText(double value) {
  // Below 1e21 a whole number has at most 21 digits and a sign, which fits the buffer.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e21) {
    char whole[32];
    const auto [end, error] =
        std::to_chars(whole, whole + sizeof whole, value, std::chars_format::fixed);
    if (error == std::errc()) return std::string(whole, end);
  }
  char shortest[64];
  const auto [end, error] = std::to_chars(shortest, shortest + sizeof shortest, value);
  return error == std::errc() ? std::string(shortest, end) : "0";
}

} // namespace gavelry
