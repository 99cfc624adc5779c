/*
 * Checks carriesBearerToken against a table of headers: the scheme matches in any case and may be
 * followed by several spaces, while the token must match whole and letter for letter.
 */
#include "detect_service/client_token.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

TEST(CarriesBearerToken, TakesTheSchemeInAnyCaseAndTheTokenExactly) {
  struct Case {
    const char *header;
    const char *token;
    bool carries;
  };
  // The near misses are one letter short, one letter long and the token twice over, so comparing
  // only a prefix, or starting the token again at its end, would fail.
  const Case cases[] = {
      {"Bearer s3cret", "s3cret", true},
      {"bearer s3cret", "s3cret", true},
      {"BEARER s3cret", "s3cret", true},
      {"Bearer   s3cret", "s3cret", true},
      {"Bearer S3CRET", "s3cret", false},
      {"Bearer s3cre", "s3cret", false},
      {"Bearer s3crett", "s3cret", false},
      {"Bearer s3cret s3cret", "s3cret", false},
      {"Bearers3cret", "s3cret", false},
      {"Basic s3cret", "s3cret", false},
      {"Bearer ", "s3cret", false},
      {"Bearer", "s3cret", false},
      {"", "s3cret", false},
      // No token set matches nothing, and ends nothing (it once divided by
      // the token's length).
      {"Bearer x", "", false},
      {"Bearer ", "", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(carriesBearerToken(c.header, c.token), c.carries)
        << '"' << c.header << "\" for \"" << c.token << '"';
  }
}

} // namespace
} // namespace gavelry
