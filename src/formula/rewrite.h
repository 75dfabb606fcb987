// Rewriting the references inside formula text when the workbook's shape
// changes: rows or columns inserted or deleted, a rectangle moved, sheets
// renamed or deleted.
//
// Every rewriter reads the text with scan_formula_refs (formula_refs.h), so
// any formula of the applications' syntax follows, also one the evaluator
// refuses, and splices replacements into exactly the references' bytes;
// every other character stays as written. The text read is formula_body()
// of the formula (trimmed, its leading "=" removed), and results carry no
// leading "=": callers put one back with with_stored_equals. Failure: the
// text cannot be read (scan_formula_refs' reason); callers refuse the edit
// rather than leave such a formula pointing at the wrong cells.
//
// Which references an edit concerns: one with a sheet prefix when the prefix
// names the edited sheet (compared as sheet keys), one without a prefix when
// the formula lies on that sheet (host_key). References to a range of sheets
// ("Jan:Mar!A1") and to other workbooks never follow a shift or a move of
// one sheet; renames and deletes reach the sheet names of a range of sheets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "types/result.h"
#include "vm/table.h"

namespace quarvid {

// One replacement of the bytes [start, end) of a formula body.
struct RefEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

enum class RewriteKind : std::uint8_t { Unchanged, Rewritten, Ambiguous };

struct MoveRewrite {
  RewriteKind kind = RewriteKind::Unchanged;
  std::string text;       // Rewritten
  std::string reference;  // Ambiguous: the first area reference cut, as written ("B2:B5", "Data!$B$2:$B$5")
};

// A rewriter's result as the cell stores it: with one "=" in front when the
// stored text began with one (after blanks), else as it is.
std::string with_stored_equals(std::string_view stored, std::string body);
// The edits spliced into the text; edits never overlap.
std::string apply_ref_edits(std::string_view text, std::vector<RefEdit> edits);
// "$B$7": "$" when absolute, the column letters (none for column 0), the row.
std::string format_cell_ref(std::uint32_t column, std::uint32_t row, bool col_abs, bool row_abs);
// The name as a sheet prefix writes it: unchanged when it reads back bare (a
// letter or "_" first, then letters, numerals, "_", and not a cell name such
// as "A1" or "R1C1"), else in single quotes with inner quotes doubled.
std::string quote_sheet_name(std::string_view name);

// Row or column inserts and deletes follow the span rule (types/index_shift.h):
// a cell deleted or pushed past the shift's limit becomes "#REF!" (a sheet
// prefix stays: "Data!#REF!"), a range vanishing whole too; a range covering
// its whole axis ("A:A" for rows, "1:1048576", "A1:A1048576") stays as it is;
// whole columns do not follow a row edit, nor whole rows a column edit.
// None: nothing to change.
Result<std::optional<std::string>> rewrite_refs_for_shift(std::string_view formula, std::string_view host_key,
                                                          std::string_view edited_key, bool columns,
                                                          const RefShift& shift);

// Cells deleted with a shift left inside a band of rows (types/index_shift.h,
// BandShift): a cell in the rows follows the delete up to the band's last
// column, a deleted one becomes "#REF!"; an area the band holds in all its
// rows follows by the span rule, an end right of the last column staying,
// and becomes "#REF!" whole when every column it had went; an area reaching
// outside the rows, and whole rows and columns, stay as they are.
Result<std::optional<std::string>> rewrite_refs_for_band_shift(std::string_view formula, std::string_view host_key,
                                                               std::string_view edited_key, const BandShift& band);

// A rectangle of sheet_key moved by the offsets, as a cut and paste: a cell
// inside it and a range with both corners inside follow (absolute ones too);
// an area with exactly one corner inside makes the outcome Ambiguous; whole
// rows or columns follow only when the rectangle holds them whole.
Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view host_key,
                                          std::string_view sheet_key, const CellRange& moved,
                                          std::int64_t row_offset, std::int64_t col_offset);
// The same for a formula held on the moved sheet.
Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view sheet_key,
                                          const CellRange& moved, std::int64_t row_offset,
                                          std::int64_t col_offset);

// What becomes of the sheet a prefix names (by its key): renamed (`name`, as
// written) or deleted. A reference to a deleted sheet becomes "#REF!" whole
// ("Data!A1" and "Data!Name" alike, "Jan:Mar!A1" when an end is deleted).
struct SheetFate {
  bool deleted = false;
  std::string name;
};
using SheetFates = absl::FunctionRef<std::optional<SheetFate>(std::string_view key)>;
// `alone`, when given, decides first for a prefix naming one sheet alone (a
// copy's text names the copy there); a range of sheets meets `fate` only.
Result<std::optional<std::string>> rewrite_sheet_prefixes(std::string_view formula, SheetFates fate,
                                                          std::optional<SheetFates> alone = std::nullopt);
// One sheet renamed: its prefixes (quotes included, "!" excluded) become
// quote_sheet_name(new_name).
Result<std::optional<std::string>> rewrite_refs_for_rename(std::string_view formula, std::string_view old_key,
                                                           std::string_view new_name);
// A sheet's own references as its copy takes them (a sheet-scoped name's
// text): the prefixes naming the source sheet alone become
// quote_sheet_name(new_name). A range of sheets stays as written: the
// source is still its end, and moving that end to the copy would make it
// cover other sheets.
Result<std::optional<std::string>> rewrite_refs_for_copy(std::string_view formula, std::string_view source_key,
                                                         std::string_view new_name);

// Structured references following what edits did to tables (`fates`, about
// distinct tables; a reference names its table by display name, ignoring
// case; one without a table name names `host_table`, the table the text lies
// in, empty when none). A deleted table's references become "#REF!" whole
// ("SUM(Tbl[Val])" -> "SUM(#REF!)", a bare "Tbl" too); a renamed table's
// take the new name; a reference to a column that went becomes "#REF!"
// whole, and a span ("Tbl[[A]:[C]]") keeps its surviving columns: an end
// that went moves inwards to the nearest column left, "#REF!" when none is.
// A renamed column's items take its new name, escaped, and in brackets of
// their own where the reference wrote the name alone ("Tbl[a-b]" is written
// "Tbl[[a-b]]"); the columns of one fate are renamed at once, so two
// columns may trade names.
Result<std::optional<std::string>> rewrite_table_refs(std::string_view formula, std::string_view host_table,
                                                      std::span<const TableFate> fates);
// A column name as a bracketed item writes it: "'" before "[", "]", "#", "'".
std::string escape_table_column(std::string_view name);

}  // namespace quarvid
