/*
 * Checks the shape and uniqueness of record ids, and the base 36 digits of fractions. An id is a
 * millisecond time and two digit runs, joined by dashes. The shape test uses a fixed seed so that
 * its count of full-length runs is repeatable.
 */
#include "catalog/record_id.h"

#include <gtest/gtest.h>

#include <set>

namespace gavelry {
namespace {

// An empty run passes too, since a fraction of zero has no digits.
bool isBase36Run(std::string_view run) {
  return run.size() <= 9 &&
         run.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

TEST(RecordId, HasTimeAndTwoBase36Runs) {
  std::mt19937_64 random(42);
  std::size_t longRuns = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = newRecordId(1765843200123, random);
    ASSERT_TRUE(id.starts_with("1765843200123-")) << id;
    // Skips 14 characters: the 13-digit time and its dash.
    const std::string_view runs = std::string_view(id).substr(14);
    const auto dash = runs.find('-');
    ASSERT_NE(dash, std::string_view::npos) << id;
    ASSERT_TRUE(isBase36Run(runs.substr(0, dash))) << id;
    ASSERT_TRUE(isBase36Run(runs.substr(dash + 1))) << id;
    // The longest id is 13 + 1 + 9 + 1 + 9 = 33 characters.
    ASSERT_LE(id.size(), 33u);
    // Adds one when both runs are full: 9 + 1 + 9 = 19.
    longRuns += runs.size() == 19;
  }
  EXPECT_GT(longRuns, 1900u) << "runs are nine digits except in rare cases";
}

TEST(RecordId, IdsMadeInOneMillisecondShareTheTimeAndDiffer) {
  RecordIdSource source;
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = source.next(1765843200123);
    EXPECT_EQ(id.substr(0, 14), "1765843200123-");
    EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
}

TEST(RecordId, FractionDigitsInBase36) {
  struct Case {
    double fraction;
    std::string digits;
  };
  // Expected digits are what a JavaScript engine prints for x.toString(36).
  const Case cases[] = {
      {0.0, ""},                          // zero has no digits
      {0.5, "i"},                         // 18/36
      {0.25, "9"},                        // 9/36
      {0.1, "3llllllll"},                 // "3lllllllllm" cut to nine digits
      {0.123456789, "4fzzzxjyl"},         // "4fzzzxjylrx"
      {0.02854938271604938, "10zzzzzzz"}, // "10zzzzzzzzzn"
  };
  // Each digit is the whole part after multiplying by 36: 0.1 gives 3.6, so 3, then 0.6 gives
  // 21.6, so l, repeating. Digits past the ninth are dropped, not rounded; rounding would carry
  // the last case up to "11".
  for (const auto &c : cases) {
    EXPECT_EQ(base36FractionDigits(c.fraction, 9), c.digits) << c.fraction;
  }
}

} // namespace
} // namespace gavelry
