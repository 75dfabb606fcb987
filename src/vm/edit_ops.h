// The requests and the checked forms of the editing operations (styles,
// number formats, tables, data validations, autofilters).
//
// `<operation>_checked(vm, ...)` takes the arguments as the caller gave them
// (address texts, an optional sheet name, option texts), makes every check in
// the order the operation documents, and then calls the model operation. Its
// failure's code is the kind of refusal: Value for a bad argument or a refused
// edit, Type for a value of the wrong kind, Memory for a request too large to
// record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "types/cell_range.h"
#include "types/result.h"
#include "types/value.h"
#include "vm/autofilter.h"

namespace quarvid {

class Vm;
struct SheetEntry;
struct Table;

// ---- shared checks ---------------------------------------------------------

// The range arguments of these operations are read with
// parse_grid_range_arg: a range reaching past the sheet is refused like a
// malformed one, naming its parameter.

// A Memory failure when the range has more cells than one request may record.
Status check_cell_entry_count(const CellRange& range);
// Fails with "{what} {quoted value} is not supported (expected one of ...)"
// unless `value` is one of `allowed` (exact, case-sensitive).
Status check_allowed_value(std::string_view what, std::string_view value,
                           std::span<const std::string_view> allowed);

// ---- styles and number formats (style_args.h holds the style edits) --------

Status copy_style_checked(Vm& vm, std::string_view source, std::string_view dest,
                          const std::optional<std::string>& sheet);
// A code longer than kMaxNumberFormatChars characters is refused (Value)
// before anything else is looked at.
inline constexpr std::uint64_t kMaxNumberFormatChars = 255;
Status set_number_format_checked(Vm& vm, std::string_view addr, const std::string& format_code,
                                 const std::optional<std::string>& sheet);

// ---- tables ----------------------------------------------------------------

struct TableEditRequest {
  std::optional<std::string> display_name;
  std::optional<CellRange> ref;
  std::optional<std::string> style_name;
  std::optional<bool> totals_row_shown;
  std::vector<std::string> add_columns;
  std::vector<std::string> remove_columns;
};

// The first table of the sheet, in list order, whose display name or name is
// `name` exactly; "Sheet '{}' has no tables" when the sheet has none.
Result<Table*> find_table(SheetEntry* entry, std::string_view sheet_key, std::string_view name);

// The checked creation and edit of a table are structure/table_edit.h's:
// their names follow the rules of structure/table_names.h, and an edit's
// references follow it.

// ---- data validations ------------------------------------------------------

struct DataValidationRequest {
  std::string validation_type;
  std::optional<std::string> operator_;
  std::optional<std::string> formula1;
  std::optional<std::string> formula2;
  std::optional<std::string> prompt_title;
  std::optional<std::string> prompt;
  std::optional<std::string> error_style;
  std::optional<std::string> error_title;
  std::optional<std::string> error;
  bool allow_blank = true;
  bool show_input_message = false;
  bool show_error_message = true;
};

// The areas of a white-space separated sqref text ("A1:A3  $C$1").
Result<std::vector<CellRange>> parse_sqref_areas(std::string_view text);
// The two message flags are set here from the texts; the new rule's index.
Result<std::size_t> add_data_validation_checked(Vm& vm, std::string_view sqref, DataValidationRequest request,
                                                const std::optional<std::string>& sheet);

// ---- autofilters -----------------------------------------------------------

Status add_autofilter_checked(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet);
Status remove_autofilter_checked(Vm& vm, const std::optional<std::string>& sheet);
// Sets a criterion on the sheet's filter, or on the filter of table
// `table_name` when one is given. Operator and grouping texts are checked,
// and a top 10 criterion's val (a whole number of items from 1 to 500, or a
// whole percent from 1 to 100), each refusal naming its parameter.
Status set_filter_column_checked(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                                 FilterCriterion criterion, const std::optional<std::string>& sheet);
// The date-group setters: at least one field, a year, and every field in its
// calendar range (year 1900..9999, month 1..12, day 1..31 and, with a month,
// a day that month has, hour 0..23, minute and second 0..59), checked before
// the sheet, each refusal naming its field.
Status set_date_group_filter_checked(Vm& vm, const std::optional<std::string>& table_name,
                                     std::uint32_t col_offset, DateGroupItem item,
                                     const std::optional<std::string>& sheet);
Status clear_filter_column_checked(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                                   const std::optional<std::string>& sheet);

// Once a sheet is loaded: each criterion kept as written (FilterKept) takes
// the sheet's hidden rows among its filter's data rows as the rows it hides.
void note_rows_of_kept_criteria(SheetEntry& entry);

// Reads the cell of a filter's sheet at (row, column); a column past the
// column numbers reads as Empty.
using FilterCellReader = absl::FunctionRef<const Value&(std::uint32_t row, std::uint64_t column)>;

// Which data rows of a filter over `range` (rows r1 + 1 .. r2, none past the
// last sheet row) its criteria hide, tested all together: one flag per row,
// set for a hidden row; empty when the range has no data rows. A criterion
// kept as written hides the rows noted for it.
std::vector<std::uint8_t> rows_filtered_out(const CellRange& range, const std::vector<FilterColumn>& columns,
                                            FilterCellReader cell);

// A filter applied to the sheet: every data row of `range` hidden or shown
// as rows_filtered_out says (a row that passes is shown whatever hid it);
// rows outside the data rows keep their state. Vm::reapply_sheet_autofilter
// and reapply_table_filters, and an edit that took criteria from a filter
// (its column deleted), on the sheet entry it builds aside.
void reapply_filter(SheetEntry& entry, const CellRange& range, const std::vector<FilterColumn>& columns);

// Whether `cell` passes one custom comparison (operator names exact).
bool custom_filter_matches(std::string_view op, std::string_view operand, const Value& cell);

}  // namespace quarvid
