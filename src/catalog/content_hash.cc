/*
 * Hashes bytes with XXH3 at 128 bits, whole or in pieces; both ways format through hashText, so
 * equal bytes give equal text.
 */
#include "catalog/content_hash.h"

#include <xxhash.h>

#include <cstdio>

namespace gavelry {
namespace {

std::string hashText(XXH128_hash_t hash) {
  // Needs 42: 9 for the prefix, 32 zero-padded hex digits, 1 for the terminating null.
  char text[48];
  std::snprintf(text, sizeof text, "xxh3-128:%016llx%016llx",
                static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

XXH3_state_t *xxh(void *state) {
  return static_cast<XXH3_state_t *>(state);
}

} // namespace

std::string contentHash(std::string_view bytes) {
  return hashText(XXH3_128bits(bytes.data(), bytes.size()));
}

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  // A newly created state is not ready for input until it is reset.
  XXH3_128bits_reset(xxh(state_));
}

ContentHasher::~ContentHasher() {
  XXH3_freeState(xxh(state_));
}

void ContentHasher::update(const char *data, std::size_t length) {
  XXH3_128bits_update(xxh(state_), data, length);
}

std::string ContentHasher::digest() const {
  return hashText(XXH3_128bits_digest(xxh(state_)));
}

} // namespace gavelry
