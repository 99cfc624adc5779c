#pragma once

#include <string>

namespace gavelry {

// What the scan found in one pool photo.
struct StickerReading {
  enum class Kind {
    Plain,      // no lot sticker
    Sticker,    // a sticker, its lot number in `lotNumber`
    Unreadable, // a sticker's code was found, but it holds no usable lot number
    NotRead,    // the photo could not be read (not a picture, damaged, huge)
  };
  Kind kind = Kind::Plain;
  std::string lotNumber;

  friend bool operator==(const StickerReading &, const StickerReading &) = default;
};

} // namespace gavelry
