/*
 * Checks both ends of a sticker request: parseStickerRequest reads the client's JSON into a list
 * of images, and stickerChatRequestBody turns such a list into the chat request for the model
 * server. The first must refuse bad input before a model is asked; the second must number the
 * images, since the model's answer refers to them by index.
 */
#include "detect_service/sticker_request.h"

#include "detection/lot_stickers_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gavelry {
namespace {

using nlohmann::json;

std::string requestOf(std::size_t images) {
  // Starts as an array, so that zero images give [] and not null.
  json list = json::array();
  for (std::size_t i = 0; i < images; ++i)
    list.push_back("data:image/jpeg;base64,QUJD");
  return json{{"images", list}}.dump();
}

TEST(ParseStickerRequest, TakesUpToSixteenImages) {
  const auto sixteen = parseStickerRequest(requestOf(kMaxStickerImagesPerRequest));
  ASSERT_TRUE(sixteen.ok());
  EXPECT_EQ(sixteen.value().size(), kMaxStickerImagesPerRequest);

  const auto seventeen = parseStickerRequest(requestOf(kMaxStickerImagesPerRequest + 1));
  ASSERT_FALSE(seventeen.ok());
  // The 16 and 17 are written out, so a change to kMaxStickerImagesPerRequest fails here until the
  // text is adapted.
  EXPECT_EQ(seventeen.error().message, "The request has 17 photos: at most 16 are read at a time");
  // The rest as for lot details.
  EXPECT_FALSE(parseStickerRequest(requestOf(0)).ok());
  // Images have to be data URLs; a web address is refused.
  EXPECT_FALSE(parseStickerRequest(R"({"images": ["http://example.com/a.jpg"]})").ok());
  EXPECT_FALSE(parseStickerRequest("not json").ok());
}

TEST(StickerChatRequestBody, NumbersEachImageForTheModel) {
  // The settings carry the instructions for lot details, which must not be used here: the system
  // message has to be kStickerInstructions.
  const ChatRequestSettings settings{"vision-model", "the lot details' instructions", true};
  const json body = json::parse(stickerChatRequestBody(
      settings, {"data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"}));
  EXPECT_EQ(body["model"], "vision-model");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(kStickerInstructions));
  const json &parts = body["messages"][1]["content"];
  // One opening text, then a label and a picture for each image: 1 + 2 * 2 = 5. Each label stands
  // directly before its picture, and counts from 0 like the indexes in the answer.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0]["text"], "2 images, numbered from 0 in order. Answer with the JSON object.");
  EXPECT_EQ(parts[1], json({{"type", "text"}, {"text", "Image 0:"}}));
  EXPECT_EQ(parts[2]["image_url"]["url"], "data:image/jpeg;base64,AAAA");
  EXPECT_EQ(parts[3]["text"], "Image 1:");
  EXPECT_EQ(parts[4]["image_url"]["url"], "data:image/png;base64,BBBB");
  EXPECT_EQ(body["response_format"], json({{"type", "json_object"}}));

  const json plain =
      json::parse(stickerChatRequestBody({"m", "i", false}, {"data:image/png;base64,B"}));
  // With JSON mode off the member is left out altogether, not sent as null or false.
  EXPECT_FALSE(plain.contains("response_format"));
}

} // namespace
} // namespace gavelry
