#include "detect_service/lot_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace gavelry {
namespace {

using nlohmann::json;

constexpr std::array<bool, 256> kBase64Chars = [] {
  std::array<bool, 256> table{};
  for (const char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// A plain loop over the table: a photo is a megabyte of these.
bool allBase64(std::string_view text) {
  bool all = true;
  for (const char c : text)
    all &= kBase64Chars[static_cast<unsigned char>(c)];
  return all;
}

// Whether the text needs no decoding: no quote, escape, control or non-ASCII byte.
bool plainAscii(std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    plain &= byte >= 0x20 && byte < 0x80 && c != '\\';
  }
  return plain;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '+' || c == '-' || c == '_';
}

// A lot's request is small JSON around a few texts of a megabyte or so;
// nlohmann's parser builds texts a character at a time: 6 ms for three
// photos through its SAX interface, 10 ms into a json value, against 0.9 ms
// here. This reader takes a text without escapes or non-ASCII bytes in one
// piece and leaves every other text and number to nlohmann. It accepts valid
// JSON only, and gives up on anything unusual (nesting past kMaxDepth, a
// byte-order mark): the caller then reads the body with nlohmann alone, and
// the fuzz test checks that both readings agree.
class LotReader {
public:
  explicit LotReader(std::string_view text) : text_(text) {}

  struct Images {
    bool isArray = false;
    std::vector<std::optional<std::string>> items; // nullopt: not a text
  };

  // The "images" member of the top-level object (the last, if repeated);
  // nullopt when the text is not a JSON object this reader takes.
  std::optional<Images> read() {
    Images images;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (!take('}')) {
      for (;;) {
        space();
        auto key = string();
        space();
        if (!key || !take(':')) return std::nullopt;
        space();
        if (*key == "images") {
          images = Images{};
          if (!imagesValue(images)) return std::nullopt;
        } else if (!skipValue(0)) {
          return std::nullopt;
        }
        space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    space();
    if (at_ != text_.size()) return std::nullopt;
    return images;
  }

private:
  static constexpr int kMaxDepth = 256;

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  char next() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  std::optional<std::string> string() {
    if (next() != '"') return std::nullopt;
    std::size_t end = text_.find('"', at_ + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view inside = text_.substr(at_ + 1, end - at_ - 1);
    if (plainAscii(inside)) {
      at_ = end + 1;
      return std::string(inside);
    }
    // Escapes or UTF-8: nlohmann decodes and checks the literal.
    for (end = at_ + 1; end < text_.size() && text_[end] != '"'; ++end) {
      if (text_[end] == '\\') ++end;
    }
    if (end >= text_.size()) return std::nullopt;
    const json value = json::parse(text_.substr(at_, end + 1 - at_), nullptr, false);
    if (!value.is_string()) return std::nullopt;
    at_ = end + 1;
    return value.get<std::string>();
  }

  bool imagesValue(Images &images) {
    if (next() != '[') return skipValue(0);
    images.isArray = true;
    ++at_;
    space();
    if (take(']')) return true;
    for (;;) {
      space();
      if (next() == '"') {
        auto item = string();
        if (!item) return false;
        images.items.push_back(std::move(item));
      } else {
        if (!skipValue(0)) return false;
        images.items.emplace_back(std::nullopt);
      }
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool skipValue(int depth) {
    if (depth > kMaxDepth) return false;
    const char c = next();
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      space();
      if (take(close)) return true;
      for (;;) {
        space();
        if (c == '{') {
          if (!string()) return false;
          space();
          if (!take(':')) return false;
          space();
        }
        if (!skipValue(depth + 1)) return false;
        space();
        if (take(close)) return true;
        if (!take(',')) return false;
      }
    }
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (text_.substr(at_, literal.size()) == literal) {
        at_ += literal.size();
        return true;
      }
    }
    std::size_t end = at_;
    while (end < text_.size() &&
           std::string_view("0123456789+-.eE").find(text_[end]) != std::string_view::npos) {
      ++end;
    }
    if (end == at_ || !json::parse(text_.substr(at_, end - at_), nullptr, false).is_number()) {
      return false;
    }
    at_ = end;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The photos among the members of "images", in order.
Result<std::vector<std::string>> photosOf(std::vector<std::optional<std::string>> items) {
  if (items.empty()) return Error{"The request has no photos: the lot needs at least one"};
  std::vector<std::string> photos;
  photos.reserve(items.size());
  for (auto &item : items) {
    if (!item || !isImageDataUrl(*item)) {
      return Error{"Photo " + std::to_string(photos.size() + 1) +
                   " is not an image data URL (data:image/...;base64,...)"};
    }
    photos.push_back(std::move(*item));
  }
  return photos;
}

const Error kNoImages{"The request has no \"images\" array of photo data URLs"};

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
  return !payload.empty() && allBase64(payload);
}

Result<std::vector<std::string>> parseLotRequest(std::string_view body) {
  auto images = LotReader(body).read();
  if (!images) return parseLotRequestWithNlohmann(body);
  if (!images->isArray) return kNoImages;
  return photosOf(std::move(images->items));
}

Result<std::vector<std::string>> parseLotRequestWithNlohmann(std::string_view body) {
  json request = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return Error{"The request body is not JSON"};
  if (!request.is_object()) return Error{"The request body is not a JSON object"};
  const auto images = request.find("images");
  if (images == request.end() || !images->is_array()) return kNoImages;
  std::vector<std::optional<std::string>> items;
  items.reserve(images->size());
  for (auto &image : *images) {
    if (image.is_string()) {
      items.emplace_back(std::move(image.get_ref<std::string &>()));
    } else {
      items.emplace_back(std::nullopt);
    }
  }
  return photosOf(std::move(items));
}

} // namespace gavelry
