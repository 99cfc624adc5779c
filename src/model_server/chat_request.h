#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// What the service asks the model server for each lot.
struct ChatRequestSettings {
  std::string model;
  std::string instructions; // the system message, from the instructions file
  bool askForJson = true;   // "response_format": {"type": "json_object"}
};

// The Chat Completions address for a backend address: one that already ends
// in "/chat/completions" is used as it is, else that is appended (after a
// trailing slash is dropped), so both "http://host:8080/v1" and the full
// address work.
std::string chatCompletionsUrl(std::string_view backendUrl);

// Appends `text` to `out` as a JSON string; a photo's data URL is copied as
// it is, since nlohmann's writer takes milliseconds to check a megabyte.
void appendJsonString(std::string &out, std::string_view text);

// An image part of a request, after its caption (a text part) when it has one.
struct ChatImage {
  std::string caption;
  std::string_view dataUrl;
};

// The JSON text of one Chat Completions request: `system` as the system
// message, then one user message: `text`, then each image in order.
std::string chatBody(std::string_view model, std::string_view system, std::string_view text,
                     const std::vector<ChatImage> &images, bool askForJson);

// The request for one lot: the instructions as the system message, then a
// short text and every photo as an image part, in the lot's order.
std::string chatRequestBody(const ChatRequestSettings &settings,
                            const std::vector<std::string> &photos);

} // namespace gavelry
