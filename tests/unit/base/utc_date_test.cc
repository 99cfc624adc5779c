#include "base/utc_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace gavelry {
namespace {

TEST(UtcDate, DatesAreUtc) {
  struct Case {
    std::int64_t millis;
    std::string date;
  };
  const Case cases[] = {
      {0, "1970-01-01"},
      // 2024-03-09 23:30 in New York is already the 10th in UTC.
      {1710045000000, "2024-03-10"},
      {1709251199999, "2024-02-29"},
      {1709251200000, "2024-03-01"},
      {-1, "1969-12-31"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utcDate(c.millis), c.date) << c.millis;
}

} // namespace
} // namespace gavelry
