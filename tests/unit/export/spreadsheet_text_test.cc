/*
 * Checks the text that lots turn into, as CSV for a file and as tab-separated lines for the
 * clipboard. `lot()` fills in a whole lot so that a case names just the fields it is about. Some
 * tests compare the text byte for byte, which pins quoting and line ends. Two others write the CSV
 * to a temporary folder and read it back through Python's csv module, so that a parser sharing no
 * code with the writer decides what each cell holds. The tests share no state beyond the constant
 * header line and can run in any order.
 */
#include "export/spreadsheet_text.h"

#include "export/download_folder.h"
#include "support/temp_dir.h"
#include "unit/export/independent_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gavelry {
namespace {

// Holds no line end: the tests add "\r\n" themselves where a row follows.
const std::string kHeader = "Lot Number,Title,Description,Seller Code,Hibid Shipping "
                            "Availability,Presale Estimate Min Each,Presale Estimate Max Each";

Lot lot(std::string number, std::string title = "Jug", std::string description = "Blue jug",
        std::string sellerCode = "AB", bool shipping = true, std::optional<double> min = 10,
        std::optional<double> max = 25) {
  Lot out;
  // Must come before the next line, which moves `number` away.
  out.id = "id-" + number;
  out.lotNumber = std::move(number);
  out.title = std::move(title);
  out.description = std::move(description);
  out.sellerCode = std::move(sellerCode);
  out.shippingAvailable = shipping;
  out.presaleEstimateMin = min;
  out.presaleEstimateMax = max;
  return out;
}

// Each case compares the whole text, so a line break after the last row would fail it too. Title,
// description and seller code are quoted even when empty, while a missing estimate leaves nothing
// between its commas: no minimum and no maximum end the row in "Yes,,".
TEST(SpreadsheetText, CsvCellsFollowTheColumnRules) {
  struct Case {
    Lot lot;
    std::string line;
  };
  const Case cases[] = {
      {lot("12"), R"(12,"Jug","Blue jug","AB",Yes,10,25)"},
      {lot("7", R"(Say "hi" to "Bob")"), R"(7,"Say ""hi"" to ""Bob""","Blue jug","AB",Yes,10,25)"},
      {lot("7", "A, b", "line one\nline two\r\nthree\ttab"),
       "7,\"A, b\",\"line one\nline two\r\nthree\ttab\",\"AB\",Yes,10,25"},
      {lot("7", "", "", ""), R"(7,"","","",Yes,10,25)"},
      {lot("7", "T", "D", "C", false, 0, std::nullopt), R"(7,"T","D","C",No,0,)"},
      {lot("7", "T", "D", "C", true, std::nullopt, std::nullopt), R"(7,"T","D","C",Yes,,)"},
      {lot("7", "T", "D", "C", true, 12.5, 0.1), R"(7,"T","D","C",Yes,12.5,0.1)"},
      {lot(""), R"(,"Jug","Blue jug","AB",Yes,10,25)"},
      // Lot numbers that would break the row are quoted; others stay raw.
      {lot("1,2"), R"("1,2","Jug","Blue jug","AB",Yes,10,25)"},
      {lot(R"(5"A)"), R"("5""A","Jug","Blue jug","AB",Yes,10,25)"},
      {lot("5\nA"), "\"5\nA\",\"Jug\",\"Blue jug\",\"AB\",Yes,10,25"},
      {lot("5\rA"), "\"5\rA\",\"Jug\",\"Blue jug\",\"AB\",Yes,10,25"},
      {lot("5\tA"), "5\tA,\"Jug\",\"Blue jug\",\"AB\",Yes,10,25"},
      {lot("12A/3 x"), R"(12A/3 x,"Jug","Blue jug","AB",Yes,10,25)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(buildCsvText({c.lot}), kHeader + "\r\n" + c.line) << c.line;
  }
}

TEST(SpreadsheetText, CsvJoinsLinesWithCrLfAndFileStartsWithByteOrderMark) {
  // No lots still give the header, without a line end after it.
  EXPECT_EQ(buildCsvText({}), kHeader);
  const std::vector<Lot> lots = {lot("1"), lot("2", "B")};
  const std::string text = buildCsvText(lots);
  EXPECT_EQ(text, kHeader + "\r\n" + R"(1,"Jug","Blue jug","AB",Yes,10,25)" + "\r\n" +
                      R"(2,"B","Blue jug","AB",Yes,10,25)");
  // The byte order mark belongs to the file content alone; `buildCsvText` leaves it out.
  EXPECT_EQ(csvFileContent(lots), "\xEF\xBB\xBF" + text);
}

// Covers the edges of the number format: a missing value is an empty cell, minus zero loses its
// sign, and 1e20 is written out in digits while 1e21 takes an exponent.
TEST(SpreadsheetText, NumbersAreTheShortestTextThatReadsBack) {
  const std::pair<std::optional<double>, std::string> cases[] = {
      {std::nullopt, ""},
      {25, "25"},
      {12.5, "12.5"},
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1234567.89, "1234567.89"},
      {-3, "-3"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
  };
  for (const auto &[value, text] : cases) {
    EXPECT_EQ(numberCell(value), text) << text;
    // An empty optional has no value to compare, and `std::stod` throws on its empty text.
    if (value && *value != 0) {
      EXPECT_EQ(std::stod(text), *value) << text;
    }
  }
}

// Lines are joined by "\n" here, not by "\r\n" as in the CSV. A tab separates the cells, so the
// lot number "2\t3" needs quotes even when it is copied alone. In the first row of `All` the
// missing maximum leaves a tab right before the line break.
TEST(SpreadsheetText, ClipboardModesGiveOneLinePerLotWithoutHeader) {
  const std::vector<Lot> lots = {
      lot("1", R"(A "big" jug)", "Two\nlines", "", true, 0, std::nullopt),
      lot("2\t3", "Lamp", "Brass", "XY", false, 5, 7.5),
  };
  struct Case {
    CopyMode mode;
    std::string text;
  };
  const Case cases[] = {
      {CopyMode::Lots, "1\n\"2\t3\""},
      {CopyMode::Titles, "\"A \"\"big\"\" jug\"\n\"Lamp\""},
      {CopyMode::Descriptions, "\"Two\nlines\"\n\"Brass\""},
      {CopyMode::SellerCodes, "\"\"\n\"XY\""},
      {CopyMode::Shipping, "Yes\nNo"},
      {CopyMode::All, "1\t\"A \"\"big\"\" jug\"\t\"Two\nlines\"\t\"\"\tYes\t0\t\n"
                      "\"2\t3\"\t\"Lamp\"\t\"Brass\"\t\"XY\"\tNo\t5\t7.5"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(buildClipboardText(lots, c.mode), c.text) << copyModeText(c.mode);
    // One lot: a single line, nothing after it.
    EXPECT_EQ(buildClipboardText({lot("9")}, c.mode).find('\n'), std::string::npos);
    // Holds for `All` as well: without lots there is not even a header.
    EXPECT_EQ(buildClipboardText({}, c.mode), "");
  }
  // A comma is harmless between tabs: the lot number stays raw there.
  EXPECT_EQ(buildClipboardText({lot("1,5")}, CopyMode::Lots), "1,5");
}

TEST(SpreadsheetText, FormulasAsTextPutAnApostropheBeforeThoseCellsOnly) {
  const std::vector<Lot> lots = {
      lot("=1+1", "=2+3", "=HYPERLINK(\"http://x.example\",\"Go\")", "-2+3", true, -0.0, 5),
      lot("-5", "-3 pieces", "- a list item", "+44 20 7946 0000", false, std::nullopt, 25),
      lot("=1,2", "Jug", "A = B", "@SUM(1,2)"),
  };
  TempDir dir;
  const auto file = dir.path() / "lots.csv";
  // Stops the test on failure, as `csvRows` throws when Python cannot open the file.
  ASSERT_TRUE(writeWholeFile(file, csvFileContent(lots, FormulaCells::AsText)).ok());
  const std::vector<std::vector<std::string>> expected = {
      {"Lot Number", "Title", "Description", "Seller Code", "Hibid Shipping Availability",
       "Presale Estimate Min Each", "Presale Estimate Max Each"},
      {"'=1+1", "'=2+3", "'=HYPERLINK(\"http://x.example\",\"Go\")", "'-2+3", "Yes", "0", "5"},
      {"-5", "-3 pieces", "- a list item", "+44 20 7946 0000", "No", "", "25"},
      {"'=1,2", "Jug", "A = B", "'@SUM(1,2)", "Yes", "10", "25"},
  };
  // Python has taken the quotes off by now, so "'=1,2" shows that the apostrophe went inside them,
  // as part of the cell.
  EXPECT_EQ(csvRows(file), expected);
  // As typed by default, and on the clipboard.
  EXPECT_EQ(buildCsvText(lots), buildCsvText(lots, FormulaCells::AsTyped));
  EXPECT_EQ(csvRows(file)[0], expected[0]);
  EXPECT_EQ(buildClipboardText(lots, CopyMode::Lots), "=1+1\n-5\n=1,2");
  // The lot number stands raw and the title quoted, both without an apostrophe.
  EXPECT_NE(buildCsvText(lots).find("\r\n=1+1,\"=2+3\","), std::string::npos);
}

// Puts commas, quotes, tabs, both kinds of line break and UTF-8 text into cells. `csvRows` opens
// the file with newline='', which keeps the "\r\n" inside a description from being read as "\n".
TEST(SpreadsheetText, PythonCsvReadsBackExactlyTheLotsCells) {
  const std::vector<Lot> lots = {
      lot("1", R"(Say "hi")", "a,b\nc\r\nd", "", true, 0, std::nullopt),
      lot("2,5", "Lamp", "", "Q\"", false, 12.5, 1e21),
      lot("3\"x\ny", "Caf\xC3\xA9 \xE2\x82\xAC", "\t", "Z", true, std::nullopt, 25),
  };
  TempDir dir;
  const auto file = dir.path() / "lots.csv";
  ASSERT_TRUE(writeWholeFile(file, csvFileContent(lots)).ok());
  const std::vector<std::vector<std::string>> expected = {
      {"Lot Number", "Title", "Description", "Seller Code", "Hibid Shipping Availability",
       "Presale Estimate Min Each", "Presale Estimate Max Each"},
      {"1", R"(Say "hi")", "a,b\nc\r\nd", "", "Yes", "0", ""},
      {"2,5", "Lamp", "", "Q\"", "No", "12.5", "1e+21"},
      {"3\"x\ny", "Caf\xC3\xA9 \xE2\x82\xAC", "\t", "Z", "Yes", "", "25"},
  };
  EXPECT_EQ(csvRows(file), expected);
}

} // namespace
} // namespace gavelry
