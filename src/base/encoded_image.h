#pragma once

#include <string>

namespace gavelry {

// An image as bytes under a media type: a thumbnail for the page, a picture
// for the detection service, or a file's own bytes where it does not decode.
struct EncodedImage {
  std::string mediaType;
  std::string bytes;
  friend bool operator==(const EncodedImage &, const EncodedImage &) = default;
};

} // namespace gavelry
