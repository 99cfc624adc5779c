/*
 * Checks how a model's free-form text becomes a list of stickers, and how that list or its absence
 * becomes a reply. readStickerAnswer does the reading; replyForStickers takes a whole backend
 * outcome and must treat failed calls just as replyForBackend does.
 */
#include "detect_service/sticker_reply.h"

#include "chat_answer.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

TEST(ReadStickerAnswer, FindsTheListInWhatModelsWrite) {
  using Stickers = std::vector<ReadSticker>;
  struct Case {
    const char *name;
    std::string answer;
    // An empty list is a valid answer, "no stickers seen", while nullopt means that no list was
    // found at all.
    std::optional<Stickers> expected;
  };
  // Values are normalised on the way: the index "4" becomes 4, the number 10 becomes "10" and " 8
  // " loses its blanks. Of two entries for image 1 the first one stays, so "2" wins over "3".
  const Case cases[] = {
      {"clean", R"({"stickers": [{"index": 3, "lotNumber": "112"}]})", Stickers{{3, "112"}}},
      {"none", R"({"stickers": []})", Stickers{}},
      {"in a code fence", "```json\n{\"stickers\": [{\"index\": 0, \"lotNumber\": \"7\"}]}\n```",
       Stickers{{0, "7"}}},
      {"in prose", R"(Here you are: {"stickers": [{"index": 1, "lotNumber": " 8 "}]} Done.)",
       Stickers{{1, "8"}}},
      {"a bare list", R"([{"index": 2, "lotNumber": "9"}])", Stickers{{2, "9"}}},
      {"other spellings", R"({"Stickers": [{"Index": "4", "lot_number": 10}]})",
       Stickers{{4, "10"}}},
      {"left out: beyond the images, no number, repeated",
       R"({"stickers": [{"index": 5, "lotNumber": "1"}, {"index": 0, "lotNumber": ""},
                        {"index": 1, "lotNumber": "2"}, {"index": 1, "lotNumber": "3"},
                        {"index": -1, "lotNumber": "4"}, "junk"]})",
       Stickers{{1, "2"}}},
      {"no list", R"({"title": "Clock"})", std::nullopt},
      {"not JSON", "I cannot see any stickers.", std::nullopt},
  };
  for (const auto &c : cases) {
    // The 5 is the number of images, so indexes 0 to 4 are accepted, and 5 and -1 are dropped.
    EXPECT_EQ(readStickerAnswer(c.answer, 5), c.expected) << c.name;
  }
}

TEST(ReplyForStickers, AnswersTheListOrFailsAsForLotDetails) {
  const BackendFacts backend{"http://127.0.0.1:8080/v1", false, std::chrono::seconds(110)};
  const auto ok = replyForStickers(
      HttpAnswer{200, chatAnswer(R"({"stickers": [{"index": 1, "lotNumber": "12"}]})")}, backend,
      2);
  EXPECT_EQ(ok, (ServiceReply{200, {{"stickers", {{{"index", 1}, {"lotNumber", "12"}}}}}}));

  for (const Result<HttpAnswer> &outcome :
       {Result<HttpAnswer>(Error{"silence", ErrorKind::kTimedOut}),
        Result<HttpAnswer>(Error{"Failed to connect"}),
        Result<HttpAnswer>(HttpAnswer{500, R"({"error": {"message": "down"}})"}),
        Result<HttpAnswer>(HttpAnswer{401, "{}"}), Result<HttpAnswer>(HttpAnswer{200, "{}"}),
        Result<HttpAnswer>(HttpAnswer{200, chatAnswer("  ")})}) {
    // Comparing with replyForBackend instead of fixed texts keeps the two in step when a wording
    // changes.
    EXPECT_EQ(replyForStickers(outcome, backend, 2), replyForBackend(outcome, backend));
  }

  // The call succeeded but its text holds no list, so the failure names stickers where the lot's
  // reply names title and description.
  const auto unreadable = replyForStickers(HttpAnswer{200, chatAnswer("No idea.")}, backend, 2);
  EXPECT_EQ(unreadable, failureReply(502, "unreadable_answer",
                                     "The model's answer holds no list of stickers: \"No idea.\""));
}

} // namespace
} // namespace gavelry
