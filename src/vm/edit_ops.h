// The requests and Python-facing argument bodies of the editing methods
// (styles, number formats, tables, data validations, autofilters).
//
// A body makes the checks that come after the binding's argument conversion,
// in the order the method documents, and then calls the model operation. Its
// failure names the Python exception type to raise.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/result.h"
#include "types/value.h"
#include "vm/autofilter.h"

namespace quarvid {

class Vm;
struct SheetEntry;
struct Table;

// Argument bodies fail with the exception kind to raise as the failure's code.
using ArgStatus = Status;
template <typename T>
using ArgResult = Result<T>;

inline std::unexpected<Failure> value_error(std::string message) {
  return fail(ErrorCode::Value, std::move(message));
}
// Another operation's failure reported as a ValueError.
inline std::unexpected<Failure> value_error(Failure failure) {
  return fail(recode(std::move(failure), ErrorCode::Value));
}
inline std::unexpected<Failure> type_error(std::string message) {
  return fail(ErrorCode::Type, std::move(message));
}
inline std::unexpected<Failure> memory_error(std::string message) {
  return fail(ErrorCode::Memory, std::move(message));
}

// ---- shared checks ---------------------------------------------------------

// parse_range_arg with its failure as a ValueError. No upper sheet bound is
// checked here: cells beyond the sheet are refused when the workbook is saved.
ArgResult<CellRange> parse_range_value_arg(std::string_view text);
// MemoryError when the range has more cells than one request may record.
ArgStatus check_cell_entry_count(const CellRange& range);
// ValueError "{what} {quoted value} is not supported (expected one of ...)"
// unless `value` is one of `allowed` (exact, case-sensitive).
ArgStatus check_allowed_value(std::string_view what, std::string_view value,
                              std::span<const std::string_view> allowed);

// ---- styles and number formats (style_args.h holds the style bodies) -------

ArgStatus py_copy_style(Vm& vm, std::string_view source, std::string_view dest,
                        const std::optional<std::string>& sheet);
ArgStatus py_set_number_format(Vm& vm, std::string_view addr, const std::string& format_code,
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

ArgStatus py_create_table(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet,
                          const std::optional<std::string>& name,
                          const std::optional<std::string>& display_name,
                          const std::optional<std::string>& style_name);
// `request.ref` is filled from `ref_text` when that is given.
ArgStatus py_edit_table(Vm& vm, std::string_view name, const std::optional<std::string>& sheet,
                        const std::optional<std::string>& ref_text, TableEditRequest request);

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
// The rule's <dataValidation> element.
std::string data_validation_xml(const DataValidationRequest& request, const std::vector<CellRange>& areas);
// The two message flags are set here from the texts; the new rule's index.
ArgResult<std::size_t> py_add_data_validation(Vm& vm, std::string_view sqref, DataValidationRequest request,
                                              const std::optional<std::string>& sheet);

// ---- autofilters -----------------------------------------------------------

ArgStatus py_add_autofilter(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet);
ArgStatus py_remove_autofilter(Vm& vm, const std::optional<std::string>& sheet);
// Sets a criterion on the sheet's filter, or on the filter of table
// `table_name` when one is given. Operator and grouping texts are checked.
ArgStatus py_set_filter_column(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                               FilterCriterion criterion, const std::optional<std::string>& sheet);
// The date-group setters: at least one field, checked before the sheet.
ArgStatus py_set_date_group_filter(Vm& vm, const std::optional<std::string>& table_name,
                                   std::uint32_t col_offset, DateGroupItem item,
                                   const std::optional<std::string>& sheet);
ArgStatus py_clear_filter_column(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                                 const std::optional<std::string>& sheet);

// Whether `cell` passes one custom comparison (operator names exact).
bool custom_filter_matches(std::string_view op, std::string_view operand, const Value& cell);

}  // namespace quarvid
