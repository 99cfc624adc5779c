#pragma once

#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

struct LotText {
  std::string title; // at most kTitleMaxUtf16Units, cut on a character boundary
  std::string description;
  friend bool operator==(const LotText &, const LotText &) = default;
};

// `text` without the spaces, tabs and line ends round it, as the answers'
// readers take a model's text and values.
std::string_view trimAnswer(std::string_view text);

// The assistant's text of a Chat Completions answer body: the first
// choice's message content (a text, or the text parts of a list of parts).
// An Error says why there is none: not JSON, not a Chat Completions answer,
// or an empty answer (code "empty_answer").
Result<std::string> assistantText(std::string_view answerBody);

// The title and description in a model's answer: a clean JSON object, one
// inside prose or a code fence, or failing those "Title:" and
// "Description:" lines. nullopt when neither can be found.
std::optional<LotText> readLotText(std::string_view answer);

} // namespace gavelry
