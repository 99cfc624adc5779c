/*
 * Checks the images of a sticker request and writes the chat request that asks a model to read
 * them. parseStickerRequest leaves the parsing to parseLotRequest and adds its own limit on the
 * count, and stickerChatRequestBody labels each image with its position, which the model is told
 * to give back.
 */
#include "detect_service/sticker_request.h"

#include "detect_service/lot_request.h"
#include "detection/lot_stickers_api.h"

namespace gavelry {

// readStickerAnswer looks for the member names asked for here, so the two must change together.
const std::string_view kStickerInstructions =
    R"(You look at photos taken while goods are catalogued for an auction. After the photos of each lot, the cataloguer photographs the lot's number sticker: a sticker, tag or card with the lot number printed or written on it, shown on its own.

For each image that shows such a lot-number sticker, read the number on it. Answer with one JSON object and nothing else, no prose and no code fence:
{"stickers": [{"index": 3, "lotNumber": "112"}]}

"index": the image's number, as given in the text before it (counting from 0).
"lotNumber": the lot number exactly as it is written on the sticker, without the word "Lot" and without "#".

List only images whose subject is a lot-number sticker. Leave out photos of the goods themselves, even when they show other numbers: prices, labels, serial numbers, dates, rulers. Do not guess: leave out a sticker whose number you cannot read. When no image shows a sticker, answer {"stickers": []}.)";

Result<std::vector<std::string>> parseStickerRequest(std::string_view body) {
  auto images = parseLotRequest(body);
  // An Error from parseLotRequest skips this check and is returned as it is.
  if (images && images.value().size() > kMaxStickerImagesPerRequest) {
    return Error{"The request has " + std::to_string(images.value().size()) + " photos: at most " +
                 std::to_string(kMaxStickerImagesPerRequest) + " are read at a time"};
  }
  return images;
}

std::string stickerChatRequestBody(const ChatRequestSettings &settings,
                                   const std::vector<std::string> &images) {
  std::vector<ChatImage> parts;
  parts.reserve(images.size());
  // The label must match the position in `images`, since replies refer to images by it: two images
  // are labelled "Image 0:" and "Image 1:".
  for (std::size_t index = 0; index < images.size(); ++index)
    parts.push_back({"Image " + std::to_string(index) + ":", images[index]});
  return chatBody(settings.model, kStickerInstructions,
                  std::to_string(images.size()) + (images.size() == 1 ? " image" : " images") +
                      ", numbered from 0 in order. Answer with the JSON object.",
                  parts, settings.askForJson);
}

} // namespace gavelry
