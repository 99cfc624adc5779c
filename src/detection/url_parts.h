#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

// What an address names, as libcurl reads it: the same reading as the
// requests made to it.
struct UrlParts {
  std::string scheme;              // lower case
  std::string host;                // lower case, an IPv6 literal without brackets
  std::optional<std::string> port; // only when the address gives one
  std::string authority() const;   // "host:port" as written ("[::1]:8080")
};

// nullopt when `url` is not an absolute address libcurl can read.
std::optional<UrlParts> parseUrl(std::string_view url);

} // namespace gavelry
