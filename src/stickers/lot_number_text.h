#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

// The longest lot number a sticker may carry, in characters.
inline constexpr std::size_t kMaxStickerLotNumberChars = 20;

// The lot number a sticker's code (or printed text) holds: the text trimmed
// of white space, without a leading "LOT", "Lot" (any case, when no letter
// follows it; with a ":", "-" or "." after it) or "#". nullopt when what is left is no usable lot
// number: empty, longer than kMaxStickerLotNumberChars characters, not valid UTF-8, or holding a
// control character.
std::optional<std::string> lotNumberFromCode(std::string_view text);

} // namespace gavelry
