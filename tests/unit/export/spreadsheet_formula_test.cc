#include "export/spreadsheet_formula.h"

#include "export/download_folder.h"
#include "export/spreadsheet_text.h"
#include "support/temp_dir.h"
#include "unit/export/independent_readers.h"

#include <gtest/gtest.h>

#include <optional>

namespace gavelry {
namespace {

struct Case {
  std::string text;
  bool formula;                       // runsAsFormula
  std::optional<std::string> shownBy; // what LibreOffice Calc shows, if not the text
};

// What LibreOffice Calc 7.4 shows was read from its own conversion of the
// file (the test below); Excel's side follows its formula grammar.
const Case kCases[] = {
    // LibreOffice runs a one-line text after "=", whatever follows.
    {"=1+1", true, "2"},
    {"=2+3", true, "5"},
    {R"(=HYPERLINK("http://x.example","click"))", true, "click"},
    {"=x", true, "#NAME?"},
    {"=1+1 ", true, "2"},
    {"== Heading ==", true, "Err:510"},
    {"=", false, std::nullopt},
    // On several lines LibreOffice keeps it; Excel runs what reads as a formula.
    {"=1+1\n", true, std::nullopt},
    {"=1+1\nmore", false, std::nullopt},
    // Texts and numbers both keep: a word, words apart, a plain number.
    {"-3 pieces", false, std::nullopt},
    {"- a list item", false, std::nullopt},
    {"+44 20 7946 0000", false, std::nullopt},
    {"-5", false, std::nullopt},
    {"+5", false, "5"},
    {"-2.5", false, std::nullopt},
    {"-5%", false, "-5.00%"}, // a number, as a percentage
    {"+ brass", false, std::nullopt},
    {"@home", false, std::nullopt},
    {"@", false, std::nullopt},
    {"-", false, std::nullopt},
    {"-1 pieces", false, std::nullopt},
    {"+44 bowl", false, std::nullopt},
    {"-XYZ9", false, std::nullopt}, // past the last column: a name
    {" =1+1", false, std::nullopt},
    {"'=1+1", false, std::nullopt},
    {"1+1", false, std::nullopt},
    {"A = B", false, std::nullopt},
    // Excel runs these; LibreOffice shows them as typed.
    {"-2+3", true, std::nullopt},
    {"+1+1", true, std::nullopt},
    {"-3 + 2", true, std::nullopt},
    {"+A1", true, std::nullopt},
    {"-$B$2", true, std::nullopt},
    {"-A1:C3", true, std::nullopt},
    {"-Sheet1!A1", true, std::nullopt},
    {"@SUM(1,2)", true, std::nullopt},
    {"-SUM(A1:A3;2)", true, std::nullopt},
    {"+IF(A1,,\"x\")", true, std::nullopt},
    {"-(5)", true, std::nullopt},
    {"--5", true, std::nullopt},
    {"+TRUE", true, std::nullopt},
    {"-2024-01-01", true, std::nullopt},
    {"+cmd|' /C calc'!A0", true, std::nullopt},
    {"-1e5+1", true, std::nullopt},
    {"+\"x\"&\"y\"", true, std::nullopt},
};

TEST(SpreadsheetFormula, OnlyWhatASpreadsheetRunsIsAFormula) {
  for (const auto &c : kCases) {
    EXPECT_EQ(runsAsFormula(c.text), c.formula) << c.text;
  }
}

TEST(SpreadsheetFormula, DeepNestingEndsWithoutRecursingForEver) {
  const std::string deep = "-" + std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_FALSE(runsAsFormula(deep));
  EXPECT_TRUE(runsAsFormula("-" + std::string(20, '(') + "1" + std::string(20, ')')));
}

// LibreOffice Calc's own conversion of a file the program wrote: each case
// as a title and as a lot number, as typed and as text. Runs where
// LibreOffice is installed (libreoffice-calc-nogui).
TEST(SpreadsheetFormula, LibreOfficeShowsWhatTheCaseSaysAndTextAsText) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "soffice is not installed";
  }
  TempDir dir;
  std::vector<Lot> lots;
  for (const auto &c : kCases) {
    Lot lot;
    lot.title = c.text;
    // Raw in its column: a line break would quote it, which the title covers.
    lot.lotNumber = c.text.find('\n') == std::string::npos ? c.text : "1";
    lot.description = "d";
    lots.push_back(lot);
  }
  const auto shown = [&](FormulaCells formulas, const std::string &name) {
    const auto file = dir.path() / (name + ".csv");
    EXPECT_TRUE(writeWholeFile(file, csvFileContent(lots, formulas)).ok());
    const auto out = dir.path() / "out";
    commandOutput("soffice -env:UserInstallation=" +
                  shellQuoted("file://" + (dir.path() / "profile").string()) +
                  " --headless --infilter=CSV:44,34,76,1"
                  " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " +
                  shellQuoted(out.string()) + " " + shellQuoted(file.string()) +
                  " >/dev/null 2>&1");
    return csvRows(out / (name + ".csv"));
  };
  const auto typed = shown(FormulaCells::AsTyped, "typed");
  const auto asText = shown(FormulaCells::AsText, "text");
  ASSERT_EQ(typed.size(), std::size(kCases) + 1);
  ASSERT_EQ(asText.size(), std::size(kCases) + 1);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.text);
    const std::string expected = c.shownBy.value_or(c.text);
    const bool asNumber = lots[i].lotNumber == c.text;
    EXPECT_EQ(typed[i + 1][1], expected);
    if (asNumber) {
      EXPECT_EQ(typed[i + 1][0], expected);
    }
    // As text, a cell named as a formula shows with its apostrophe; the rest
    // as they are.
    const std::string keptAs = c.formula ? "'" + c.text : expected;
    EXPECT_EQ(asText[i + 1][1], keptAs);
    if (asNumber) {
      EXPECT_EQ(asText[i + 1][0], keptAs);
    }
  }
}

} // namespace
} // namespace gavelry
