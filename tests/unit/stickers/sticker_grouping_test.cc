/*
 * Checks how proposeStickerLots cuts a row of photos into lots and how compareLotNumbers orders
 * lot numbers. A sticker closes a lot made of the photos since the previous sticker, plus the
 * sticker photo itself unless stickers stay in the pool; photos after the last sticker count as
 * trailing. Pools are written as token strings that pool() turns into ids and readings, and
 * summary() shortens each proposed lot to a string that the table can compare.
 */
#include "stickers/sticker_grouping.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace gavelry {
namespace {

// A pool written as one token per photo: "." a plain photo, "x" one that
// could not be read, "?" a sticker that could not be read, anything else a
// sticker with that number. Photo i is named "p<i>".
struct Pool {
  // The two lists run in step: readings[i] belongs to the photo ids[i], so pool() adds to both for
  // each token.
  std::vector<std::string> ids;
  std::vector<StickerReading> readings;
};

Pool pool(const std::string &tokens) {
  Pool made;
  std::istringstream in(tokens);
  std::string token;
  while (in >> token) {
    made.ids.push_back("p" + std::to_string(made.ids.size()));
    if (token == ".") {
      made.readings.push_back({StickerReading::Kind::Plain, {}});
    } else if (token == "x") {
      made.readings.push_back({StickerReading::Kind::NotRead, {}});
    } else if (token == "?") {
      made.readings.push_back({StickerReading::Kind::Unreadable, {}});
    } else {
      made.readings.push_back({StickerReading::Kind::Sticker, token});
    }
  }
  return made;
}

// "101/3" (number or "?", photo count), then a tag per problem.
std::string summary(const ProposedLot &lot) {
  std::string text = lot.lotNumber.value_or("?") + "/" + std::to_string(lot.photoIds.size());
  for (const auto &problem : lot.problems) {
    // The tag comes from a fragment of the message, and the first match in the chain wins. A
    // message that matches none appears whole in angle brackets, so an unexpected problem shows
    // its own text in the failed comparison.
    const auto has = [&problem](const char *words) {
      return problem.find(words) != std::string::npos;
    };
    text += has("on another sticker")       ? " twice"
            : has("already exists")         ? " exists"
            : has("may have been missed")   ? " long"
            : has("could not be read")      ? " unread"
            : has("go backwards")           ? " back"
            : has("Only the sticker photo") ? " alone"
                                            : " <" + problem + ">";
  }
  return text;
}

// The trailing space keeps a sticker added afterwards a separate token: plains(29) + "5" is 29
// plain photos and one sticker, a run of 30.
std::string plains(int count) {
  std::string tokens;
  for (int i = 0; i < count; ++i)
    tokens += ". ";
  return tokens;
}

struct GroupingCase {
  const char *name;
  std::string tokens;
  std::vector<std::string> existing;
  bool leaveStickers;
  std::vector<std::string> lots;
  std::size_t trailing;
  std::size_t unreadable;
};

TEST(ProposeStickerLots, EachStickerEndsTheRunBeforeIt) {
  // In ". x 101 x" the first unread photo stays in its run, giving 101/3, and the last one trails,
  // so trailing is 1 and unreadable is 2. A "?" sticker still closes a lot and adds nothing to the
  // unreadable count.
  const GroupingCase cases[] = {
      {"no sticker", ". . . .", {}, false, {}, 4, 0},
      {"sticker first", "101 . . 102", {}, false, {"101/1 alone", "102/3"}, 0, 0},
      {"two stickers in a row", ". . 101 102 .", {}, false, {"101/3", "102/1 alone"}, 1, 0},
      {"trailing photos", ". 101 . .", {}, false, {"101/2"}, 2, 0},
      {"unreadable sticker", ". ? . 102", {}, false, {"?/2 unread", "102/2"}, 0, 0},
      {"duplicate numbers", ". 101 . 101", {}, false, {"101/2 twice", "101/2 twice"}, 0, 0},
      {"existing lot numbers", ". 101 . 102", {"7", "101"}, false, {"101/2 exists", "102/2"}, 0, 0},
      {"numbers go backwards", ". 9 . 10 . 8", {}, false, {"9/2", "10/2", "8/2 back"}, 0, 0},
      {"a run of 30 is fine", plains(29) + "5", {}, false, {"5/30"}, 0, 0},
      {"a run of 31 may hide a sticker", plains(30) + "5", {}, false, {"5/31 long"}, 0, 0},
      {"photos not read are counted and kept in their run",
       ". x 101 x",
       {},
       false,
       {"101/3"},
       1,
       2},
      {"sticker photos left in the pool", ". . 101 . 102", {}, true, {"101/2", "102/1"}, 0, 0},
      {"only stickers, left in the pool",
       "101 102",
       {},
       true,
       {"101/0 alone", "102/0 alone"},
       0,
       0},
  };
  for (const auto &c : cases) {
    const Pool photos = pool(c.tokens);
    const StickerProposal proposal =
        proposeStickerLots(photos.ids, photos.readings, c.existing, c.leaveStickers);
    std::vector<std::string> lots;
    for (const auto &lot : proposal.lots)
      lots.push_back(summary(lot));
    EXPECT_EQ(lots, c.lots) << c.name;
    EXPECT_EQ(proposal.trailingPhotos, c.trailing) << c.name;
    EXPECT_EQ(proposal.unreadablePhotos, c.unreadable) << c.name;
    EXPECT_EQ(proposal.photosScanned, photos.ids.size()) << c.name;
  }
}

TEST(ProposeStickerLots, NamesEachLotsPhotosFirstPhotoAndSticker) {
  const Pool photos = pool(". . 101 . 102 .");
  const auto taken = proposeStickerLots(photos.ids, photos.readings, {}, false);
  // Asserted because the lines below index into lots, which is undefined behaviour on a shorter
  // list.
  ASSERT_EQ(taken.lots.size(), 2u);
  EXPECT_EQ(taken.lots[0].photoIds, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(taken.lots[0].firstPhotoId, "p0");
  EXPECT_EQ(taken.lots[0].stickerPhotoId, "p2");
  EXPECT_EQ(taken.lots[1].photoIds, (std::vector<std::string>{"p3", "p4"}));

  const auto left = proposeStickerLots(photos.ids, photos.readings, {}, true);
  // The sticker photo p2 has left the lot's photos but is still named as its sticker.
  EXPECT_EQ(left.lots[0].photoIds, (std::vector<std::string>{"p0", "p1"}));
  EXPECT_EQ(left.lots[0].stickerPhotoId, "p2");
  EXPECT_EQ(left.lots[1].firstPhotoId, "p3");
}

// Runs of digits compare as numbers, so "A2" comes before "A10" where a plain string comparison
// would reverse them. Leading zeros do not count, which makes "010" equal to "10" although the
// strings differ.
TEST(CompareLotNumbers, DigitsCompareByValue) {
  EXPECT_LT(compareLotNumbers("9", "10"), 0);
  EXPECT_GT(compareLotNumbers("100", "99"), 0);
  EXPECT_EQ(compareLotNumbers("010", "10"), 0);
  EXPECT_LT(compareLotNumbers("12", "12A"), 0);
  EXPECT_LT(compareLotNumbers("A2", "A10"), 0);
  EXPECT_GT(compareLotNumbers("B1", "A9"), 0);
  EXPECT_EQ(compareLotNumbers("7", "7"), 0);
}

} // namespace
} // namespace gavelry
