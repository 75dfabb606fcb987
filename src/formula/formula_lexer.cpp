#include "formula/formula_lexer.h"

#include <algorithm>

#include "types/value.h"

namespace quarvid {

std::optional<std::size_t> quoted_run_end(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  std::size_t i = pos + 1;
  for (;;) {
    const std::size_t q = text.find(quote, i);
    if (q == std::string_view::npos) return std::nullopt;
    if (q + 1 < text.size() && text[q + 1] == quote) {
      i = q + 2;
      continue;
    }
    return q + 1;
  }
}

void append_unquoted(std::string& out, std::string_view inside, char quote) {
  for (;;) {
    const std::size_t q = inside.find(quote);
    if (q == std::string_view::npos) break;
    // Inside a closed run every quote is the first of a doubled pair.
    out.append(inside.substr(0, q + 1));
    inside.remove_prefix(std::min(q + 2, inside.size()));
  }
  out.append(inside);
}

std::optional<std::size_t> bracketed_run_end(std::string_view text, std::size_t pos) {
  // A workbook named by a quoted text, "['file:///C:/x.ods']Sheet1!A2", as
  // some applications write one: the bracket closes after the quote. A table's
  // own bracket ("T['#x]", a name before it) keeps the escape reading.
  if (pos + 1 < text.size() && text[pos + 1] == '\'' && (pos == 0 || !is_formula_name_char(text[pos - 1]))) {
    if (const std::optional<std::size_t> quote_end = quoted_run_end(text, pos + 1);
        quote_end && *quote_end < text.size() && text[*quote_end] == ']')
      return *quote_end + 1;
  }
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '\'' && depth > 0) ++i;  // the escaped character is no bracket
    else if (text[i] == '[') ++depth;
    else if (text[i] == ']' && --depth == 0) return i + 1;
  }
  return std::nullopt;
}

std::string_view formula_body(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return text;
}

bool is_bare_sheet_name_start(char32_t c) { return c == U'_' || is_alphabetic(c); }
bool is_bare_sheet_name_char(char32_t c) { return c == U'_' || is_alphabetic(c) || is_numeric(c); }

std::size_t bare_sheet_name_end(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  bool first = true;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = utf8_next(text, next);
    if (first ? !is_bare_sheet_name_start(c) : !is_bare_sheet_name_char(c)) break;
    first = false;
    i = next;
  }
  return i;
}

std::size_t file_name_prefix_length(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"_xlfn.", "_xlws.", "_xlpm."};
  std::size_t at = 0;
  for (bool found = true; found;) {
    found = false;
    for (std::string_view prefix : kPrefixes) {
      if (text.size() - at >= prefix.size() && ascii_iequals(text.substr(at, prefix.size()), prefix)) {
        at += prefix.size();
        found = true;
        break;
      }
    }
  }
  return at;
}

namespace {

std::size_t name_end(std::string_view text, std::size_t i) {
  while (i < text.size() && is_formula_name_char(text[i])) ++i;
  return i;
}

// Digits and points, then an exponent only when a digit follows its sign.
std::size_t number_end(std::string_view text, std::size_t i) {
  while (i < text.size() && (is_ascii_digit(text[i]) || text[i] == '.')) ++i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_ascii_digit(text[j])) {
      while (j < text.size() && is_ascii_digit(text[j])) ++j;
      return j;
    }
  }
  return i;
}

// The length of the error value `text` begins with, in any case: "#N/A" in
// "#N/A/A2" (the "/" then divides). One that ends in a name character
// ("#N/A", "#GETTING_DATA") counts only where no name character follows.
// 0 when none begins it.
std::size_t leading_error_length(std::string_view text) {
  for (std::size_t k = 0; k < kErrorKindCount; ++k) {
    const std::string_view code = error_kind_text(static_cast<ErrorKind>(k));
    if (text.size() < code.size() || !ascii_iequals(text.substr(0, code.size()), code)) continue;
    const bool closed = code.back() == '!' || code.back() == '?';
    if (closed || text.size() == code.size() || !is_formula_name_char(text[code.size()])) return code.size();
  }
  return 0;
}

}  // namespace

FormulaToken next_formula_token(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  FormulaToken token{FormulaTokenKind::Other, pos, pos + 1};
  if (c == '"' || c == '\'') {
    token.kind = c == '"' ? FormulaTokenKind::Text : FormulaTokenKind::QuotedName;
    const std::optional<std::size_t> end = quoted_run_end(text, pos);
    token.end = end.value_or(text.size());
    token.closed = end.has_value();
  } else if (c == '[') {
    token.kind = FormulaTokenKind::Bracketed;
    const std::optional<std::size_t> end = bracketed_run_end(text, pos);
    token.end = end.value_or(text.size());
    token.closed = end.has_value();
  } else if (c == '#') {
    // "#REF!A1" is the error and then a reference: the literal ends at its
    // "!"; "#N/A/A2" is the error divided by a reference.
    token.kind = FormulaTokenKind::ErrorLiteral;
    if (const std::size_t known = leading_error_length(text.substr(pos))) {
      token.end = pos + known;
      return token;
    }
    // Another literal starts with a name character; a "#" without one is
    // alone, as the spill operator is ("A1#/B2").
    if (token.end < text.size() && is_formula_name_char(text[token.end])) {
      while (token.end < text.size() && (is_formula_name_char(text[token.end]) || text[token.end] == '/')) ++token.end;
      if (token.end < text.size() && text[token.end] == '!') ++token.end;
    }
  } else if (is_ascii_digit(c) || (c == '.' && pos + 1 < text.size() && is_ascii_digit(text[pos + 1]))) {
    token.kind = FormulaTokenKind::Number;
    token.end = number_end(text, pos);
  } else if (is_formula_name_start(c)) {
    token.kind = FormulaTokenKind::Name;
    token.end = name_end(text, pos);
  }
  return token;
}

}  // namespace quarvid
