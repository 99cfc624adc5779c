/*
 * Turns a request path into the decompressed bytes and media type of an embedded file. serveAsset
 * settles on a table entry, has brotliDecompress expand it and labels it through mediaTypeFor;
 * uiBundle supplies the compiled-in table. Nothing is kept between calls.
 */
#include "app/ui_bundle.h"

#include <brotli/decode.h>

namespace gavelry {

// A namespace-scope const is internal to its file by default; extern makes these names refer to
// definitions elsewhere.
extern const EmbeddedFile kUiBundle[];
extern const std::size_t kUiBundleCount;

std::span<const EmbeddedFile> uiBundle() {
  return {kUiBundle, kUiBundleCount};
}

namespace {

constexpr std::string_view kEntryDocument = "/index.html";

const EmbeddedFile *find(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const auto &file : table) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

bool endsWith(std::string_view text, std::string_view tail) {
  // The size test comes first: with a longer tail the subtraction would wrap around and substr
  // would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

std::string mediaTypeFor(std::string_view path) {
  if (endsWith(path, ".js")) return "text/javascript";
  if (endsWith(path, ".css")) return "text/css";
  return "text/html";
}

Result<std::string> brotliDecompress(std::span<const unsigned char> data,
                                     std::size_t originalSize) {
  std::string out(originalSize, '\0');
  // Capacity going in, bytes written coming out; a stream that ends early can succeed yet leave it
  // below originalSize.
  size_t size = out.size();
  const auto result = BrotliDecoderDecompress(data.size(), data.data(), &size,
                                              reinterpret_cast<uint8_t *>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != originalSize) {
    return Error{"not a complete compressed file"};
  }
  return out;
}

Result<Asset> serveAsset(std::span<const EmbeddedFile> table, std::string_view path) {
  std::string key(path);
  // "/help/" becomes "/help"; "/" becomes empty and so picks the entry document.
  if (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) key = kEntryDocument;

  const EmbeddedFile *file = find(table, key);
  if (!file) file = find(table, key + ".html");
  if (!file) file = find(table, key + "/index.html");
  if (!file) file = find(table, kEntryDocument);
  if (!file) return Error{"This copy of Gavelry holds no page to show: reinstall it"};

  auto bytes = brotliDecompress(file->data, file->originalSize);
  if (!bytes) {
    return Error{"The page's file " + std::string(file->path) +
                 " is damaged in this copy of Gavelry (" + bytes.error().message +
                 "): reinstall it"};
  }
  // Typed by the file found, not the path asked for: an unknown "/x.js" that fell back to the
  // entry document is text/html.
  return Asset{std::move(bytes).value(), mediaTypeFor(file->path)};
}

} // namespace gavelry
