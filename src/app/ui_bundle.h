#pragma once

#include "base/embedded_file.h"
#include "base/result.h"

#include <span>
#include <string>
#include <string_view>

namespace gavelry {

// The built UI files, Brotli-compressed, compiled into the executable.
std::span<const EmbeddedFile> uiBundle();

struct Asset {
  std::string bytes;
  std::string mediaType;
};

// Answers a request path of the private origin from `table`: drop one
// trailing "/", then try the path, path + ".html", path + "/index.html",
// else the entry document "/index.html". The found file is decompressed for
// each request (nothing is cached). An error only for a damaged table: a file
// that does not decompress, or no entry document.
Result<Asset> serveAsset(std::span<const EmbeddedFile> table, std::string_view path);

// Media type from the extension: .html, .js, .css (text/html otherwise).
std::string mediaTypeFor(std::string_view path);

// An error when the data is not a complete Brotli stream of `originalSize`
// bytes.
Result<std::string> brotliDecompress(std::span<const unsigned char> data, std::size_t originalSize);

} // namespace gavelry
