/*
 * Checks that an API key is masked in text that quotes it, whole or in part. A SecretMask is built
 * from one key; apply works on one string and applyToTexts on the strings inside a JSON value. A
 * long key is also recognised by its fragments, a short one where it stands whole.
 */
#include "model_server/secret_mask.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

constexpr const char *kKey = "sk-test-0123456789abcdef";

TEST(SecretMask, MasksEveryRunOfEightOrMoreOfTheKeyInAnyCase) {
  const SecretMask mask(kKey);
  struct Case {
    const char *text;
    const char *masked;
  };
  // The limit is exact: "sk-test-" has eight characters and is masked, "9abcdef" has seven and
  // stays. A run is replaced at its full length, and two keys that touch become one mark.
  const Case cases[] = {
      {"Incorrect API key provided: sk-test-0123456789abcdef.",
       "Incorrect API key provided: [API key]."},
      {"Incorrect API key provided: SK-TEST-0123456789ABCDEF.",
       "Incorrect API key provided: [API key]."},
      // Its first eight are a run like any other.
      {"Incorrect API key provided: sk-test-****************cdef",
       "Incorrect API key provided: [API key]****************cdef"},
      {"provided: sk-tes****************cdef", "provided: sk-tes****************cdef"},
      {"key sk-test-01***", "key [API key]***"},
      {"key ...456789abcdef", "key ...[API key]"},
      {"two: sk-test-0123 and 89AbCdEf", "two: [API key] and [API key]"},
      {"seven only: 9abcdef", "seven only: 9abcdef"},
      {"twice sk-test-0123456789abcdefsk-test-0123456789abcdef", "twice [API key]"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mask.apply(c.text), c.masked) << c.text;
}

TEST(SecretMask, MasksAShortKeyWhereverItStandsWhole) {
  EXPECT_EQ(SecretMask("sk-1").apply("key sk-1 and SK-1."), "key [API key] and [API key].");
  // The mark itself contains "API", so replaced text must not be searched again.
  EXPECT_EQ(SecretMask("API").apply("API API"), "[API key] [API key]");
  EXPECT_EQ(SecretMask("").apply("nothing"), "nothing");
}

TEST(SecretMask, MasksEveryTextOfAnAnswer) {
  const SecretMask mask(kKey);
  // Member names are masked like values, and strings in a list too; numbers, booleans and null
  // keep their type.
  const nlohmann::json answer = {
      {"title", "Card reading SK-TEST-0123456789"},
      {"description", "Printed: 0123456789abcdef"},
      {"list", {"sk-test-01234", 7, nullptr}},
      {"sk-test-0123456789abcdef", true},
  };
  const nlohmann::json expected = {
      {"title", "Card reading [API key]"},
      {"description", "Printed: [API key]"},
      {"list", {"[API key]", 7, nullptr}},
      {"[API key]", true},
  };
  EXPECT_EQ(mask.applyToTexts(answer), expected);
}

} // namespace
} // namespace gavelry
