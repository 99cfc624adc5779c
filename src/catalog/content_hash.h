#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gavelry {

// The check kept with each stored photo and each saved list: a photo's
// bytes never change after they are stored, and a list is rewritten with its
// hash, so a different hash on reading means damage on disk. XXH3 (128 bits)
// is fast enough to check whole photos as they are read; it guards against
// damage, not against someone forging a file. The text names its kind
// ("xxh3-128:" and 32 hex digits), so a later kind can be told apart.
std::string contentHash(std::string_view bytes);

// The same hash over bytes that come in pieces (a photo streamed into an
// archive).
class ContentHasher {
public:
  ContentHasher();
  ContentHasher(const ContentHasher &) = delete;
  ContentHasher &operator=(const ContentHasher &) = delete;
  ~ContentHasher();

  void update(const char *data, std::size_t length);
  // The hash of everything given so far.
  std::string digest() const;

private:
  void *state_; // XXH3_state_t, kept out of this header
};

} // namespace gavelry
