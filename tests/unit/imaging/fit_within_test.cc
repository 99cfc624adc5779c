/*
 * Runs fitWithin over a table of sizes and bounds and compares the fitted width, height and
 * scaling flag. The rows cover both orientations, squares, sizes at or just over the bound, and
 * rounding.
 */
#include "imaging/fit_within.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

struct FitCase {
  int width, height, bound;
  int fittedWidth, fittedHeight;
  bool needsScaling;
  friend void PrintTo(const FitCase &c, std::ostream *out) {
    *out << c.width << "x" << c.height << "@" << c.bound;
  }
};

class FitWithinTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWithinTest, FitsTheLongerSide) {
  const FitCase &c = GetParam();
  const FitResult fit = fitWithin(c.width, c.height, c.bound);
  EXPECT_EQ(fit.width, c.fittedWidth);
  EXPECT_EQ(fit.height, c.fittedHeight);
  EXPECT_EQ(fit.needsScaling, c.needsScaling);
}

// The longer side becomes the bound and the other is scaled by the same ratio and rounded:
// 1201x800 at 1200 gives 800 * 1200 / 1201 = 799.3, so 799. A size already within the bound comes
// back unscaled, and 10000x1 at 240 gives 0.024, so a height of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FitWithinTest,
    ::testing::Values(
        FitCase{4000, 3000, 240, 240, 180, true}, FitCase{4000, 3000, 1200, 1200, 900, true},
        FitCase{4000, 3000, 1920, 1920, 1440, true}, FitCase{3000, 4000, 1200, 900, 1200, true},
        FitCase{1200, 800, 1200, 1200, 800, false}, FitCase{1200, 800, 240, 240, 160, true},
        FitCase{1201, 800, 1200, 1200, 799, true}, FitCase{1921, 1080, 1920, 1920, 1079, true},
        FitCase{2400, 1001, 1200, 1200, 501, true}, // 500.5
        FitCase{480, 241, 240, 240, 121, true},     // 120.5
        FitCase{5000, 5000, 1200, 1200, 1200, true}, FitCase{200, 100, 240, 200, 100, false},
        FitCase{200, 100, 1200, 200, 100, false}, FitCase{200, 100, 1920, 200, 100, false},
        FitCase{240, 240, 240, 240, 240, false}, FitCase{241, 241, 240, 240, 240, true},
        FitCase{10000, 1, 240, 240, 0, true}));

} // namespace
} // namespace gavelry
