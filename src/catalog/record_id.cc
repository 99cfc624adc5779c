#include "catalog/record_id.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gavelry {
namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kRadix = 36;

double uniformFraction(std::mt19937_64 &random) {
  // 53 random bits give every double of the form k / 2^53 in [0, 1).
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

} // namespace

std::string base36FractionDigits(double fraction, std::size_t maxDigits) {
  // Shortest digit string that still identifies the double: stop once the
  // remaining fraction is within half the gap to the next double, rounding
  // the last digit up where that is closer.
  std::string digits;
  double delta = 0.5 * (std::nextafter(fraction, 1.0) - fraction);
  delta = std::max(std::nextafter(0.0, 1.0), delta);
  if (fraction >= delta) {
    do {
      fraction *= kRadix;
      delta *= kRadix;
      const int digit = static_cast<int>(fraction);
      digits.push_back(kDigits[digit]);
      fraction -= digit;
      if ((fraction > 0.5 || (fraction == 0.5 && (digit & 1))) && fraction + delta > 1) {
        // Round up, carrying through digits that overflow.
        while (!digits.empty()) {
          const char last = digits.back();
          digits.pop_back();
          const int value = last > '9' ? last - 'a' + 10 : last - '0';
          if (value + 1 < kRadix) {
            digits.push_back(kDigits[value + 1]);
            break;
          }
        }
        break;
      }
    } while (fraction >= delta);
  }
  if (digits.size() > maxDigits) digits.resize(maxDigits);
  return digits;
}

std::string newRecordId(std::int64_t epochMillis, std::mt19937_64 &random) {
  std::string id = std::to_string(epochMillis);
  id += '-';
  id += base36FractionDigits(uniformFraction(random), 9);
  id += '-';
  id += base36FractionDigits(uniformFraction(random), 9);
  return id;
}

RecordIdSource::RecordIdSource() : random_(std::random_device{}()) {}

} // namespace gavelry
