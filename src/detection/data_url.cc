/*
 * Encodes bytes as base64 through GLib and builds data URLs from the result.
 */
#include "detection/data_url.h"

#include <glib.h>

#include <memory>

namespace gavelry {

std::string base64(std::string_view bytes) {
  // GLib allocates the text, so g_free must release it after the copy.
  const std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size()), &g_free);
  return encoded.get();
}

std::string toDataUrl(const EncodedImage &image) {
  return "data:" + image.mediaType + ";base64," + base64(image.bytes);
}

} // namespace gavelry
