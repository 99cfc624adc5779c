/*
 * Checks which problems are found in a batch of lots before it is exported. Most tests start from
 * clean lots, spoil chosen fields and compare the findings of exportCheck, which looks at one kind
 * of export, or of lotProblems, which covers both kinds and is keyed by lot id. LotProblemFinder
 * keeps state between calls, so its test holds it against a fresh lotProblems after each change.
 */
#include "export/export_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace gavelry {
namespace {

using enum LotProblemKind;

// A lot that exports cleanly, with `photos` photos.
Lot cleanLot(std::string number, int photos = 1) {
  Lot lot;
  lot.id = "lot-" + number;
  // Comes after the id is built, because the move leaves `number` unspecified. The id keeps the
  // first number even when a test changes lotNumber later.
  lot.lotNumber = std::move(number);
  lot.title = "Brass lamp";
  lot.description = "A lamp";
  lot.status = LotStatus::Done;
  for (int i = 0; i < photos; ++i) {
    lot.images.emplace_back();
    lot.images.back().id = lot.id + "-p" + std::to_string(i);
    // Every photo has the same name, so differing archive names must come from the pattern and the
    // lot number.
    lot.images.back().name = "p.jpg";
  }
  return lot;
}

// Each named lot's problem kinds for `kind`'s export, in list order.
std::vector<std::pair<std::string, std::vector<LotProblemKind>>>
kinds(const std::vector<Lot> &lots, ExportKind kind, const std::string &pattern = "{lot}-{index}") {
  std::vector<std::pair<std::string, std::vector<LotProblemKind>>> out;
  const auto check = exportCheck(lots, pattern, kind);
  // No result counts as no problems, so an expected empty list doesn't tell a missing check from
  // one without lots.
  if (!check) return out;
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function with a return
  // type can't do.
  EXPECT_EQ(check->kind, kind);
  for (const auto &lot : check->lots) {
    std::vector<LotProblemKind> found;
    for (const auto &problem : lot.problems)
      found.push_back(problem.kind);
    out.emplace_back(lot.lotNumber, found);
  }
  return out;
}

using Named = std::vector<std::pair<std::string, std::vector<LotProblemKind>>>;

TEST(ExportCheck, EachProblemIsFoundForTheExportsItSpoils) {
  struct Case {
    const char *name;
    std::function<void(std::vector<Lot> &)> change; // to lots 1, 2, 3
    // Lots without problems are left out of both lists, and the others appear under their number
    // as changed.
    Named spreadsheet;
    Named archive;
  };
  const Case cases[] = {
      {"a clean batch", [](std::vector<Lot> &) {}, {}, {}},
      {"two lots with one number",
       [](std::vector<Lot> &lots) { lots[2].lotNumber = "1"; },
       {{"1", {SharedNumber}}, {"1", {SharedNumber}}},
       {{"1", {SharedNumber}}, {"1", {SharedNumber}}}},
      {"an empty number",
       [](std::vector<Lot> &lots) { lots[1].lotNumber = " "; },
       {{" ", {EmptyNumber}}},
       {{" ", {EmptyNumber}}}},
      {"two empty numbers are not a shared number",
       [](std::vector<Lot> &lots) { lots[0].lotNumber = lots[1].lotNumber = ""; },
       {{"", {EmptyNumber}}, {"", {EmptyNumber}}},
       {{"", {EmptyNumber}}, {"", {EmptyNumber}}}},
      {"no photos: the archive only",
       [](std::vector<Lot> &lots) { lots[1].images.clear(); },
       {},
       {{"2", {NoPhotos}}}},
      {"a draft title",
       [](std::vector<Lot> &lots) { lots[0].title = "Draft Lot"; },
       {{"1", {DraftTitle}}},
       {{"1", {DraftTitle}}}},
      {"an empty title",
       [](std::vector<Lot> &lots) { lots[0].title = "  "; },
       {{"1", {DraftTitle}}},
       {{"1", {DraftTitle}}}},
      {"a failed detection",
       [](std::vector<Lot> &lots) {
         // A failed lot carries the error message in its description, so the two are set together.
         lots[2].status = LotStatus::Error;
         lots[2].description = "Request failed with status 502";
       },
       {{"3", {DetectionFailed}}},
       {{"3", {DetectionFailed}}}},
      {"the minimum above the maximum",
       [](std::vector<Lot> &lots) {
         lots[0].presaleEstimateMin = 50;
         lots[0].presaleEstimateMax = 20;
         lots[1].presaleEstimateMin = 20; // equal, or one missing: fine
         lots[1].presaleEstimateMax = 20;
         lots[2].presaleEstimateMin = 50;
       },
       {{"1", {EstimatesReversed}}},
       {{"1", {EstimatesReversed}}}},
      {"formulas in any text column: the spreadsheet only, one per cell",
       [](std::vector<Lot> &lots) {
         // Each cell counts by itself: number and title both start a formula, so this lot gets
         // FormulaStart twice.
         lots[0].lotNumber = "=1+1";
         lots[0].title = "=2+3";
         lots[1].description = "=HYPERLINK(\"http://x.example\",\"Click\")";
         // A leading minus makes a formula here because a calculation follows; a plain "-5" in the
         // next case does not.
         lots[1].sellerCode = "-2+3";
         lots[2].title = "@SUM(1,2)";
       },
       {{"=1+1", {FormulaStart, FormulaStart}},
        {"2", {FormulaStart, FormulaStart}},
        {"3", {FormulaStart}}},
       {}},
      {"texts and numbers that spreadsheets keep are no formulas",
       [](std::vector<Lot> &lots) {
         lots[0].lotNumber = "-5";
         lots[0].title = "-3 pieces";
         lots[1].description = "- a list item";
         lots[1].sellerCode = "+44 20 7946 0000";
         lots[2].title = "+ brass";
         // The sign alone isn't enough: "@SUM(1,2)" above is reported, "@K" is not.
         lots[2].sellerCode = "@K";
         lots[2].description = "A = B";
       },
       {},
       {}},
      {"several problems of one lot, in a fixed order",
       [](std::vector<Lot> &lots) {
         // Lot 2 now repeats lot 1's number, so the untouched lot 1 is reported as well.
         lots[1].lotNumber = "1";
         lots[1].title = "Draft Lot";
         lots[1].images.clear();
       },
       {{"1", {SharedNumber}}, {"1", {SharedNumber, DraftTitle}}},
       {{"1", {SharedNumber}}, {"1", {SharedNumber, DraftTitle, NoPhotos}}}},
      {"a lot number too long for file names: the archive only",
       [](std::vector<Lot> &lots) { lots[0].lotNumber = std::string(300, '9'); },
       {},
       {{std::string(300, '9'), {LongName}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change leaks into the next one.
    std::vector<Lot> lots = {cleanLot("1"), cleanLot("2"), cleanLot("3")};
    c.change(lots);
    EXPECT_EQ(kinds(lots, ExportKind::Spreadsheet), c.spreadsheet);
    EXPECT_EQ(kinds(lots, ExportKind::Archive), c.archive);
  }
}

TEST(ExportCheck, TheSpreadsheetsCheckCountsTheCellsItCanWriteAsText) {
  std::vector<Lot> lots = {cleanLot("=1+1"), cleanLot("2", 0), cleanLot("3")};
  lots[0].description = "=2+3";
  lots[2].sellerCode = "+A1";
  lots[2].title = "Draft Lot";
  const auto spreadsheet = exportCheck(lots, "{lot}-{index}", ExportKind::Spreadsheet);
  ASSERT_TRUE(spreadsheet);
  // Lot "=1+1" has two such cells, its number and its description, and lot 3 has one, "+A1". The
  // draft title is a problem but not a formula, so it adds nothing.
  EXPECT_EQ(spreadsheet->formulaCells, 3u);
  const auto archive = exportCheck(lots, "{lot}-{index}", ExportKind::Archive);
  ASSERT_TRUE(archive);
  // The missing photos and the draft title still give the archive's check something to report,
  // while its formula count stays at zero.
  EXPECT_EQ(archive->formulaCells, 0u);
}

TEST(ExportCheck, PhotoNamesThatClashUnderTheNamingNameBothLots) {
  const std::vector<Lot> lots = {cleanLot("1", 11), cleanLot("5"), cleanLot("11")};
  EXPECT_EQ(kinds(lots, ExportKind::Archive, "{lot}-{index}"), Named{});
  // Lot 1's eleventh photo and lot 11's first would both be 111.jpg. With the dash they are
  // 1-11.jpg and 11-1.jpg, so the same lots pass above.
  EXPECT_EQ(kinds(lots, ExportKind::Archive, "{lot}{index}"),
            (Named{{"1", {NameClash}}, {"11", {NameClash}}}));
  EXPECT_EQ(kinds(lots, ExportKind::Spreadsheet, "{lot}{index}"), Named{});
  const auto check = exportCheck(lots, "{lot}{index}", ExportKind::Archive);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->lots[0].problems[0].reason,
            "Its photos' file names clash with those of lot \"11\": the later photos are "
            "numbered on");
  EXPECT_EQ(check->lots[1].lotId, "lot-11");
  // The position counts from one in the whole batch: lot 11 is third there, though second in the
  // check's list because lot 5 has no problem.
  EXPECT_EQ(check->lots[1].position, 3u);
}

TEST(ExportCheck, ReasonsSayWhatIsWrong) {
  std::vector<Lot> lots = {cleanLot("10"), cleanLot("10"), cleanLot("10"), cleanLot("")};
  // Three lots share the number 10 and so got the same id from cleanLot. The results are looked up
  // by id, so each lot needs its own.
  for (std::size_t i = 0; i < lots.size(); ++i)
    lots[i].id = "L" + std::to_string(i);
  lots[0].status = LotStatus::Error;
  lots[0].description = "Request failed with status 502";
  lots[1].presaleEstimateMin = 50;
  lots[1].presaleEstimateMax = 12.5;
  lots[2].sellerCode = "=HYPERLINK(\"x\")";
  lots[3].title = "Draft Lot";
  // Longer than a reason will quote: the expected text keeps the first 60 characters and adds
  // "...", while the 30 characters of the first lot's message appear whole.
  lots[3].description = std::string(100, 'x');
  lots[3].status = LotStatus::Error;
  const auto problems = lotProblems(lots, "{lot}-{index}");
  const auto reasons = [&](const std::string &id) {
    std::vector<std::string> out;
    // at() throws for an id without an entry, so this works only for lots that have a problem.
    for (const auto &problem : problems.at(id))
      out.push_back(problem.reason);
    return out;
  };
  EXPECT_EQ(reasons(lots[0].id), (std::vector<std::string>{
                                     "2 other lots have the number \"10\"",
                                     "Image detection failed: \"Request failed with status 502\"",
                                 }));
  // Index 1, since the shared number comes first for this lot and the next.
  EXPECT_EQ(reasons(lots[1].id)[1], "The minimum estimate (50) is above the maximum (12.5)");
  EXPECT_EQ(reasons(lots[2].id)[1], "The seller code \"=HYPERLINK(\"x\")\" is a formula to "
                                    "spreadsheet programs: they show its result, not the text");
  EXPECT_EQ(reasons(lots[3].id),
            (std::vector<std::string>{"No lot number", "The title is still \"Draft Lot\"",
                                      "Image detection failed: \"" + std::string(60, 'x') +
                                          "...\""}));
}

TEST(ExportCheck, CardsHearOfEveryProblemLotsWithoutNone) {
  std::vector<Lot> lots = {cleanLot("1"), cleanLot("2", 0)};
  lots[0].title = "=SUM(A1)";
  const auto problems = lotProblems(lots, "{lot}-{index}");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems.at("lot-1").at(0).kind, FormulaStart); // the spreadsheet's
  EXPECT_EQ(problems.at("lot-2").at(0).kind, NoPhotos);     // the archive's
  // Clean lots have no entry at all, rather than one with an empty list.
  EXPECT_TRUE(lotProblems({cleanLot("1"), cleanLot("2")}, "{lot}-{index}").empty());
}

TEST(ExportCheck, TheFinderKeepsUpWithEveryKindOfChange) {
  // Each step changes the batch; the finder, which names the photos again
  // only when their names may change, must say what a fresh look says.
  std::vector<Lot> lots = {cleanLot("1", 11), cleanLot("2"), cleanLot("11")};
  std::string pattern = "{lot}-{index}";
  // The steps capture the batch and the pattern by reference and build on each other, so their
  // order matters. The last one shares a number only because the first lot is still "1", and the
  // clash at step two needs lot 1's eleven photos.
  const std::function<void()> steps[] = {
      [&] { lots[1].title = "Draft Lot"; },                 // text only
      [&] { pattern = "{lot}{index}"; },                    // lots 1 and 11 clash
      [&] { lots[2].lotNumber = "12"; },                    // now they do not
      [&] { lots[1].images.clear(); },                      // no photos
      [&] { lots[0].images.back().name = "x.png"; },        // a photo's name
      [&] { lots[2].lotNumber = std::string(300, '1'); },   // too long
      [&] { lots.pop_back(); },                             // a lot less
      [&] { lots.push_back(cleanLot("1")); },               // a shared number
  };
  LotProblemFinder finder;
  // Fills the finder before the first change, so that a result kept too long would show up in the
  // steps.
  EXPECT_EQ(finder.find(lots, pattern), lotProblems(lots, pattern));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    EXPECT_EQ(finder.find(lots, pattern), lotProblems(lots, pattern));
    // The second call finds nothing changed, so it tests the answer the finder gives from what it
    // kept.
    EXPECT_EQ(finder.find(lots, pattern), lotProblems(lots, pattern)); // and again, unchanged
  }
}

TEST(ExportCheck, AFailedDetectionIsReadFromTheLotsStatus) {
  Lot lot = cleanLot("1");
  // The lot does have a description, but while its status is Done that text is not taken for an
  // error message.
  EXPECT_EQ(failedDetectionMessage(lot), std::nullopt);
  lot.status = LotStatus::Error;
  lot.description = "Model overloaded";
  EXPECT_EQ(failedDetectionMessage(lot), "Model overloaded");
}

} // namespace
} // namespace gavelry
