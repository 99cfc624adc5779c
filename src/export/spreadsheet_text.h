#pragma once

#include "catalog/batch_state.h"
#include "catalog/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The texts the auction software's lot import reads: seven columns, one line
// per lot in list order. Building them cannot fail.

// How the file writes a text cell that a spreadsheet program would run as a
// formula (runsAsFormula): as typed, or with an apostrophe in front, which
// spreadsheet programs keep as text. Other cells are always as typed.
enum class FormulaCells { AsTyped, AsText };

// Header line and one line per lot, joined by CR LF, none after the last;
// without the byte-order mark.
std::string buildCsvText(const std::vector<Lot> &lots,
                         FormulaCells formulas = FormulaCells::AsTyped);

// What the CSV file holds: the byte-order mark (EF BB BF), then buildCsvText.
std::string csvFileContent(const std::vector<Lot> &lots,
                           FormulaCells formulas = FormulaCells::AsTyped);

// One line per lot for `mode`, joined by LF, no header, none after the last.
std::string buildClipboardText(const std::vector<Lot> &lots, CopyMode mode);

// The cell encodings shared by the file and the clipboard.

// A double quote, the value with each double quote doubled, a double quote.
std::string quotedCell(std::string_view value);

// The lot number as stored, unless it holds one of `breakers` (characters that
// would end the cell or the line where it is pasted): then quoted.
std::string lotNumberCell(std::string_view lotNumber, std::string_view breakers);
inline constexpr std::string_view kCsvBreakers{",\"\r\n"};
inline constexpr std::string_view kTabBreakers{"\t\"\r\n"};

// The shortest text that reads back as the same number ("25", "12.5", "0");
// empty when unset.
std::string numberCell(std::optional<double> value);

} // namespace gavelry
