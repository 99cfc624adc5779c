#pragma once

// Records for tests to start from. Each is what the program would make,
// minus what the test does not look at (thumbnails, photo bytes).

#include "catalog/batch_store.h"
#include "catalog/records.h"

#include <string>
#include <utility>

namespace gavelry {

// A photo as intake records it, without a thumbnail: named `name`, or
// "<id>.jpg" when empty; 100 bytes of JPEG stored under its id.
inline PoolImage photo(std::string id, std::string name = {}) {
  PoolImage image;
  image.id = std::move(id);
  image.name = name.empty() ? image.id + ".jpg" : std::move(name);
  image.file = {image.name, 100, "image/jpeg", image.id};
  return image;
}

// A photo store row: "<key>.jpg" holding `bytes`, with the thumbnail
// "thumb <key>".
inline StoredPhoto storedPhoto(const std::string &key, std::string bytes = "abc") {
  const auto size = static_cast<std::int64_t>(bytes.size());
  return {key, key + ".jpg", size, "image/jpeg", std::move(bytes), "image/jpeg", "thumb " + key};
}

} // namespace gavelry
