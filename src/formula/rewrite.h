// Rewriting the references inside formula text when the workbook's shape
// changes: rows or columns inserted or deleted, a rectangle moved, a sheet
// renamed, and the defined names of a saved workbook after renames.
//
// Each rewriter parses the formula (parse_formula_with_refs) to learn where
// every reference stands and splices replacements into exactly those spans;
// every other character stays as written. Results carry no leading "=": the
// text is the parser's prepared text (formula_body) with the edits applied.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "types/result.h"

namespace quarvid {

// One replacement of the characters [start, end) (Unicode scalar positions).
struct RefEdit {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
};

enum class RewriteKind : std::uint8_t { Unchanged, Rewritten, Ambiguous, Drop };

struct MoveRewrite {
  RewriteKind kind = RewriteKind::Unchanged;  // Unchanged, Rewritten or Ambiguous
  std::string text;                           // Rewritten
};

struct DefinedNameRewrite {
  RewriteKind kind = RewriteKind::Unchanged;  // Unchanged, Rewritten or Drop
  std::string text;                           // Rewritten
};

// A rewriter's result as the cell stores it: with one "=" in front when the
// stored text began with one (after blanks), else as it is.
std::string with_stored_equals(std::string_view stored, std::string body);
// The edits spliced into the text; edits never overlap.
std::string apply_ref_edits(std::string_view text, std::vector<RefEdit> edits);
// The parser's prepared text (formula_body) with the edits spliced in, trimmed.
std::string rewritten_body(std::string_view formula, std::vector<RefEdit> edits);
// "$B$7": "$" when absolute, the column letters (none for column 0), the row.
std::string format_cell_ref(std::uint32_t column, std::uint32_t row, bool col_abs, bool row_abs);
// The name as a sheet prefix writes it: unchanged when the parser reads it
// bare (a letter or "_" first, then letters, numerals, digits, "_"), else in
// single quotes with inner quotes doubled.
std::string quote_sheet_name(std::string_view name);

// Failure: the parser's message. None: nothing to change. References follow
// the shift's span rule (types/index_shift.h); one that is deleted, or that an
// insert pushes past the shift's limit, becomes "#REF!".
Result<std::optional<std::string>> rewrite_refs_for_shift(std::string_view formula, std::string_view host_key,
                                                          std::string_view edited_key, bool columns,
                                                          const RefShift& shift);
Result<std::optional<std::string>> rewrite_refs_for_rename(std::string_view formula, std::string_view old_key,
                                                           std::string_view new_name);
Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view sheet_key,
                                          const CellRange& moved, std::int64_t row_offset,
                                          std::int64_t col_offset);
// The same for a formula held on host_key: its unqualified references concern
// the moved sheet only when the host is that sheet.
Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view host_key,
                                          std::string_view sheet_key, const CellRange& moved,
                                          std::int64_t row_offset, std::int64_t col_offset);

// A defined name's text after the renames (lower-cased former key -> current
// name). Every renamed prefix is mapped in one pass, so sheets that swapped
// names come out right. Texts the parser refuses (whole columns, several
// areas) are rewritten piece by piece; one that cannot be split either is
// dropped when it really names a renamed sheet in a prefix, and kept otherwise.
DefinedNameRewrite rewrite_defined_name_for_renames(std::string_view text,
                                                    const std::map<std::string, std::string>& renamed);

// The sheet prefixes of a text the parser refuses, read piece by piece:
// pieces split at commas outside quotes; each piece "prefix!rest" or "rest",
// where rest holds only "$", digits, ":" and ASCII letters. None when some
// piece is not of that form.
struct NamePiece {
  std::optional<std::string> sheet;  // unescaped prefix name
  std::string prefix_text;           // the prefix as written, "!" included
  std::string rest;
};
std::optional<std::vector<NamePiece>> split_name_pieces(std::string_view text);

}  // namespace quarvid
