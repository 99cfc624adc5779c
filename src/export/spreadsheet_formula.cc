#include "export/spreadsheet_formula.h"

#include <cstddef>

namespace gavelry {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isNameChar(char c) {
  return isLetter(c) || isDigit(c) || c == '_' || c == '.';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a text as Excel reads a formula, as far as telling one from plain
// text needs: numbers, references ("A1", "$B$2", "A1:C3", "Sheet1!A1"),
// quoted texts, TRUE and FALSE, function calls, DDE links ("cmd|'x'!A0"),
// parentheses, signs, "%" and the binary operators. A name on its own is not
// taken: it stands for a word of text ("pieces").
class FormulaReader {
public:
  explicit FormulaReader(std::string_view text) : text_(text) {}

  // The whole text is one expression.
  bool whole() {
    skipSpace();
    if (!expression(0)) return false;
    skipSpace();
    return at_ == text_.size();
  }

private:
  // Excel nests at most 64 levels of functions.
  static constexpr int kMaxDepth = 64;

  bool more() const { return at_ < text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool take(char c) {
    if (peek() != c || !more()) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (more() && isSpace(text_[at_]))
      ++at_;
  }

  bool expression(int depth) {
    if (depth > kMaxDepth || !term(depth)) return false;
    for (;;) {
      const std::size_t before = at_;
      skipSpace();
      if (!binaryOperator()) {
        at_ = before;
        return true;
      }
      skipSpace();
      if (!term(depth)) return false;
    }
  }

  bool binaryOperator() {
    switch (peek()) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '&':
    case '=':
      ++at_;
      return true;
    case '<':
      ++at_;
      if (peek() == '=' || peek() == '>') ++at_;
      return true;
    case '>':
      ++at_;
      if (peek() == '=') ++at_;
      return true;
    default:
      return false;
    }
  }

  // Signs, an operand, percent signs.
  bool term(int depth) {
    while (peek() == '+' || peek() == '-') {
      ++at_;
      skipSpace();
    }
    if (!operand(depth)) return false;
    while (take('%')) {
    }
    return true;
  }

  bool operand(int depth) {
    const char c = peek();
    if (c == '(') {
      ++at_;
      skipSpace();
      if (!expression(depth + 1)) return false;
      skipSpace();
      return take(')');
    }
    if (c == '"') return quoted('"');
    if (isDigit(c) || (c == '.' && isDigit(peek(1)))) return number();
    if (c == '\'') return quoted('\'') && take('!') && reference();
    if (reference()) return true;
    return named(depth);
  }

  bool number() {
    while (isDigit(peek()))
      ++at_;
    if (take('.')) {
      while (isDigit(peek()))
        ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!isDigit(peek())) return false;
      while (isDigit(peek()))
        ++at_;
    }
    return !isNameChar(peek());
  }

  // A text between `quote`s, a doubled one standing for itself.
  bool quoted(char quote) {
    ++at_;
    for (;;) {
      if (!more()) return false;
      if (text_[at_++] != quote) continue;
      if (peek() != quote) return true;
      ++at_;
    }
  }

  // One cell ("$A$1": at most column XFD and row 1048576), or two joined by ":".
  bool reference() {
    const std::size_t start = at_;
    if (!cell()) {
      at_ = start;
      return false;
    }
    const std::size_t end = at_;
    if (take(':') && cell()) return true;
    at_ = end;
    return true;
  }

  bool cell() {
    constexpr long kColumns = 16384;
    constexpr long kRows = 1048576;
    take('$');
    long column = 0;
    int letters = 0;
    while (isLetter(peek()) && letters < 4) {
      column = column * 26 + ((peek() | 0x20) - 'a' + 1);
      ++letters;
      ++at_;
    }
    if (letters == 0 || letters > 3 || column > kColumns) return false;
    take('$');
    if (!isDigit(peek()) || peek() == '0') return false;
    long row = 0;
    while (isDigit(peek()) && row <= kRows) {
      row = row * 10 + (peek() - '0');
      ++at_;
    }
    return row <= kRows && !isNameChar(peek()) && peek() != '(';
  }

  // A function call, a sheet's reference, a DDE link, TRUE or FALSE.
  bool named(int depth) {
    if (!isLetter(peek()) && peek() != '_') return false;
    const std::size_t start = at_;
    while (isNameChar(peek()))
      ++at_;
    const std::string_view name = text_.substr(start, at_ - start);
    if (take('(')) return arguments(depth + 1);
    if (take('!')) return reference();
    if (take('|')) {
      if (peek() == '\'') {
        if (!quoted('\'')) return false;
      } else {
        while (isNameChar(peek()))
          ++at_;
      }
      if (!take('!')) return false;
      while (isNameChar(peek()))
        ++at_;
      return true;
    }
    return equalsIgnoringCase(name, "TRUE") || equalsIgnoringCase(name, "FALSE");
  }

  // After "(": arguments apart by "," or ";" (either may be empty), then ")".
  bool arguments(int depth) {
    for (;;) {
      skipSpace();
      if (take(')')) return true;
      if (peek() != ',' && peek() != ';') {
        if (!expression(depth)) return false;
        skipSpace();
      }
      if (take(')')) return true;
      if (!take(',') && !take(';')) return false;
    }
  }

  static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A number a spreadsheet keeps as a number: "-5", "+2.5", "-.5", "-1e5",
// "-5%".
bool plainNumber(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && isDigit(text[at]))
      ++at;
    return at > from;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  bool any = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    any = digits() || any;
  }
  if (!any) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  if (at < text.size() && text[at] == '%') ++at;
  while (at < text.size() && isSpace(text[at]))
    ++at;
  return at == text.size();
}

bool oneLine(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

bool runsAsFormula(std::string_view cell) {
  if (cell.size() < 2) return false;
  switch (cell.front()) {
  case '=':
    return oneLine(cell) || FormulaReader(cell.substr(1)).whole();
  case '+':
  case '-':
    return !plainNumber(cell) && FormulaReader(cell).whole();
  case '@':
    return FormulaReader(cell.substr(1)).whole();
  default:
    return false;
  }
}

std::string formulaAsText(std::string_view cell) {
  return "'" + std::string(cell);
}

} // namespace gavelry
