// The lexical pieces of formula text: quoted runs, bracketed runs, bare sheet
// names, names, numbers and error literals.
//
// The parser reads its literals and sheet prefixes with these, and so does
// every tool that changes formula text without parsing it (the rewriting of
// defined names, the prefixes a saved package needs). next_formula_token
// reads any text, also one the parser refuses (structured references, array
// constants, whole columns), and never fails: a text it cannot classify goes
// by one character at a time, and a run the text ends inside is marked open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/unicode.h"

namespace quarvid {

// The blanks a formula may hold between its pieces: spaces and tabs.
inline constexpr bool is_formula_blank(char c) { return c == ' ' || c == '\t'; }

// The end (past the closing quote) of the run quoted by text[pos] ('"' or
// '\''); a doubled quote stays inside. None when the run is not closed.
std::optional<std::size_t> quoted_run_end(std::string_view text, std::size_t pos);
// Appends the inside of a quoted run (without its quotes) with every doubled
// quote made single.
void append_unquoted(std::string& out, std::string_view inside, char quote);

// The end (past the matching "]") of the bracketed run starting at
// text[pos] == '['; brackets nest, and inside them "'" escapes the character
// after it (a column named "a]b" is written "[a']b]"). A bracket that holds
// one quoted text, "['file:///C:/x.ods']", a workbook's name, closes after the
// quote unless a name stands right before it (a table's column). None when it
// does not close.
std::optional<std::size_t> bracketed_run_end(std::string_view text, std::size_t pos);

// A sheet name written without quotes: "_" or a letter first, then "_",
// letters and numerals (Unicode classes).
bool is_bare_sheet_name_start(char32_t c);
bool is_bare_sheet_name_char(char32_t c);
// The end of the bare sheet name starting at `pos`; `pos` when none starts there.
std::size_t bare_sheet_name_end(std::string_view text, std::size_t pos);

// Names as they stand in stored formula text: functions (with their "_xlfn."
// style prefixes), defined names, references and LET/LAMBDA parameters.
inline constexpr bool is_formula_name_start(char c) {
  return is_ascii_letter(c) || c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}
inline constexpr bool is_formula_name_char(char c) {
  return is_formula_name_start(c) || is_ascii_digit(c) || c == '.' || c == '?';
}

// The prefixes files write before names newer than the original file
// format: "_xlfn." before a newer function, "_xlws." before one of the
// worksheet's own (FILTER and SORT carry both, "_xlfn._xlws.SORT"), "_xlpm."
// before a LET or LAMBDA parameter. The length of the prefixes that begin
// `text`, in any ASCII case: 12 for "_xlfn._xlws.SORT(", 0 when none does.
// One rule for all who read names in formula text: the parser reads
// "_xlfn.MAXIFS" as MAXIFS, a load drops the prefixes, a save adds none to a
// name that has one.
std::size_t file_name_prefix_length(std::string_view text);

enum class FormulaTokenKind : std::uint8_t {
  Text,          // "..." (unterminated: to the end of the text)
  QuotedName,    // '...', a quoted sheet name (unterminated: to the end)
  Bracketed,     // [...], a structured reference or a book index (unterminated: to the end)
  ErrorLiteral,  // an error value, #N/A, #DIV/0!, #REF! (#N/A/2 divides it); else "#", and
                 // when a name character follows, those and "/" after it, up to a "!"
  Number,        // 12, 1.5, .5, 2.5E+10 (the exponent letter is no name)
  Name,          // a run of name characters starting with a name start
  Other,         // one byte: an operator, parenthesis, separator or blank
};

struct FormulaToken {
  FormulaTokenKind kind = FormulaTokenKind::Other;
  std::size_t start = 0;
  std::size_t end = 0;  // past the token; always beyond start
  bool closed = true;   // false for a quoted or bracketed run the text ends inside
};

// The text a formula's references are read in: white space trimmed from
// both ends, then every leading "=" removed.
std::string_view formula_body(std::string_view text);

// The token starting at `pos` (< text.size()).
FormulaToken next_formula_token(std::string_view text, std::size_t pos);

}  // namespace quarvid
