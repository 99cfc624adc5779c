/*
 * Builds the address and the JSON body of a Chat Completions request. The body is appended piece
 * by piece to one string rather than built as a JSON tree, with every variable text passing
 * through appendJsonString. chatRequestBody prepares one lot's photos and hands them to chatBody.
 */
#include "model_server/chat_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace gavelry {

// `text` as a JSON string. Photos are a megabyte of base64 that needs no
// escaping: they are copied as they are, which nlohmann's writer, checking
// each character, takes several milliseconds to do.
void appendJsonString(std::string &out, std::string_view text) {
  // Quotes, backslashes, control characters and non-ASCII bytes take the slower path, where
  // invalid UTF-8 is replaced instead of throwing.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string chatCompletionsUrl(std::string_view backendUrl) {
  constexpr std::string_view path = "/chat/completions";
  std::string url(backendUrl);
  // Drops every trailing slash, so an address ending in "/v1//" ends in "/v1/chat/completions".
  while (url.ends_with('/'))
    url.pop_back();
  if (!url.ends_with(path)) url += path;
  return url;
}

std::string chatBody(std::string_view model, std::string_view system, std::string_view text,
                     const std::vector<ChatImage> &images, bool askForJson) {
  // An estimate that avoids regrowing: 512 and 96 leave room for the fixed JSON text. Escaping may
  // exceed it, which only costs a reallocation.
  std::size_t size = 512 + system.size() + model.size() + text.size();
  for (const auto &image : images)
    size += image.dataUrl.size() + image.caption.size() + 96;
  std::string out;
  out.reserve(size);

  out += R"({"model":)";
  appendJsonString(out, model);
  out += R"(,"messages":[{"role":"system","content":)";
  appendJsonString(out, system);
  out += R"(},{"role":"user","content":[{"type":"text","text":)";
  appendJsonString(out, text);
  // Closes only the text part; the content array stays open for the images.
  out += '}';
  for (const auto &image : images) {
    if (!image.caption.empty()) {
      out += R"(,{"type":"text","text":)";
      appendJsonString(out, image.caption);
      out += '}';
    }
    out += R"(,{"type":"image_url","image_url":{"url":)";
    appendJsonString(out, image.dataUrl);
    out += "}}";
  }
  out += R"(]}],"stream":false)";
  if (askForJson) out += R"(,"response_format":{"type":"json_object"})";
  out += '}';
  return out;
}

std::string chatRequestBody(const ChatRequestSettings &settings,
                            const std::vector<std::string> &photos) {
  // Each dataUrl is a view into `photos`, so no photo is copied here; captions stay empty and add
  // no part.
  std::vector<ChatImage> images;
  images.reserve(photos.size());
  for (const auto &photo : photos)
    images.push_back({{}, photo});
  return chatBody(settings.model, settings.instructions,
                  "The " + std::to_string(photos.size()) +
                      (photos.size() == 1 ? " photo" : " photos") +
                      " of one lot, in order. Answer with the JSON object.",
                  images, settings.askForJson);
}

} // namespace gavelry
