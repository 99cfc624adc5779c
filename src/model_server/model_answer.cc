#include "model_server/model_answer.h"

#include "catalog/text.h"
#include "catalog/title_limit.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string_view>
#include <vector>

namespace gavelry {
namespace {

using nlohmann::json;

constexpr std::string_view kSpace = " \t\r\n";

// One line, runs of white space as one space: a title is shown on one line.
std::string oneLine(std::string_view text) {
  std::string line;
  bool space = false;
  for (const char c : trimAnswer(text)) {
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
    for (const auto &[name, value] : object.items()) {
      if (value.is_string() && toLowerCase(name) == key) return value.get<std::string>();
    }
    return {};
  };
  LotText lot;
  lot.title = oneLine(text("title"));
  lot.description = std::string(trimAnswer(text("description")));
  if (lot.title.empty() && lot.description.empty()) return std::nullopt;
  lot.title = std::string(trimAnswer(cutToUtf16Units(lot.title, kTitleMaxUtf16Units)));
  return lot;
}

std::optional<LotText> parseObject(std::string_view text) {
  return fromObject(json::parse(text, nullptr, /*allow_exceptions=*/false));
}

// The text members of the JSON object at the start of a text, read by
// nlohmann's parser, which stops at the object's end (whatever follows it)
// or at the first error. Only the top level is kept.
class LeadingObject final : public nlohmann::json_sax<json> {
public:
  // The object's text members; null when the text does not start with one.
  static json read(std::string_view text) {
    LeadingObject reader;
    const bool complete =
        json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                        /*strict=*/false);
    if (!complete || !reader.object_) return json();
    json members = json::object();
    for (auto &[name, value] : reader.texts_)
      members[name] = std::move(value);
    return members;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t &) override { return true; }
  bool string(string_t &value) override {
    if (depth_ == 1) texts_[key_] = std::move(value);
    return true;
  }
  bool binary(binary_t &) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_++ == 0) object_ = true;
    return true;
  }
  bool key(string_t &name) override {
    if (depth_ == 1) {
      key_ = std::move(name);
      texts_.erase(key_); // the last of a repeated name counts
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return depth_++ > 0; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  int depth_ = 0;
  bool object_ = false;
  std::string key_;
  std::map<std::string, std::string> texts_;
};

// Each try reads up to the end of its object, so a hostile answer full of
// openings would cost the square of its length; a model's prose has few.
constexpr int kMaxEmbeddedTries = 64;

// The first object in prose or a code fence that holds a title or description.
std::optional<LotText> embeddedObject(std::string_view text) {
  int tries = 0;
  for (auto open = text.find('{'); open != std::string_view::npos && tries < kMaxEmbeddedTries;
       open = text.find('{', open + 1), ++tries) {
    if (auto lot = fromObject(LeadingObject::read(text.substr(open)))) return lot;
  }
  return std::nullopt;
}

// "Title: ..." and "Description: ..." lines, with or without Markdown
// emphasis; the description runs to the end or to the title's line.
std::optional<LotText> labelledLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto labelled = [](std::string_view line,
                           std::string_view label) -> std::optional<std::string_view> {
    line = trimAnswer(line);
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
      inDescription = false;
    } else if (const auto described = labelled(line, "description:")) {
      description = std::string(*described);
      inDescription = true;
    } else if (inDescription) {
      description += '\n';
      description += line;
    }
  }
  return fromObject(json{{"title", title}, {"description", std::string(trimAnswer(description))}});
}

} // namespace

std::string_view trimAnswer(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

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
    for (const auto &part : *content) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
          part["text"].is_string()) {
        text += part["text"].get<std::string>();
      }
    }
  }
  if (trimAnswer(text).empty())
    return Error{"The model gave an empty answer", ErrorKind::kEmptyAnswer};
  return text;
}

std::optional<LotText> readLotText(std::string_view answer) {
  answer = trimAnswer(answer);
  if (auto lot = parseObject(answer)) return lot;
  if (auto lot = embeddedObject(answer)) return lot;
  return labelledLines(answer);
}

} // namespace gavelry
