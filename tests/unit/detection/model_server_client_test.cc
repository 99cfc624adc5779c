/*
 * Checks the HTTP request that ModelServerClient sends for a lot's photos and how it turns the
 * server's answer into a title and description or an error. A fake transport stands in for the
 * network: detect() sends a request, the test inspects it or hands back a status and body, and the
 * result lands in reply.
 */
#include "detection/model_server_client.h"

#include "unit/detection/fake_transport.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The extra braces around the message object make choices an array of one: nlohmann::json reads a
// list of string-and-value pairs as an object and other lists as an array.
std::string chatAnswer(const std::string &content) {
  return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

struct Direct : ::testing::Test {
  FakeTransport transport;
  std::optional<DetectionReply<LotDetails>> reply;

  // The client is gone when this returns, while its request is still unanswered, so a reply must
  // reach the handler without the client being alive.
  void detect(std::optional<std::string> apiKey) {
    ModelServerClient client(transport,
                             {"http://127.0.0.1:8080/v1", std::move(apiKey),
                              {"gemma", "Describe the lot.", true}},
                             40s);
    client.generateLotDetails({"data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"},
                              [this](DetectionReply<LotDetails> got) { reply = std::move(got); });
  }
};

TEST_F(Direct, SendsGavelryDetectsRequestWithinItsLimits) {
  detect("sk-0123456789");
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto &sent = transport.sent[0];
  EXPECT_EQ(sent.request.url, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-0123456789");
  const json body = sent.json();
  EXPECT_EQ(body["model"], "gemma");
  EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "Describe the lot."}}));
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], "data:image/jpeg;base64,AAAA");
  EXPECT_EQ(body["messages"][1]["content"][2]["image_url"]["url"], "data:image/png;base64,BBBB");
  EXPECT_EQ(body["response_format"], (json{{"type", "json_object"}}));
  EXPECT_EQ(sent.limits, modelCallLimits(40s));
}

TEST_F(Direct, ReadsTheAnswerAsGavelryDetectDoes) {
  struct Case {
    const char *name;
    int status;
    std::string body;
    std::optional<std::string> key;
    DetectionReply<LotDetails> expected;
  };
  // A 401 reads differently with and without a key: without one the user is asked to enter it,
  // with one the server's own message is shown. That message quotes the key in capitals, SK- for
  // sk-, and it is still replaced by [API key].
  const Case cases[] = {
      {"a fenced answer", 200,
       chatAnswer("Here:\n```json\n{\"title\": \"Brass clock\", \"description\": \"Ticks.\"}\n```"),
       std::nullopt, LotDetails{"Brass clock", "Ticks."}},
      {"labelled lines without a description", 200, chatAnswer("Title: Vase"), std::nullopt,
       LotDetails{"Vase", std::nullopt}},
      {"a description alone", 200, chatAnswer(R"({"description": "Blue."})"), std::nullopt,
       Error{"The model's answer holds no title"}},
      {"a key wanted", 401, "{}", std::nullopt,
       Error{"The model server at http://127.0.0.1:8080/v1 needs an API key: enter it in Image "
             "Detection Settings"}},
      {"the key quoted back", 401, R"({"error": {"message": "Bad key SK-0123456789"}})",
       "sk-0123456789",
       Error{"The model server answered 401: Bad key [API key]"}},
  };
  for (const auto &c : cases) {
    // Emptying both keeps the cases apart: index 0 in answer() is then this case's request, and a
    // reply left over from the case before can't pass for this one's.
    reply.reset();
    transport.sent.clear();
    detect(c.key);
    transport.answer(0, c.status, c.body);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply, c.expected) << c.name;
  }
}

} // namespace
} // namespace gavelry
