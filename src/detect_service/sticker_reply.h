#pragma once

#include "base/result.h"
#include "detect_service/service_reply.h"
#include "detection/http_transport.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// A sticker the model read: the image's index and its number, trimmed.
struct ReadSticker {
  std::size_t index = 0;
  std::string lotNumber;
  friend bool operator==(const ReadSticker &, const ReadSticker &) = default;
};

// The stickers in a model's answer: {"stickers": [{"index", "lotNumber"}]}
// clean or inside prose or a code fence (a bare list is taken too). An
// index may be a number or numeric text and a number text or a whole
// number; entries outside the `imageCount` images, without a number, or
// repeating an index are left out. nullopt when there is no such list.
std::optional<std::vector<ReadSticker>> readStickerAnswer(std::string_view answer,
                                                          std::size_t imageCount);

// The service's reply to a read-lot-stickers request from what the backend
// call ended in: {"stickers": [...]} (200), or the same failures as for lot
// details, with 502 "unreadable_answer" when the answer holds no list.
ServiceReply replyForStickers(const Result<HttpAnswer> &outcome, const BackendFacts &backend,
                              std::size_t imageCount);

} // namespace gavelry
