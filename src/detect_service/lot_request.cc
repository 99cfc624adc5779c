#include "detect_service/lot_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace gavelry {
namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '+' || c == '-' || c == '_';
}

} // namespace

bool isImageDataUrl(std::string_view text) {
  constexpr std::string_view prefix = "data:image/";
  constexpr std::string_view marker = ";base64,";
  if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  const std::size_t markerAt = text.find(marker);
  if (markerAt == std::string_view::npos) return false;
  const std::string_view header = text.substr(prefix.size(), markerAt - prefix.size());
  const std::size_t subtypeEnd = std::min(header.find(';'), header.size());
  if (subtypeEnd == 0 || !std::all_of(header.begin(), header.begin() + subtypeEnd, isTokenChar)) {
    return false;
  }
  const std::string_view payload = text.substr(markerAt + marker.size());
  return !payload.empty() && std::all_of(payload.begin(), payload.end(), isBase64Char);
}

Result<std::vector<std::string>> parseLotRequest(std::string_view body) {
  nlohmann::json request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return Error{"The request body is not JSON"};
  if (!request.is_object()) return Error{"The request body is not a JSON object"};
  const auto images = request.find("images");
  if (images == request.end() || !images->is_array()) {
    return Error{"The request has no \"images\" array of photo data URLs"};
  }
  if (images->empty()) return Error{"The request has no photos: the lot needs at least one"};

  std::vector<std::string> photos;
  photos.reserve(images->size());
  for (auto &image : *images) {
    auto *text = image.get_ptr<std::string *>();
    if (!text || !isImageDataUrl(*text)) {
      return Error{"Photo " + std::to_string(photos.size() + 1) +
                   " is not an image data URL (data:image/...;base64,...)"};
    }
    photos.push_back(std::move(*text)); // large: moved out of the parsed request
  }
  return photos;
}

} // namespace gavelry
