/*
 * Checks how a server address becomes the chat endpoint and how settings and photo data URLs
 * become the request body, which is parsed back into JSON so that key order and spacing don't
 * matter.
 */
#include "model_server/chat_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gavelry {
namespace {

using nlohmann::json;

// A trailing slash must not lead to a double one, and an address that already ends in the full
// path is left alone.
TEST(ChatCompletionsUrl, AppendsThePathUnlessGiven) {
  EXPECT_EQ(chatCompletionsUrl("http://127.0.0.1:8080/v1"),
            "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(chatCompletionsUrl("https://api.example.com/v1/"),
            "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(chatCompletionsUrl("http://h/v1/chat/completions"), "http://h/v1/chat/completions");
}

TEST(ChatRequestBody, SendsTheInstructionsAndEveryPhotoInOrder) {
  const ChatRequestSettings settings{"vision-model", "Describe the lot.", true};
  const json body = json::parse(
      chatRequestBody(settings, {"data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"}));
  EXPECT_EQ(body["model"], "vision-model");
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", "Describe the lot."}}));
  // One text part comes first, so two photos make three parts and the first photo sits at index 1.
  const json &parts = body["messages"][1]["content"];
  EXPECT_EQ(body["messages"][1]["role"], "user");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["type"], "text");
  EXPECT_EQ(parts[1],
            json({{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,AAAA"}}}}));
  EXPECT_EQ(parts[2]["image_url"]["url"], "data:image/png;base64,BBBB");
  EXPECT_EQ(body["response_format"], json({{"type", "json_object"}}));
  EXPECT_EQ(body["stream"], false);

  // With the last setting false the key is left out entirely, not sent as null.
  const json plain = json::parse(chatRequestBody({"m", "i", false}, {"data:image/png;base64,B"}));
  EXPECT_FALSE(plain.contains("response_format"));
}

} // namespace
} // namespace gavelry
