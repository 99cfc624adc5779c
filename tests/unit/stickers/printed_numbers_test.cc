/*
 * Checks the request that asks the detection service for printed lot numbers, and the parsing of
 * its answer. Images go out as a list, and the answer refers to them by their index in that list.
 * Bad entries are dropped one by one, while an answer without a list is an error as a whole.
 */
#include "stickers/printed_numbers.h"

#include "detection/lot_stickers_api.h"
#include "unit/detection/fake_transport.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

TEST(PrintedNumbersFromAnswer, KeepsTheStickersOfTheImagesSent) {
  const json answer = {{"stickers",
                        {{{"index", 0}, {"lotNumber", "12"}},
                         {{"index", 2}, {"lotNumber", 13}},
                         {{"index", 2}, {"lotNumber", "14"}},  // index repeated
                         {{"index", 3}, {"lotNumber", "15"}},  // no such image
                         {{"index", -1}, {"lotNumber", "16"}}, // no such image
                         {{"index", 1}, {"lotNumber", 1.5}},   // not text
                         {{"index", "1"}, {"lotNumber", "17"}},
                         "junk"}}};
  // Three images were sent, so the valid indexes are 0 to 2. The whole number 13 is accepted and
  // becomes the text "13". For index 2 the first entry wins, so "14" is dropped. An index given as
  // text is not converted.
  const auto found = printedNumbersFromAnswer(answer, 3);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), (std::vector<PrintedNumber>{{0, "12"}, {2, "13"}}));
  // An empty list is a valid answer: no stickers were seen.
  EXPECT_TRUE(printedNumbersFromAnswer(json{{"stickers", json::array()}}, 3).ok());
}

TEST(PrintedNumbersFromAnswer, AnAnswerWithoutAListFails) {
  // No body, a bare array and a "stickers" that is not a list must all fail, or a broken answer
  // would look like photos without stickers.
  for (const auto &body : {std::optional<json>(), std::optional<json>(json::array()),
                           std::optional<json>(json{{"stickers", "12"}})}) {
    EXPECT_FALSE(printedNumbersFromAnswer(body, 3).ok());
  }
}

TEST(ReadPrintedNumbers, PostsTheImagesAndReadsTheAnswer) {
  FakeTransport transport;
  DetectionClient client(transport, {"http://127.0.0.1:8787", "secret", {}});
  // Stays empty until the callback runs, which happens when the test answers through the fake
  // transport.
  std::optional<Result<std::vector<PrintedNumber>>> got;
  readPrintedNumbers(client, {"data:image/jpeg;base64,AA", "data:image/jpeg;base64,BB"},
                     [&got](Result<std::vector<PrintedNumber>> found) { got = std::move(found); });
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].request.url, "http://127.0.0.1:8787/api/read-lot-stickers");
  EXPECT_EQ(transport.sent[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(transport.sent[0].json(),
            json({{"images", {"data:image/jpeg;base64,AA", "data:image/jpeg;base64,BB"}}}));
  transport.answerJson(0, 200, {{"stickers", {{{"index", 1}, {"lotNumber", "7"}}}}});
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), (std::vector<PrintedNumber>{{1, "7"}}));

  readPrintedNumbers(client, {"data:image/jpeg;base64,AA"},
                     [&got](Result<std::vector<PrintedNumber>> found) { got = std::move(found); });
  // This is the second request, hence index 1. got still holds the earlier success, so the checks
  // below also show that the callback ran again.
  transport.answerJson(1, 502, {{"error", "The model server answered 500: down"}});
  ASSERT_FALSE(got->ok());
  // The message is taken from the "error" field of the body, not made from the status 502.
  EXPECT_EQ(got->error().message, "The model server answered 500: down");
}

} // namespace
} // namespace gavelry
