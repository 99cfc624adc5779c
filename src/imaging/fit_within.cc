/*
 * Computes, without touching pixels, the size that brings a picture's longer side down to a bound.
 */
#include "imaging/fit_within.h"

#include <cmath>

namespace gavelry {

namespace {

// Nearest whole number, halves up (500.5 -> 501).
int roundHalfUp(double value) {
  return static_cast<int>(std::floor(value + 0.5));
}

} // namespace

FitResult fitWithin(int width, int height, int bound) {
  if (width <= bound && height <= bound) return {width, height, false};
  if (width > height) {
    const double product = static_cast<double>(height) * bound;
    return {bound, roundHalfUp(product / width), true};
  }
  // Squares land here too. 1001 x 2000 at bound 1000: 500.5 rounds to 501.
  const double product = static_cast<double>(width) * bound;
  return {roundHalfUp(product / height), bound, true};
}

} // namespace gavelry
