#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace gavelry {

// A file compiled into the executable by tools/embed_files.
struct EmbeddedFile {
  std::string_view path; // "/index.html"
  std::span<const unsigned char> data;
  std::size_t originalSize; // size before compression (== data.size() when stored plain)
};

} // namespace gavelry
