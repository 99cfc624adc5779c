#pragma once

#include "base/result.h"
#include "detection/detection_client.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// A lot-number sticker the detection service found: the image's index in the
// request and the number as the service read it (not yet cleaned).
struct PrintedNumber {
  std::size_t index = 0;
  std::string text;
  friend bool operator==(const PrintedNumber &, const PrintedNumber &) = default;
};

// The stickers of a read-lot-stickers answer body. Entries whose index is
// not one of the `imageCount` images, or whose number is not text (or a
// whole number), are left out; for an index given twice the first counts.
// Fails when the body is not an object with a "stickers" array.
Result<std::vector<PrintedNumber>>
printedNumbersFromAnswer(const std::optional<nlohmann::json> &body, std::size_t imageCount);

// Asks the service which of `images` (data URLs, at most
// kMaxStickerImagesPerRequest) show a sticker. `done` runs on the UI thread
// with the stickers, or with the failure's message.
void readPrintedNumbers(DetectionClient &client, std::vector<std::string> images,
                        std::function<void(Result<std::vector<PrintedNumber>>)> done);

} // namespace gavelry
