#include "detection/data_url.h"

#include <gtest/gtest.h>

#include <string>

namespace gavelry {
namespace {

TEST(DataUrl, Base64WithPadding) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // RFC 4648's vectors, and bytes above 127 that a signed char would spoil.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(base64(c.bytes), c.encoded) << c.encoded;
}

TEST(DataUrl, NamesTheMediaType) {
  EXPECT_EQ(toDataUrl(EncodedImage{"image/png", "ABC"}), "data:image/png;base64,QUJD");
}

} // namespace
} // namespace gavelry
