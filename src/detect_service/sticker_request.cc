#include "detect_service/sticker_request.h"

#include "detect_service/lot_request.h"
#include "detection/lot_stickers_api.h"

namespace gavelry {

const std::string_view kStickerInstructions =
    R"(You look at photos taken while goods are catalogued for an auction. After the photos of each lot, the cataloguer photographs the lot's number sticker: a sticker, tag or card with the lot number printed or written on it, shown on its own.

For each image that shows such a lot-number sticker, read the number on it. Answer with one JSON object and nothing else, no prose and no code fence:
{"stickers": [{"index": 3, "lotNumber": "112"}]}

"index": the image's number, as given in the text before it (counting from 0).
"lotNumber": the lot number exactly as it is written on the sticker, without the word "Lot" and without "#".

List only images whose subject is a lot-number sticker. Leave out photos of the goods themselves, even when they show other numbers: prices, labels, serial numbers, dates, rulers. Do not guess: leave out a sticker whose number you cannot read. When no image shows a sticker, answer {"stickers": []}.)";

Result<std::vector<std::string>> parseStickerRequest(std::string_view body) {
  auto images = parseLotRequest(body);
  if (images && images.value().size() > kMaxStickerImagesPerRequest) {
    return Error{"The request has " + std::to_string(images.value().size()) + " photos: at most " +
                 std::to_string(kMaxStickerImagesPerRequest) + " are read at a time"};
  }
  return images;
}

std::string stickerChatRequestBody(const ChatRequestSettings &settings,
                                   const std::vector<std::string> &images) {
  std::size_t size = 1024 + kStickerInstructions.size() + settings.model.size();
  for (const auto &image : images)
    size += image.size() + 128;
  std::string out;
  out.reserve(size);

  out += R"({"model":)";
  appendJsonString(out, settings.model);
  out += R"(,"messages":[{"role":"system","content":)";
  appendJsonString(out, kStickerInstructions);
  out += R"(},{"role":"user","content":[{"type":"text","text":)";
  appendJsonString(out, std::to_string(images.size()) +
                            (images.size() == 1 ? " image" : " images") +
                            ", numbered from 0 in order. Answer with the JSON object.");
  out += '}';
  for (std::size_t index = 0; index < images.size(); ++index) {
    out += R"(,{"type":"text","text":)";
    appendJsonString(out, "Image " + std::to_string(index) + ":");
    out += R"(},{"type":"image_url","image_url":{"url":)";
    appendJsonString(out, images[index]);
    out += "}}";
  }
  out += R"(]}],"stream":false)";
  if (settings.askForJson) out += R"(,"response_format":{"type":"json_object"})";
  out += '}';
  return out;
}

} // namespace gavelry
