/*
 * Reads lot-sticker numbers out of a model's loosely formed answer and builds the service's reply
 * from them. replyForStickers passes the assistant's text to readStickerAnswer, which finds a JSON
 * list with findList and keeps the entries whose values indexOf and numberOf can read. A list
 * without one usable entry is still a success with an empty result; only a missing list is an
 * error.
 */
#include "detect_service/sticker_reply.h"

#include "catalog/text.h"
#include "model_server/model_answer.h"

#include <nlohmann/json.hpp>

#include <set>

namespace gavelry {
namespace {

using nlohmann::json;

// The list in a parsed answer: its "stickers" member (any case), or the
// answer itself when it is a list.
const json *stickerList(const json &answer) {
  if (answer.is_array()) return &answer;
  if (!answer.is_object()) return nullptr;
  for (const auto &[name, value] : answer.items()) {
    // A member with the right name that is not a list is passed over rather than ending the
    // search.
    if (value.is_array() && toLowerCase(name) == "stickers") return &value;
  }
  return nullptr;
}

std::optional<json> parsedList(std::string_view text) {
  // With exceptions off, text that is not JSON gives a discarded value, which is neither array nor
  // object, so stickerList returns nullptr for it.
  json answer = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (const json *list = stickerList(answer)) return *list;
  return std::nullopt;
}

// The list from a clean answer, or from the outermost braces (or brackets)
// of one in prose or a code fence.
std::optional<json> findList(std::string_view answer) {
  if (auto list = parsedList(answer)) return list;
  // For the text 'Found: [{"index": 0}]' the braces enclose only {"index": 0}, which has no list,
  // so the brackets are tried next and give the array.
  for (const auto &[open, close] : {std::pair{'{', '}'}, std::pair{'[', ']'}}) {
    const auto first = answer.find(open);
    const auto last = answer.rfind(close);
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
      continue;
    }
    if (auto list = parsedList(answer.substr(first, last - first + 1))) return list;
  }
  return std::nullopt;
}

std::optional<std::size_t> indexOf(const json &value) {
  if (value.is_number_unsigned()) return value.get<std::size_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(value.get<std::int64_t>());
  }
  if (value.is_string()) {
    const std::string text(trimAnswer(value.get_ref<const std::string &>()));
    // Six digits at most keep std::stoul within range, and the digit check keeps out signs and
    // other text that it would accept or throw on.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoul(text));
  }
  return std::nullopt;
}

std::string numberOf(const json &value) {
  if (value.is_string()) return std::string(trimAnswer(value.get_ref<const std::string &>()));
  // The whole number 112 becomes "112"; a fraction such as 1.5 gives an empty string, and the
  // entry is then dropped.
  if (value.is_number_integer()) return value.dump();
  return {};
}

} // namespace

std::optional<std::vector<ReadSticker>> readStickerAnswer(std::string_view answer,
                                                          std::size_t imageCount) {
  const auto list = findList(trimAnswer(answer));
  if (!list) return std::nullopt;
  std::vector<ReadSticker> stickers;
  std::set<std::size_t> seen;
  for (const json &entry : *list) {
    if (!entry.is_object()) continue;
    std::optional<std::size_t> index;
    std::string number;
    for (const auto &[name, value] : entry.items()) {
      const std::string key = toLowerCase(name);
      if (key == "index") index = indexOf(value);
      if (key == "lotnumber" || key == "lot_number" || key == "number") number = numberOf(value);
    }
    // The insert comes last so that only an otherwise valid entry claims its index: an entry for
    // image 2 without a number does not block a later one that has it.
    if (!index || *index >= imageCount || number.empty() || !seen.insert(*index).second) continue;
    stickers.push_back({*index, std::move(number)});
  }
  return stickers;
}

ServiceReply replyForStickers(const Result<HttpAnswer> &outcome, const BackendFacts &backend,
                              std::size_t imageCount) {
  // Failures are told as for lot details; only a good answer reads differently.
  if (!outcome || outcome.value().status < 200 || outcome.value().status > 299) {
    return replyForBackend(outcome, backend);
  }
  const auto text = assistantText(outcome.value().body);
  if (!text) return replyForBackend(outcome, backend);
  const auto stickers = readStickerAnswer(text.value(), imageCount);
  if (!stickers) {
    std::string quoted = cutToUtf16Units(text.value(), 300);
    if (quoted.size() < text.value().size()) quoted += "...";
    return failureReply(502, "unreadable_answer",
                        "The model's answer holds no list of stickers: \"" + quoted + "\"");
  }
  json list = json::array();
  for (const auto &sticker : *stickers)
    list.push_back({{"index", sticker.index}, {"lotNumber", sticker.lotNumber}});
  return {200, json{{"stickers", std::move(list)}}};
}

} // namespace gavelry
