// A lot's request as a client may send it. The fast reader and nlohmann's
// parser must read it alike: the same photos, or the same refusal.

#include "detect_service/lot_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  const auto fast = gavelry::parseLotRequest(body);
  const auto reference = gavelry::parseLotRequestWithNlohmann(body);
  const bool same = fast.ok() == reference.ok() &&
                    (fast.ok() ? fast.value() == reference.value()
                               : fast.error().message == reference.error().message);
  if (!same) {
    std::fprintf(stderr, "The readings differ: %s against %s\n",
                 fast.ok() ? "photos" : fast.error().message.c_str(),
                 reference.ok() ? "photos" : reference.error().message.c_str());
    std::abort();
  }
  return 0;
}
