// The worksheet part reader: one pass over a worksheet part with the pull
// tokenizer, producing cell values, formula texts, style indices, row and
// column settings, hidden spans and merges. Keeps a few flags between events,
// no element stack, and never fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/flat_map.h"

#include "types/cell_range.h"
#include "types/shared_text.h"
#include "types/value.h"
#include "vm/vm.h"
#include "xml/byte_source.h"

namespace quarvid {

// Items of cells in document order as (packed key, item) pairs; a later pair
// for the same position replaces an earlier one (see pack_cell_key).
template <typename T>
using CellList = std::vector<std::pair<std::uint64_t, T>>;

// A cell that takes its formula from the shared formula `si` of a master cell.
struct SharedFormulaUse {
  std::uint64_t key = 0;
  std::uint32_t si = 0;
};

// The most bytes of text that copies may add to a workbook's cells: each cell
// that names a shared string, and each cell that takes a shared formula, holds
// its own copy, so a few bytes of XML could otherwise ask for terabytes.
inline constexpr std::uint64_t kMaxCopiedCellTextBytes = 1'073'741'824;

// The failure of a load whose copies pass that budget.
std::string copied_text_error();

// The cells of one sheet and their row, column and merge settings: what the
// worksheet reader produces and the reader's record of a sheet hands on.
// Each field has the type and the name of its field in the model's
// SheetEntry, so that loading moves it across unchanged.
struct SheetBody {
  // The cells with their values and formula texts (as written), built in
  // place so that loading moves them into the model without copying. A cell
  // element met again at the same position replaces the earlier cell; a
  // formula without a value is stored with an Empty value.
  Sheet cells;
  // The array formulas (f t="array") and data tables (f t="dataTable", whose
  // anchor is stored even without a value): settled against the cells once
  // the shared formulas are expanded (ArrayFormulas::settle).
  ArrayFormulas array_formulas;
  CellIds cell_style_ids;
  std::map<std::uint32_t, RowHeight> row_heights;
  std::map<std::uint32_t, std::uint32_t> row_style_ids;
  HiddenSpans hidden;
  OutlineSpans outlines;
  std::vector<ColumnWidth> column_widths;
  std::vector<ColumnStyleSpan> column_style_ids;
  std::vector<CellRange> merges;
};

struct WorksheetData : SheetBody {
  CellList<std::uint32_t> num_fmt_ids;  // non-zero number-format ids of the cells' styles
  std::optional<CellRange> dimension;
  std::optional<std::uint32_t> first_row;
  // Offsets of the first dataValidations, autoFilter and tableParts elements
  // that are direct children of the root (never those inside extension lists).
  std::optional<std::uint64_t> data_validations_at;
  std::optional<std::uint64_t> autofilter_at;
  std::optional<std::uint64_t> table_parts_at;
  // Shared formulas: the master cell and text of each si, and the cells that use one.
  struct SharedMaster {
    std::uint64_t key = 0;
    std::string text;
    std::optional<std::string> file_spelling;  // as Cell::set_read_formula takes it
  };
  FlatMap<std::uint32_t, SharedMaster> shared_masters;
  std::vector<SharedFormulaUse> shared_uses;
  // Bytes of shared-string text copied into cells; the reader stops copying
  // (and sets the flag) when the budget it was given would be passed.
  std::uint64_t copied_text_bytes = 0;
  bool copied_text_exceeded = false;
  // The first reference that names no place inside the sheet, as the element
  // name, the attribute and its value; the reader stops there.
  struct OutsideReference {
    std::string element;
    std::string attribute;
    std::string value;
  };
  std::optional<OutsideReference> outside_reference;
  // The inline strings with runs: each cell's text (an allocation of its
  // own) with its runs made into a shared-strings item.
  std::vector<RichText> rich_texts;
};

// A package's shared strings table. Each text is allocated once; every cell
// that names it shares that allocation.
struct SharedStrings {
  std::vector<SharedText> texts;

  SharedStrings() = default;
  SharedStrings(std::vector<std::string>&& strings);
  SharedStrings(const std::vector<std::string>& strings);
};

WorksheetData read_worksheet(std::string_view xml, const SharedStrings& shared_strings,
                             const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids,
                             std::uint64_t copied_text_budget = kMaxCopiedCellTextBytes);

// The same over a part read in pieces (a ZIP entry being inflated), so the
// whole text is never held; `size_hint` is the part's declared size. Fails as
// the source fails or when the text is not UTF-8.
Result<WorksheetData> read_worksheet(ByteSource& source, std::uint64_t size_hint,
                                     const SharedStrings& shared_strings,
                                     const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids,
                                     std::uint64_t copied_text_budget = kMaxCopiedCellTextBytes);

// The row and column an A1 reference spells ("b12" -> 12, 2: ASCII letters,
// then digits); each stops growing once past the sheet's limit, so that no
// run of letters or digits wraps onto a real cell. None for any other text.
struct CellRefParts {
  std::uint64_t row;
  std::uint64_t col;
};
std::optional<CellRefParts> parse_cell_ref_parts(std::string_view text);
// The cell the parts name, none unless it is inside the sheet.
inline std::optional<CellPos> cell_inside_sheet(const CellRefParts& parts) {
  if (parts.row == 0 || parts.row > kMaxSheetRows || parts.col > kMaxSheetColumns) return std::nullopt;
  return CellPos{static_cast<std::uint32_t>(parts.row), static_cast<std::uint32_t>(parts.col)};
}
// "b12" -> (12, 2); none unless it names a cell inside the sheet (rows 1 to
// kMaxSheetRows, columns 1 to kMaxSheetColumns).
std::optional<CellPos> parse_cell_ref(std::string_view text);
// "A1:B2" -> (1, 1, 2, 2), corners as written; none without ':' or when a
// corner is not inside the sheet.
std::optional<CellRange> parse_range_ref(std::string_view text);
// A range or a single cell ("C3" -> C3:C3), inside the sheet.
std::optional<CellRange> parse_area_ref(std::string_view text);

// A part refers to a place outside the sheet: "xl/worksheets/sheet1.xml:
// <c r="XFE1"> is not inside the sheet (rows 1 to 1048576, columns A to XFD)".
// Such a part fails the load rather than put cells where the model has no
// place (or, once a column wrapped, onto another cell).
std::string outside_sheet_reference_error(std::string_view part, std::string_view element, std::string_view attribute,
                                          std::string_view value);

// An ISO 8601 date or date-time ("2024-01-15", "2024-01-15T12:00:00Z") as a
// day serial: a whole-day Date, or a Float serial when it has a time of day.
// A time on 1899-12-30 ("1899-12-30T08:30:00", a time of day as LibreOffice
// writes it under a date-and-time format) is its fraction of a day; an
// earlier date is a Date of its own (date_of_serial_before_1900), and with a
// time of day the text as written, as is 1899-12-31 with a time of day.
// None for a text that is no date, a day no calendar has (2024-02-30) and
// the year 0000 among them.
std::optional<Value> iso8601_to_serial(std::string_view text);

}  // namespace quarvid
