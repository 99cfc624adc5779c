#include "catalog/text.h"

#include <glib.h>

#include <memory>

namespace gavelry {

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
  const std::unique_ptr<gchar, decltype(&g_free)> folded(
      g_utf8_strdown(lower.data(), static_cast<gssize>(lower.size())), g_free);
  return folded ? std::string(folded.get()) : lower;
}

} // namespace gavelry
