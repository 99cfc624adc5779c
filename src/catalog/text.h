#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

// Unicode lower case of UTF-8 text by the default (simple) mapping, whatever
// the locale; text that is not valid UTF-8 is kept as it is.
std::string toLowerCase(std::string_view text);

// A decimal number written whole (optional sign, digits, fraction, exponent),
// with surrounding white space; nullopt for anything else, for an empty text
// and for a value that is not finite.
std::optional<double> numberFromText(std::string_view text);

// The longest prefix of UTF-8 `text` that is at most `maxUnits` UTF-16 code
// units long and ends on a character boundary, so a character outside the
// Basic Multilingual Plane is never split. A byte that does not start a valid
// sequence counts as one unit.
std::string cutToUtf16Units(std::string_view text, std::size_t maxUnits);

// The longest prefix of UTF-8 `text` that is at most `maxBytes` long and ends
// on a character boundary. A byte that does not start a valid sequence counts
// as a character of its own.
std::string cutToBytes(std::string_view text, std::size_t maxBytes);

} // namespace gavelry
