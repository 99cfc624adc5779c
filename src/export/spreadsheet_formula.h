#pragma once

#include <string>
#include <string_view>

namespace gavelry {

// Whether a spreadsheet program opening the CSV file would run `cell` (a
// value as stored, before the file's quoting) as a formula rather than show
// it. LibreOffice Calc runs every one-line text that starts with "=" and has
// more after it ("=x" becomes #NAME?), and nothing else: "+1+1", "-5" and a
// text on several lines stay as they are. Excel also runs a text that starts
// with "=", "+", "-" or "@" when the rest reads as a formula: numbers, cell
// references, quoted texts and function calls joined by operators ("-2+3",
// "+A1", "@SUM(1,2)"); a bare word is no formula there ("-3 pieces",
// "- a list item"), nor a plain number ("-5", "+5", "-5%"), nor words
// apart ("+44 20 7946 0000").
bool runsAsFormula(std::string_view cell);

// `cell` as spreadsheet programs keep it as text: an apostrophe in front.
std::string formulaAsText(std::string_view cell);

} // namespace gavelry
