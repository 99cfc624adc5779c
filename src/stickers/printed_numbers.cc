/*
 * Builds the request for printed lot numbers and reduces the service's JSON answer to entries the
 * caller can use. A malformed entry is skipped on its own, while a body without the list fails the
 * whole answer.
 */
#include "stickers/printed_numbers.h"

#include "detection/lot_stickers_api.h"

#include <cmath>
#include <set>
#include <utility>

namespace gavelry {

using nlohmann::json;

Result<std::vector<PrintedNumber>> printedNumbersFromAnswer(const std::optional<json> &body,
                                                            std::size_t imageCount) {
  if (!body || !body->is_object() || !body->contains("stickers") ||
      !(*body)["stickers"].is_array()) {
    return Error{"The detection service's answer holds no \"stickers\" list"};
  }
  std::vector<PrintedNumber> found;
  std::set<std::size_t> seen;
  for (const json &entry : (*body)["stickers"]) {
    if (!entry.is_object()) continue;
    const auto index = entry.find("index");
    const auto number = entry.find("lotNumber");
    if (index == entry.end() || number == entry.end() || !index->is_number_integer()) continue;
    const auto at = index->get<std::int64_t>();
    // Keeps each index within 0 to imageCount - 1, which lets the scan index its own list with it.
    // An unsigned value beyond int64 turns negative in the conversion and is dropped here too.
    if (at < 0 || static_cast<std::uint64_t>(at) >= imageCount) continue;
    std::string text;
    if (number->is_string()) {
      text = number->get<std::string>();
    } else if (number->is_number_integer()) {
      text = number->dump();
    } else {
      continue;
    }
    // The index is claimed only once the number's type is accepted, so an entry with a null number
    // does not block a later good one for the same image.
    if (!seen.insert(static_cast<std::size_t>(at)).second) continue;
    found.push_back({static_cast<std::size_t>(at), std::move(text)});
  }
  return found;
}

void readPrintedNumbers(DetectionClient &client, std::vector<std::string> images,
                        std::function<void(Result<std::vector<PrintedNumber>>)> done) {
  // Counted before the strings are moved into the JSON list; the answer is checked against it.
  const std::size_t count = images.size();
  json list = json::array();
  for (auto &image : images)
    list.push_back(std::move(image));
  json value = json::object();
  value["images"] = std::move(list);
  client.postJson(kReadLotStickersPath, std::move(value),
                  [count, done = std::move(done)](DetectionReply<std::optional<json>> reply) {
                    if (const auto *body = std::get_if<std::optional<json>>(&reply)) {
                      done(printedNumbersFromAnswer(*body, count));
                    } else {
                      done(Error{failureMessage(reply)});
                    }
                  });
}

} // namespace gavelry
