/*
 * Builds the URL and the JSON body of a chat completions call: a system message with the
 * instructions, then one user message holding a line of text and the photos in their given order.
 */
#include "detect_service/chat_request.h"

#include <nlohmann/json.hpp>

namespace gavelry {

std::string chatCompletionsUrl(std::string_view backendUrl) {
  constexpr std::string_view path = "/chat/completions";
  std::string url(backendUrl);
  // Slashes go before the check, so a base ending in "/v1/" gives "/v1/chat/completions" and one
  // ending in "/chat/completions/" does not get the path twice.
  while (url.ends_with('/'))
    url.pop_back();
  if (!url.ends_with(path)) url += path;
  return url;
}

std::string chatRequestBody(const ChatRequestSettings &settings, std::vector<std::string> photos) {
  using nlohmann::json;
  json parts = json::array();
  const std::string count = std::to_string(photos.size());
  parts.push_back({{"type", "text"},
                   {"text", "The " + count + (photos.size() == 1 ? " photo" : " photos") +
                                " of one lot, in order. Answer with the JSON object."}});
  for (auto &photo : photos) {
    // Photos are large: moved into the request, not copied.
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(photo)}}}});
  }
  json request = {
      {"model", settings.model},
      {"messages", json::array({{{"role", "system"}, {"content", settings.instructions}},
                                {{"role", "user"}, {"content", std::move(parts)}}})},
      {"stream", false},
  };
  if (settings.askForJson) request["response_format"] = {{"type", "json_object"}};
  // Invalid UTF-8 is written as the replacement character; the default strict handler would throw
  // here.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace gavelry
