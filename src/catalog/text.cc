#include "catalog/text.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace gavelry {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

// Length in bytes of the UTF-8 sequence starting at `at`, or 0 if none does.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

} // namespace

std::string toLowerCase(std::string_view text) {
  bool ascii = true;
  for (const unsigned char c : text)
    ascii = ascii && c < 0x80;
  std::string lower(text);
  if (ascii) {
    for (char &c : lower)
      c = static_cast<char>(g_ascii_tolower(c));
    return lower;
  }
  if (!g_utf8_validate(lower.data(), static_cast<gssize>(lower.size()), nullptr)) return lower;
  // Character by character with Unicode's simple mapping, which no locale
  // changes: g_utf8_strdown follows the user's locale, and in a Turkish one
  // makes "I" a dotless "ı", so "IMG" no longer matches "img".
  std::string out;
  out.reserve(lower.size());
  char encoded[6];
  for (const char *at = lower.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar lowered = g_unichar_tolower(g_utf8_get_char(at));
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(lowered, encoded)));
  }
  return out;
}

std::optional<double> numberFromText(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string cutToUtf16Units(std::string_view text, std::size_t maxUnits) {
  std::size_t at = 0;
  std::size_t units = 0;
  while (at < text.size()) {
    const std::size_t length = sequenceLength(text, at);
    const std::size_t need = length == 4 ? 2 : 1; // four bytes: a surrogate pair
    if (units + need > maxUnits) break;
    units += need;
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

std::string cutToBytes(std::string_view text, std::size_t maxBytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = std::max<std::size_t>(sequenceLength(text, at), 1);
    if (at + length > maxBytes) break;
    at += length;
  }
  return std::string(text.substr(0, at));
}

} // namespace gavelry
