/*
 * Turns the text of a sticker's code or print into a bare lot number, or refuses it. The text is
 * trimmed, loses one leading lot word with the separators behind it, then one '#', and what is
 * left must pass the UTF-8 walk and the length limit. The order matters: in "Lot #12" the '#' is
 * only at the front once the word is gone.
 */
#include "stickers/lot_number_text.h"

#include <cstdint>

namespace gavelry {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsWithLotWord(std::string_view text) {
  if (text.size() < 3) return false;
  // Setting bit 0x20 turns 'L' (0x4C) into 'l' (0x6C); no character but the two cases of a letter
  // gives 'l', 'o' or 't' this way.
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // "LOT12" counts as the lot word since a digit follows; "Lottery" does not.
  return lower(text[0]) == 'l' && lower(text[1]) == 'o' && lower(text[2]) == 't' &&
         (text.size() == 3 || !isLetter(text[3]));
}

// The number of characters of valid UTF-8 `text` that holds no control
// character (C0, DEL or C1); nullopt otherwise.
std::optional<std::size_t> printableCharacters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes to
    // 0, below 0x80, and is refused.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt; // overlong or not a character
    }
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return std::nullopt;
    at += length;
  }
  return count;
}

} // namespace

std::optional<std::string> lotNumberFromCode(std::string_view text) {
  text = trimmed(text);
  if (startsWithLotWord(text)) {
    text.remove_prefix(3);
    // "LOT-12", "Lot: 12", "LOT. 12"
    while (!text.empty() && (isSpace(text.front()) || text.front() == ':' || text.front() == '-' ||
                             text.front() == '.')) {
      text.remove_prefix(1);
    }
  }
  // One '#' goes, with the white space after it: "# 12" gives "12", "##5" gives "#5".
  if (text.starts_with('#')) text = trimmed(text.substr(1));
  const auto characters = printableCharacters(text);
  if (!characters || *characters == 0 || *characters > kMaxStickerLotNumberChars) {
    return std::nullopt;
  }
  return std::string(text);
}

} // namespace gavelry
