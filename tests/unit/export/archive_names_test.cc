/*
 * Feeds lots and photo counts through an ArchiveNames and checks the entry names it hands out,
 * along with the clashes it reports. The namer remembers the names it has given, so each batch
 * needs one instance and the order of the calls decides who keeps a plain name and who is numbered
 * on. The first test compares exact names; the other two use lot numbers too long to fit and check
 * uniqueness and length instead.
 */
#include "export/archive_names.h"

#include "export/archive_entry_name.h"

#include <gtest/gtest.h>

#include <set>

namespace gavelry {
namespace {

// A lot as the naming sees it: its number and how many photos it has.
struct NamedLot {
  // Need not be unique: the namer tells lots apart by their position in the list, which is passed
  // beside the number.
  std::string number;
  int photos;
};

struct Outcome {
  std::vector<std::string> entries;
  std::vector<std::pair<std::size_t, std::size_t>> clashes; // (lot, earlier lot)
};

Outcome nameAll(const std::string &pattern, const std::vector<NamedLot> &lots,
                const std::string &photo = "p.jpg") {
  // One namer serves the whole batch. A fresh one per lot would forget the earlier names and never
  // see a clash between lots.
  ArchiveNames names(pattern);
  Outcome out;
  for (std::size_t lot = 0; lot < lots.size(); ++lot) {
    for (int i = 0; i < lots[lot].photos; ++i) {
      const auto named = names.next(lot, lots[lot].number, photo);
      out.entries.push_back(named.entry);
      // A pair is added for each photo reported as clashing, not for each lot. Lots that merely
      // share a number add none.
      if (named.clashedWith) out.clashes.emplace_back(lot, *named.clashedWith);
    }
  }
  return out;
}

TEST(ArchiveNames, EveryPhotoGetsANameOfItsOwn) {
  struct Case {
    const char *name;
    std::string pattern;
    std::vector<NamedLot> lots;
    std::vector<std::string> entries;
    std::vector<std::pair<std::size_t, std::size_t>> clashes;
  };
  // With "{lot}{index}", lot 1's twelve photos take 11.jpg to 112.jpg. Lot 11 would start at
  // 111.jpg, finds it and 112.jpg taken, and goes on at 113.jpg. Its second photo continues from
  // there to 114.jpg without another clash, hence the single pair {1, 0}.
  const Case cases[] = {
      {"distinct numbers as before", "{lot}-{index}", {{"1", 2}, {"2", 1}},
       {"1-1.jpg", "1-2.jpg", "2-1.jpg"}, {}},
      {"a shared number counts on", "{lot}-{index}", {{"10", 4}, {"11", 1}, {"10", 3}},
       {"10-1.jpg", "10-2.jpg", "10-3.jpg", "10-4.jpg", "11-1.jpg", "10-5.jpg", "10-6.jpg",
        "10-7.jpg"},
       {}},
      {"in a folder the same", "{lot}-{index}", {{"2024/10", 2}, {"2024/10", 1}},
       {"2024/10-1.jpg", "2024/10-2.jpg", "2024/10-3.jpg"}, {}},
      {"no separator: lot 11's first photo is not lot 1's eleventh", "{lot}{index}",
       {{"1", 12}, {"11", 2}},
       {"11.jpg", "12.jpg", "13.jpg", "14.jpg", "15.jpg", "16.jpg", "17.jpg", "18.jpg", "19.jpg",
        "110.jpg", "111.jpg", "112.jpg", "113.jpg", "114.jpg"},
       {{1, 0}}},
      {"...nor the other way round", "{lot}{index}", {{"11", 1}, {"1", 11}},
       {"111.jpg", "11.jpg", "12.jpg", "13.jpg", "14.jpg", "15.jpg", "16.jpg", "17.jpg", "18.jpg",
        "19.jpg", "110.jpg", "112.jpg"},
       {{1, 0}}},
      {"numbers that make one path", "{lot}-{index}", {{"a/b", 1}, {"a\\b", 1}},
       {"a/b-1.jpg", "a/b-2.jpg"}, {{1, 0}}},
      {"a pattern without the position numbers copies", "{lot}", {{"7", 3}},
       {"7.jpg", "7~2.jpg", "7~3.jpg"}, {}},
      {"a file's name is not a folder's", "{lot}-{index}", {{"x", 1}, {"x-1.jpg/y", 1}},
       {"x-1.jpg", "y-2~2.jpg"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = nameAll(c.pattern, c.lots);
    EXPECT_EQ(out.entries, c.entries);
    EXPECT_EQ(out.clashes, c.clashes);
  }
}

TEST(ArchiveNames, NamesCutToFitStayUnique) {
  const std::string a300(300, 'a');
  ArchiveNames names("{lot}-{index}");
  std::set<std::string> given;
  // The three numbers differ only after byte 300, so once cut they all give the same stem.
  for (const std::string &number : {a300, a300 + "b", a300 + "c"}) {
    for (int i = 0; i < 3; ++i) {
      const auto named = names.next(0, number, "p.jpg");
      EXPECT_TRUE(named.shortened);
      EXPECT_LE(named.entry.size(), 255u);
      EXPECT_TRUE(given.insert(named.entry).second) << named.entry;
    }
  }
  // All nine names have the same length and stem, so the set's last one has the highest digit. The
  // count therefore runs on across the three numbers, and 249 + 6 bytes fill the limit of 255
  // exactly.
  EXPECT_EQ(*given.rbegin(), std::string(249, 'a') + "-9.jpg");
}

TEST(ArchiveNames, PathsCutToFitStayUniqueAndWithinTheirBound) {
  std::string deep;
  // Twenty folders of 251 bytes each, slash included, make 5020 bytes before the part that
  // differs.
  for (int i = 0; i < 20; ++i)
    deep += std::string(250, 'a') + "/";
  struct Case {
    const char *name;
    std::string pattern;
    std::vector<std::string> numbers; // one photo each, three times over
  };
  const Case cases[] = {
      {"folders that differ only where the path is cut",
       "{lot}-{index}",
       {deep + "p/1", deep + "q/1", deep + "r/1"}},
      {"a pattern without the position: numbered copies",
       "{lot}",
       {deep + std::string(250, 'b'), deep + std::string(250, 'b') + "c"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveNames names(c.pattern);
    std::set<std::string> given;
    // The rounds interleave the numbers, so each one comes back after the others have taken names.
    for (int round = 0; round < 3; ++round) {
      for (const auto &number : c.numbers) {
        const auto named = names.next(0, number, "p.jpg");
        EXPECT_TRUE(named.shortened);
        EXPECT_LE(named.entry.size(), kMaxPathBytes);
        // The message is built only on failure and shows the end of the path; substr needs an
        // entry of at least 760 bytes.
        EXPECT_TRUE(given.insert(named.entry).second) << named.entry.substr(760);
      }
    }
  }
}

} // namespace
} // namespace gavelry
