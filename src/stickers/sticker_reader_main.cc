// gavelry-sticker-reader: finds the codes in grey images for the program's
// sticker scan, one request after another on standard input, each answer on
// standard output (the format of code_finder.h). ZXing-C++ runs here rather
// than in the program, so that an assertion it fails on some photo ends
// this helper only. It ends at the end of its input.

#include "stickers/code_finder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

bool readAll(std::string &out, std::size_t length) {
  out.resize(length);
  std::size_t have = 0;
  while (have < length) {
    const ssize_t got = ::read(STDIN_FILENO, out.data() + have, length - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

} // namespace

int main() {
  using namespace gavelry;
  std::string header;
  std::string pixels;
  while (readAll(header, 8)) {
    const auto size = greyImageBodySize(header);
    if (!size || !readAll(pixels, *size)) return 2;
    GreyImage image;
    for (int i = 3; i >= 0; --i)
      image.width =
          (image.width << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    for (int i = 7; i >= 4; --i)
      image.height =
          (image.height << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    image.pixels = std::move(pixels);
    const std::string body = encodeFoundCodes(findCodes(image));
    std::string answer;
    for (int shift = 0; shift < 32; shift += 8)
      answer += static_cast<char>((body.size() >> shift) & 0xFF);
    answer += body;
    if (!writeAll(answer)) return 1;
    pixels = std::move(image.pixels);
  }
  return 0;
}
