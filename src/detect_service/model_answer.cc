/*
 * Turns a Chat Completions answer into a lot's title and description in two stages: assistantText
 * takes the model's text out of the server's JSON, then readLotText interprets that text. The
 * second stage goes from strict to loose: the whole text as one JSON object, then an object
 * embedded in it, then labelled lines. All three readings end in fromObject, so the same trimming,
 * title limit and emptiness rule apply to each. JSON is parsed with exceptions off, so malformed
 * text becomes a discarded value that fails the is_object() checks.
 */
#include "detect_service/model_answer.h"

#include "catalog/text.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace gavelry {
namespace {

using nlohmann::json;

constexpr std::string_view kSpace = " \t\r\n";

// The result is a view into the argument and must not outlive it. Text of white space alone gives
// an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One line, runs of white space as one space: a title is shown on one line.
std::string oneLine(std::string_view text) {
  std::string line;
  // A gap is only remembered here and written before the next visible character, so "Oak \n
  // chair" becomes "Oak chair".
  bool space = false;
  for (const char c : trim(text)) {
    if (kSpace.find(c) != std::string_view::npos) {
      space = true;
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

std::optional<LotText> fromObject(const json &object) {
  if (!object.is_object()) return std::nullopt;
  // Models now and then capitalise the keys.
  const auto text = [&object](std::string_view key) -> std::string {
    // `key` must be lower case, as only the member's name is folded. Members that are not strings
    // are passed over, so {"Title": null, "title": "Vase"} still gives "Vase".
    for (const auto &[name, value] : object.items()) {
      if (value.is_string() && toLowerCase(name) == key) return value.get<std::string>();
    }
    return {};
  };
  LotText lot;
  lot.title = oneLine(text("title"));
  lot.description = std::string(trim(text("description")));
  // Either text alone is enough. Returning nothing when both are empty is what lets readLotText go
  // on to its next reading.
  if (lot.title.empty() && lot.description.empty()) return std::nullopt;
  // The cut can fall just after a space, hence the second trim.
  lot.title = std::string(trim(cutToUtf16Units(lot.title, kMaxTitleUnits)));
  return lot;
}

std::optional<LotText> parseObject(std::string_view text) {
  return fromObject(json::parse(text, nullptr, /*allow_exceptions=*/false));
}

// Where the object opened at `open` closes, strings and escapes taken into
// account; npos when it does not.
std::size_t closingBrace(std::string_view text, std::size_t open) {
  // text[open] must be the opening brace: it raises the depth to 1, and the brace that brings it
  // back to 0 is the answer. In {"a":"}"} the brace at 6 is inside a string, so the result is 8.
  int depth = 0;
  bool inString = false;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The first object in prose or a code fence that holds a title or description.
std::optional<LotText> embeddedObject(std::string_view text) {
  for (auto open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const auto close = closingBrace(text, open);
    // A stray brace in prose may never close, yet a later one can still open a complete object, so
    // the search goes on.
    if (close == std::string_view::npos) continue;
    // After a miss the search resumes just inside this object, so nested ones are tried too:
    // {"lot": {"title": "Vase"}} fails as a whole and then succeeds on the inner object.
    if (auto lot = parseObject(text.substr(open, close - open + 1))) return lot;
  }
  return std::nullopt;
}

// "Title: ..." and "Description: ..." lines, with or without Markdown
// emphasis; the description runs to the end or to the title's line.
std::optional<LotText> labelledLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    // Without a further newline, find gives npos and min turns it into the text's end; `at` then
    // passes the size and the loop stops.
    const auto end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto labelled = [](std::string_view line,
                           std::string_view label) -> std::optional<std::string_view> {
    // For "**Title:** Oak chair" the leading asterisks go first, the label matches without regard
    // to case, and the "** " after it is dropped, leaving "Oak chair". `label` must be lower case
    // and include its colon.
    line = trim(line);
    while (!line.empty() &&
           std::string_view("*#-_ ").find(line.front()) != std::string_view::npos) {
      line.remove_prefix(1);
    }
    if (line.size() < label.size() || toLowerCase(line.substr(0, label.size())) != label) {
      return std::nullopt;
    }
    line.remove_prefix(label.size());
    while (!line.empty() && (line.front() == '*' || line.front() == '_' || line.front() == ' ')) {
      line.remove_prefix(1);
    }
    return line;
  };

  std::string title;
  std::string description;
  bool inDescription = false;
  for (const auto line : lines) {
    if (const auto value = labelled(line, "title:")) {
      title = oneLine(*value);
      // Lines after a title belong to no description until another "description:" label appears.
      inDescription = false;
    } else if (const auto described = labelled(line, "description:")) {
      description = std::string(*described);
      inDescription = true;
    } else if (inDescription) {
      // Blank lines are kept as paragraph breaks; the final trim removes those at the ends.
      description += '\n';
      description += line;
    }
  }
  return fromObject(json{{"title", title}, {"description", std::string(trim(description))}});
}

} // namespace

Result<std::string> assistantText(std::string_view answerBody) {
  const json answer = json::parse(answerBody, nullptr, /*allow_exceptions=*/false);
  const json *content = nullptr;
  if (answer.is_object()) {
    const auto choices = answer.find("choices");
    if (choices != answer.end() && choices->is_array() && !choices->empty() &&
        choices->front().is_object()) {
      const auto message = choices->front().find("message");
      if (message != choices->front().end() && message->is_object() &&
          message->contains("content")) {
        // Points into `answer`, which must stay alive while the content is read. The contains()
        // check comes first because [] on a const object requires the key to exist.
        content = &(*message)["content"];
      }
    }
  }
  if (!content) {
    return Error{"The model server's answer is not a Chat Completions answer (no "
                 "choices[0].message.content)"};
  }
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    // Content may also come as a list of parts: the text parts are joined without a separator and
    // the others skipped.
    for (const auto &part : *content) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
          part["text"].is_string()) {
        text += part["text"].get<std::string>();
      }
    }
  }
  // Null content also ends here, as the pointer is set but no text was collected; it is reported
  // as an empty answer, not as a malformed one.
  if (trim(text).empty()) return Error{"The model gave an empty answer", ErrorKind::kEmptyAnswer};
  return text;
}

std::optional<LotText> readLotText(std::string_view answer) {
  answer = trim(answer);
  if (auto lot = parseObject(answer)) return lot;
  if (auto lot = embeddedObject(answer)) return lot;
  return labelledLines(answer);
}

} // namespace gavelry
