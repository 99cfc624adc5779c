/*
 * Checks what DetectionClient sends and how it turns answers into replies, without a network.
 * FakeTransport records each request in sent, and the test then answers or fails it by its index,
 * which runs the client's callback. A reply holds either the result, an ApiError when the service
 * answered with a failing status, or an Error when there was no usable answer. The last tests
 * cover the check of the service's address, which comes before anything is sent.
 */
#include "detection/detection_client.h"

#include "fake_transport.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

constexpr const char *kBase = "https://detect.example.com";

struct ClientFixture : ::testing::Test {
  // Declared before the client, which is built with it and uses it as long as it lives.
  FakeTransport transport;
  DetectionClient client{transport, DetectionConfig{kBase, std::nullopt, {}}};
  std::optional<DetectionReply<LotDetails>> reply;

  // Only starts the request: the reply stays empty until the test lets the transport answer or
  // fail. The default single photo is for tests in which the content does not matter.
  void generate(std::vector<std::string> images = {"data:image/jpeg;base64,AAAA"}) {
    client.generateLotDetails(std::move(images),
                              [this](DetectionReply<LotDetails> got) { reply = std::move(got); });
  }
};

TEST_F(ClientFixture, SendsThePhotosAsOneJsonPost) {
  generate({"data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"});
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto &sent = transport.sent[0];
  EXPECT_EQ(sent.request.url, "https://detect.example.com/api/generate-lot-details");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // What FakeTransport gives for a header that was not sent. Without a token the header must be
  // missing, not empty.
  EXPECT_EQ(sent.header("Authorization"), "<none>");
  EXPECT_EQ(sent.json(),
            json({{"images", {"data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"}}}));
  EXPECT_EQ(sent.limits, HttpLimits{});
  EXPECT_FALSE(reply); // until the answer comes
}

TEST_F(ClientFixture, ALotWithoutPhotosSendsAnEmptyListAndTheAnswerDecides) {
  generate({});
  ASSERT_EQ(transport.sent.size(), 1u);
  // An empty list has to be sent as [] and not as null. The client does not refuse a lot without
  // photos itself but leaves that to the service.
  EXPECT_EQ(transport.sent[0].json(), json({{"images", json::array()}}));
  transport.answerJson(0, 200, json{{"title", "Empty box"}, {"description", "Nothing"}});
  EXPECT_EQ(std::get<LotDetails>(*reply), (LotDetails{"Empty box", "Nothing"}));
}

TEST(DetectionClient, SendsTheTokenAsBearer) {
  FakeTransport transport;
  DetectionClient client(transport, {kBase, "s3cret", {}});
  // The path is added to the base address. The callback ignores the reply, as only the request
  // matters here.
  client.postJson("/x", json::object(), [](auto) {});
  EXPECT_EQ(transport.sent.at(0).header("Authorization"), "Bearer s3cret");
}

struct AnswerCase {
  const char *name;
  int status;
  std::string body;
  // The whole reply is compared, so a case also fixes which kind of failure it is, not just the
  // text.
  DetectionReply<LotDetails> expected;
};

std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Takes the client and transport from the fixture, made anew for each case, so the request under
// test has index 0.
class Answers : public ClientFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, BecomeDetailsOrFailures) {
  generate();
  transport.answer(0, GetParam().status, GetParam().body);
  // The callback must have run inside answer(); dereferencing an empty reply below would be
  // undefined.
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, GetParam().expected);
}

// Taken from the client's own constants, so the cases follow when the wording changes.
const std::string kNotAnObject(kNotAnObjectMessage);
const std::string kNoTitle(kNoTitleMessage);

// Titles are cut to 50 UTF-16 units: 8 * 10 = 80 digits become 50, while the 3000 characters of
// the description stay whole. Statuses 200, 201 and 204 count as success, and then the body must
// be an object with a usable title. For other statuses the service's own error text is used, or
// "Request failed with status N" when it is empty or missing. The code is kept as the JSON value
// it was, text or number. The case names become test names, so they may hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    DetectionClient, Answers,
    ::testing::Values(
        AnswerCase{"LongTitleIsCutTo50", 200,
                   json{{"title", repeat("0123456789", 8)},
                        {"description", repeat("long text ", 300)},
                        {"confidence", 0.9}}
                       .dump(),
                   LotDetails{repeat("0123456789", 5), repeat("long text ", 300)}},
        // 49 units, then a character of two units: the cut keeps 49.
        AnswerCase{"CutNeverSplitsASurrogatePair", 200,
                   json{{"title", repeat("a", 49) + "\U0001F48E gem"}, {"description", "d"}}.dump(),
                   LotDetails{repeat("a", 49), "d"}},
        // An answer without a usable title fails: a placeholder would pass for
        // a detected title and replace the user's.
        AnswerCase{"EmptyTitleAndNoDescription", 200, json{{"title", ""}}.dump(), Error{kNoTitle}},
        AnswerCase{"NullMembers", 201, json{{"title", nullptr}, {"description", nullptr}}.dump(),
                   Error{kNoTitle}},
        AnswerCase{"BlankTitle", 200, json{{"title", " \t "}, {"description", "d"}}.dump(),
                   Error{kNoTitle}},
        AnswerCase{"TitleOfTheWrongType", 200, json{{"title", 42}, {"description", "d"}}.dump(),
                   Error{kNoTitle}},
        AnswerCase{"NoTitleMember", 200, json{{"description", "d"}}.dump(), Error{kNoTitle}},
        AnswerCase{"DescriptionOfTheWrongType", 200,
                   json{{"title", "Clock"}, {"description", {{"text", "d"}}}}.dump(),
                   Error{std::string(kDescriptionNotTextMessage)}},
        // No description: the runner decides what the lot keeps.
        AnswerCase{"TitleWithoutDescription", 200, json{{"title", "Clock"}}.dump(),
                   LotDetails{"Clock", std::nullopt}},
        AnswerCase{"TitleWithEmptyDescription", 200,
                   json{{"title", "Clock"}, {"description", ""}}.dump(),
                   LotDetails{"Clock", std::nullopt}},
        AnswerCase{"ServerErrorWithTextAndCode", 500,
                   json{{"error", "Model overloaded"}, {"code", "MODEL_BUSY"}}.dump(),
                   ApiError{"Model overloaded", json("MODEL_BUSY")}},
        AnswerCase{"GatewayHtmlPage", 502, "<html><body>Bad Gateway</body></html>",
                   ApiError{"Request failed with status 502", std::nullopt}},
        AnswerCase{"EmptyErrorText", 400, json{{"error", ""}, {"code", 17}}.dump(),
                   ApiError{"Request failed with status 400", json(17)}},
        AnswerCase{"FailureWithoutBody", 404, "",
                   ApiError{"Request failed with status 404", std::nullopt}},
        AnswerCase{"SuccessThatIsAList", 200, "[1, 2]", Error{kNotAnObject}},
        AnswerCase{"SuccessThatIsNotJson", 200, "OK", Error{kNotAnObject}},
        AnswerCase{"SuccessWithoutBody", 204, "", Error{kNotAnObject}}),
    [](const auto &test) { return test.param.name; });

TEST_F(ClientFixture, ATransportFailurePassesThroughWithItsMessage) {
  generate();
  transport.fail(0, "Failed to connect to detect.example.com port 443: Connection refused");
  // An Error and not an ApiError, because no status was ever received.
  EXPECT_EQ(*reply, (DetectionReply<LotDetails>{Error{
                        "Failed to connect to detect.example.com port 443: Connection refused"}}));
}

TEST_F(ClientFixture, PostJsonGivesTheParsedBodyOrNothing) {
  std::vector<DetectionReply<std::optional<json>>> replies;
  // Used for both requests. Replies are added in the order of the answers, which here is also the
  // order of sending.
  const auto keep = [&replies](auto got) { replies.push_back(std::move(got)); };
  client.postJson("/a", json{{"x", 1}}, keep);
  client.postJson("/b", json{{"x", 2}}, keep);
  EXPECT_EQ(transport.sent[1].request.url, "https://detect.example.com/b");
  EXPECT_EQ(transport.sent[1].body, R"({"x":2})");
  transport.answer(0, 200, R"({"ok":true})");
  transport.answer(1, 200, "not json");
  EXPECT_EQ(replies[0], (DetectionReply<std::optional<json>>{json{{"ok", true}}}));
  // A successful status with a body that is not JSON is no failure at this level: the reply holds
  // an empty optional. It is generateLotDetails that turns such an answer into an Error.
  EXPECT_EQ(replies[1], (DetectionReply<std::optional<json>>{std::optional<json>{}}));
}

// Plain http:// only to this computer; anything else needs https://.
struct AddressCase {
  const char *url;
  // Whether the address is accepted, seen by whether a request reaches the transport.
  bool sent;
};

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, AreCheckedBeforeAnythingIsSent) {
  FakeTransport transport;
  DetectionClient client(transport, {GetParam().url, std::nullopt, {}});
  std::optional<DetectionReply<LotDetails>> reply;
  // No photos are needed, since the address is looked at whatever the list holds.
  client.generateLotDetails({}, [&reply](auto got) { reply = std::move(got); });
  EXPECT_EQ(transport.sent.size(), GetParam().sent ? 1u : 0u);
  if (!GetParam().sent) {
    // A refusal calls back before generateLotDetails returns; there is no request whose answer
    // could bring it later.
    ASSERT_TRUE(reply) << "refused at once";
    ASSERT_TRUE(std::holds_alternative<Error>(*reply));
  }
}

INSTANTIATE_TEST_SUITE_P(DetectionClient, Addresses,
                         ::testing::Values(AddressCase{"https://detect.example.com", true},
                                           AddressCase{"HTTPS://detect.example.com:8443/v1", true},
                                           AddressCase{"http://127.0.0.1:8080", true},
                                           AddressCase{"http://127.4.5.6", true},
                                           AddressCase{"http://localhost:9000", true},
                                           AddressCase{"http://LocalHost", true},
                                           AddressCase{"http://[::1]:9000", true},
                                           AddressCase{"http://detect.example.com", false},
                                           AddressCase{"http://192.168.1.20:8080", false},
                                           AddressCase{"http://127.0.0.1.example.com", false},
                                           AddressCase{"http://localhost.example.com", false},
                                           AddressCase{"http://localhost@example.com", false},
                                           AddressCase{"http://[::2]", false},
                                           AddressCase{"ftp://detect.example.com", false},
                                           AddressCase{"detect.example.com", false},
                                           AddressCase{"https://", false}));

TEST(DetectionClient, RefusalMessagesSayWhatToDo) {
  // checkServiceAddress gives an error only for a refused address, so reading the message relies
  // on each of these being refused.
  EXPECT_EQ(checkServiceAddress("")->message, kNotConfiguredMessage);
  // Only the host is named in the message: the scheme, the port 80 and the path /x are left out.
  EXPECT_EQ(checkServiceAddress("http://detect.example.com:80/x")->message,
            "Plain http:// is refused for the image-detection service at detect.example.com: use "
            "its https:// address (plain http:// is allowed only for a service on this computer)");
  EXPECT_EQ(checkServiceAddress("detect.example.com")->message,
            "The image-detection service address \"detect.example.com\" is not an https:// "
            "address");
}

} // namespace
} // namespace gavelry
