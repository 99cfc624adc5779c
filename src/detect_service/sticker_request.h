#pragma once

#include "base/result.h"
#include "model_server/chat_request.h"

#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// What the model is told when it reads lot stickers.
extern const std::string_view kStickerInstructions;

// The images of a read-lot-stickers request {"images": [data URLs]}, in
// order: what parseLotRequest takes, and at most kMaxStickerImagesPerRequest.
Result<std::vector<std::string>> parseStickerRequest(std::string_view body);

// The Chat Completions request for one sticker request: the sticker
// instructions as the system message, then each image after a text naming
// its index. `settings` gives the model and whether to ask for JSON; its
// instructions (the lot details') are not used.
std::string stickerChatRequestBody(const ChatRequestSettings &settings,
                                   const std::vector<std::string> &images);

} // namespace gavelry
