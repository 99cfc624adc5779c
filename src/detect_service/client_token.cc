/*
 * Checks an Authorization header by matching the scheme, skipping the spaces and comparing the
 * rest with the token.
 */
#include "detect_service/client_token.h"

#include <cstddef>

namespace gavelry {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without stopping at the first difference.
bool sameSecret(std::string_view given, std::string_view expected) {
  // This also keeps the modulo below from dividing by zero.
  if (expected.empty()) return false;
  // Lengths count from the start because the expected text wraps around: "abab" against "ab"
  // differs in no byte, yet must fail.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

} // namespace

bool carriesBearerToken(std::string_view authorization, std::string_view token) {
  constexpr std::string_view scheme = "bearer";
  // At least one character must follow the scheme, or rest.front() would read an empty view.
  if (authorization.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lowerAscii(authorization[i]) != scheme[i]) return false;
  }
  std::string_view rest = authorization.substr(scheme.size());
  if (rest.front() != ' ') return false;
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  return sameSecret(rest, token);
}

} // namespace gavelry
