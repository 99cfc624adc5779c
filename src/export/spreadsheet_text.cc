/*
 * Encodes lot fields as cells, joins them into rows and the rows into the CSV or clipboard text.
 * Titles, descriptions and seller codes are quoted whatever they hold, so separators and line
 * breaks inside them stay in their cell. The CSV row and the full clipboard row come from one
 * builder, given a different separator and breakers.
 */
#include "export/spreadsheet_text.h"

#include "catalog/settings.h"

#include <array>

namespace gavelry {
namespace {

constexpr std::string_view kHeader = "Lot Number,Title,Description,Seller Code,"
                                     "Hibid Shipping Availability,Presale Estimate Min Each,"
                                     "Presale Estimate Max Each";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const char *shippingCell(const Lot &lot) {
  return lot.shippingAvailable ? "Yes" : "No";
}

// The seven cells of a lot joined by `separator`; the lot number guards
// against the characters that would break a row of that form.
std::string lotRow(const Lot &lot, char separator, std::string_view breakers) {
  // Must keep the column order of kHeader, or values land under the wrong heading.
  const std::array<std::string, 7> cells = {
      lotNumberCell(lot.lotNumber, breakers),
      quotedCell(lot.title),
      quotedCell(lot.description),
      quotedCell(lot.sellerCode),
      shippingCell(lot),
      numberCell(lot.presaleEstimateMin),
      numberCell(lot.presaleEstimateMax),
  };
  std::string row;
  for (const auto &cell : cells) {
    // Compares addresses, not text, so empty cells keep their separator: a lot without shipping or
    // estimates ends in No,, here.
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
    return lotRow(lot, '\t', kTabBreakers);
  }
  return {};
}

} // namespace

std::string quotedCell(std::string_view value) {
  std::string cell = "\"";
  for (const char c : value) {
    // For example, 5" vase becomes "5"" vase".
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string lotNumberCell(std::string_view lotNumber, std::string_view breakers) {
  // 12,A is quoted for the CSV but stays bare for the clipboard, where a comma breaks nothing.
  if (lotNumber.find_first_of(breakers) == std::string_view::npos) return std::string(lotNumber);
  return quotedCell(lotNumber);
}

std::string numberCell(std::optional<double> value) {
  if (!value) return {};
  if (*value == 0) return "0"; // also -0, which would otherwise keep its sign
  return numberText(*value);
}

std::string buildCsvText(const std::vector<Lot> &lots) {
  std::string text(kHeader);
  for (const auto &lot : lots) {
    // Put before each row, so an empty batch gives the header alone.
    text += "\r\n";
    text += lotRow(lot, ',', kCsvBreakers);
  }
  return text;
}

std::string csvFileContent(const std::vector<Lot> &lots) {
  return std::string(kByteOrderMark) + buildCsvText(lots);
}

std::string buildClipboardText(const std::vector<Lot> &lots, CopyMode mode) {
  std::string text;
  for (const auto &lot : lots) {
    // Testing text for emptiness instead would lose the line break after a first lot whose number
    // is empty.
    if (&lot != &lots.front()) text += '\n';
    text += clipboardLine(lot, mode);
  }
  return text;
}

} // namespace gavelry
