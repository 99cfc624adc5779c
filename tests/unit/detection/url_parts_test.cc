/*
 * Checks that parseUrl splits an absolute address into scheme, host and authority, and gives
 * nothing for text that is not one.
 */
#include "detection/url_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace gavelry {
namespace {

TEST(UrlParts, ReadsWhatLibcurlReads) {
  struct Case {
    std::string url;
    // The host is lower-cased and loses user name, port and the brackets of IPv6; the authority
    // keeps the port and the brackets but not the user name.
    std::string scheme, host, authority;
  };
  const Case cases[] = {
      {"https://detect.example.com/v1", "https", "detect.example.com", "detect.example.com"},
      {"HTTP://LocalHost:8080", "http", "localhost", "localhost:8080"},
      {"http://user:pw@127.0.0.1:9/x?y#z", "http", "127.0.0.1", "127.0.0.1:9"},
      {"http://[::1]:8080/", "http", "::1", "[::1]:8080"},
  };
  for (const auto &c : cases) {
    const auto parts = parseUrl(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->authority(), c.authority) << c.url;
  }
}

TEST(UrlParts, NoAbsoluteAddressNoParts) {
  for (const char *url : {"", "detect.example.com", "https://", "not a url"})
    EXPECT_FALSE(parseUrl(url).has_value()) << url;
}

} // namespace
} // namespace gavelry
