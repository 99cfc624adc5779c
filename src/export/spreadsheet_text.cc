/*
 * Turns lots into CSV or clipboard text. CSV rows and the clipboard's All mode both go through
 * lotRow, with their own separator and breakers; the other modes take one cell from each lot. Any
 * apostrophe against formulas is added before a cell is encoded, and both outputs share the same
 * cell encodings.
 */
#include "export/spreadsheet_text.h"

#include "catalog/settings.h"
#include "export/spreadsheet_formula.h"

#include <array>

namespace gavelry {
namespace {

// Names the columns in the order lotRow fills them, so a change to one must be matched in the
// other.
constexpr std::string_view kHeader = "Lot Number,Title,Description,Seller Code,"
                                     "Hibid Shipping Availability,Presale Estimate Min Each,"
                                     "Presale Estimate Max Each";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const char *shippingCell(const Lot &lot) {
  return lot.shippingAvailable ? "Yes" : "No";
}

// A text as `formulas` says the file writes it.
std::string textValue(std::string_view text, FormulaCells formulas) {
  // Callers quote the result afterwards, so the apostrophe lands inside the quotes: the title =A1
  // becomes "'=A1" in the file.
  if (formulas == FormulaCells::AsText && runsAsFormula(text)) return formulaAsText(text);
  return std::string(text);
}

// The seven cells of a lot joined by `separator`; the lot number guards
// against the characters that would break a row of that form.
std::string lotRow(const Lot &lot, char separator, std::string_view breakers,
                   FormulaCells formulas = FormulaCells::AsTyped) {
  const std::array<std::string, 7> cells = {
      lotNumberCell(textValue(lot.lotNumber, formulas), breakers),
      quotedCell(textValue(lot.title, formulas)),
      quotedCell(textValue(lot.description, formulas)),
      quotedCell(textValue(lot.sellerCode, formulas)),
      shippingCell(lot),
      numberCell(lot.presaleEstimateMin),
      numberCell(lot.presaleEstimateMax),
  };
  std::string row;
  for (const auto &cell : cells) {
    // Compares addresses, not values, so a later cell with the same text as the first still gets
    // its separator.
    if (&cell != &cells.front()) row += separator;
    row += cell;
  }
  return row;
}

std::string clipboardLine(const Lot &lot, CopyMode mode) {
  switch (mode) {
  case CopyMode::Lots:
    return lotNumberCell(lot.lotNumber, kTabBreakers);
  case CopyMode::Titles:
    return quotedCell(lot.title);
  case CopyMode::Descriptions:
    return quotedCell(lot.description);
  case CopyMode::SellerCodes:
    return quotedCell(lot.sellerCode);
  case CopyMode::Shipping:
    return shippingCell(lot);
  case CopyMode::All:
    // Leaves formulas at the default AsTyped, so the clipboard gets no added apostrophes.
    return lotRow(lot, '\t', kTabBreakers);
  }
  return {};
}

} // namespace

std::string quotedCell(std::string_view value) {
  std::string cell = "\"";
  for (const char c : value) {
    // The value 5" comes out as "5""", its own quote doubled inside the outer pair.
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string lotNumberCell(std::string_view lotNumber, std::string_view breakers) {
  // The lot number 12,A is quoted for the CSV file but stays bare between tabs.
  if (lotNumber.find_first_of(breakers) == std::string_view::npos) return std::string(lotNumber);
  return quotedCell(lotNumber);
}

std::string numberCell(std::optional<double> value) {
  if (!value) return {};
  if (*value == 0) return "0"; // also -0, which would otherwise keep its sign
  return numberText(*value);
}

std::string buildCsvText(const std::vector<Lot> &lots, FormulaCells formulas) {
  std::string text(kHeader);
  for (const auto &lot : lots) {
    text += "\r\n";
    text += lotRow(lot, ',', kCsvBreakers, formulas);
  }
  return text;
}

std::string csvFileContent(const std::vector<Lot> &lots, FormulaCells formulas) {
  return std::string(kByteOrderMark) + buildCsvText(lots, formulas);
}

std::string buildClipboardText(const std::vector<Lot> &lots, CopyMode mode) {
  std::string text;
  for (const auto &lot : lots) {
    // The break depends on the lot's place, not its text, so a lot with an empty number still
    // takes a line and rows stay aligned.
    if (&lot != &lots.front()) text += '\n';
    text += clipboardLine(lot, mode);
  }
  return text;
}

} // namespace gavelry
