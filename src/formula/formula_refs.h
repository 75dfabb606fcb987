// The references of a formula text in the applications' whole syntax, read
// with the lexer (formula_lexer.h), not with the evaluator's parser: every
// structural edit rewrites formula texts through this one reader, also the
// many the evaluator refuses ("^", "%", "1E-6", "A:A", "IF(a,b,)",
// structured references, error literals, array constants, line breaks).
//
//   Status scan_formula_refs(body, std::vector<FormulaRef>& out)
//     Appends each reference of `body` (a formula_body: no leading "=") in
//     text order. What is a reference:
//       - a cell "B3", "$B$3" (columns A..XFD, rows 1..1,048,576; anything
//         else, like "A0" or "XFE1", is a name), an area "A1:B2" (blanks
//         around the ":" allowed), whole columns "A:C", whole rows "$3:$5";
//       - each with an optional prefix: a sheet "Data!", "'My Sheet'!",
//         "'It''s'!"; a range of sheets "Jan:Mar!", "'Jan 1:Mar 1'!"; an
//         external book "[1]Data!", "[1]'My Data'!", "[1]Jan:Mar!",
//         "'[Book.xlsx]Data'!", "'C:\[B.xlsx]D'!", "['file:///C:/x.ods']Data!",
//         whose sheet names are never this workbook's;
//       - a prefix before anything else ("Data!LocalName", "Data!#REF!") is
//         a reference of shape Name, so renames and deletes still see it.
//     What is not: a name followed by "(" (a function: "LOG10(", "A1 ("), by
//     "[" (a table: "Table1[Col]") or by a name character ("A1B"); bracketed
//     runs (structured references), texts in double quotes, error literals
//     (and the coordinates an error's "!" owns, "#REF!$A$1"), anything inside
//     an array constant "{...}".
//     Failure: the text cannot be read, with the reason: a text in double
//     quotes, a quoted name or a "[" the text ends inside, a "]" without its
//     "[", a ")" or "}" without its opener or a "(" or "{" never closed.
//     Such a text is refused rather than guessed at: its references could
//     be anywhere.
//
// Offsets are bytes of `body`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace quarvid {

enum class RefShape : std::uint8_t {
  Cell,     // first corner only
  Area,     // two cells
  Columns,  // two corners of column letters only
  Rows,     // two corners of row digits only
  Name,     // a prefix before something else: first spans that (maybe empty)
};

enum class RefPrefix : std::uint8_t {
  None,      // lies on the sheet holding the formula
  Sheet,     // one sheet of this workbook: `sheet`
  Sheets,    // a range of sheets: `sheet` to `last_sheet`
  External,  // another workbook: never this workbook's sheets
};

// One corner as written: "$B$3", "B", "$3". A whole-row corner has col 0, a
// whole-column corner row 0.
struct RefCorner {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  bool col_abs = false;
  bool row_abs = false;
};

struct FormulaRef {
  RefShape shape = RefShape::Cell;
  RefPrefix prefix = RefPrefix::None;
  bool quoted = false;            // the prefix is written in single quotes
  std::size_t prefix_start = 0;   // the prefix as written, quotes included, "!" excluded
  std::size_t prefix_end = 0;
  std::string sheet;              // unescaped
  std::string last_sheet;         // Sheets only
  RefCorner first;
  RefCorner second;               // Cell and Name: equal to first

  std::size_t start() const { return prefix == RefPrefix::None ? first.start : prefix_start; }
  std::size_t end() const { return second.end; }
};

// A structured reference, read when the caller passes `tables`: "Tbl[Col]",
// "Tbl[[#Data],[A]:[C]]", "Tbl[]", "Tbl[@Col]", "Tbl[@[Col 1]]"; one without
// a table name ("[@Col]", "[[#This Row],[Col]]") names the table the formula
// lies in; a name standing alone ("SUM(Tbl)", not a function, a cell or a
// prefixed name) is `bare`: a table when a table bears that name. A table of
// another workbook ("[1]Tbl[Col]", "Book.xlsx!Tbl[Col]") is none.
struct TableRefColumn {
  std::size_t start = 0;  // the name as written (escapes included), inside its brackets or alone
  std::size_t end = 0;
  bool bracketed = false;  // written inside its own "[...]"
  std::string name;        // the escapes ("'" before "[", "]", "#", "'") undone
};
struct TableRef {
  std::size_t start = 0;     // the table name; the "[" when there is none
  std::size_t name_end = 0;  // past the table name (start when there is none)
  std::size_t end = 0;       // past the closing "]" (the name's end when bare)
  bool bare = false;
  // The column items: one column ("Tbl[Col]", "Tbl[[#Data],[Col]]"), or the
  // two ends of a span ("[A]:[C]", `span`), as written; none for the whole
  // table, special items only ("[#All]"), or content not read.
  std::vector<TableRefColumn> columns;
  bool span = false;
};

Status scan_formula_refs(std::string_view body, std::vector<FormulaRef>& out,
                         std::vector<TableRef>* tables = nullptr);

// The column that the letters of a reference name (either case), A to XFD,
// and the row that its digits name, 1 to 1,048,576; none outside the grid,
// where the text is a name: "A0", "XFE1" and "A1048577" name no cell. The
// evaluator's parser reads cells by this rule too.
std::optional<std::uint32_t> grid_column_of(std::string_view letters);
std::optional<std::uint32_t> grid_row_of(std::string_view digits);

}  // namespace quarvid
