// Edits of the active sheet's rows, columns and ranges that macros make
// through the object model: Insert and Delete of whole rows and columns,
// Sort, AutoFilter and Range.Name. The structural work is the structural
// edits' own (vm/structure/), with their checks.
#include <algorithm>

#include "vm/sheet_areas.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/row_col_edit.h"
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

Status check_active_editable(const VbaRun& run) {
  const std::string& key = run.vm.active_sheet_key();
  return recode(run.vm.check_sheet_editable(key, key), ErrorCode::Runtime);
}

// Inserts or deletes `amount` rows or columns from `idx` on the active
// sheet. A first index or count outside the sheet (row 0, an empty column's
// End(xlDown).Row, a reversed range) fails with the edits' bound message
// before anything moves.
Status shift_active(VbaRun& run, bool columns, bool is_delete, std::uint32_t idx, std::uint32_t amount) {
  const ShiftAxis axis = columns ? ShiftAxis::Columns : ShiftAxis::Rows;
  QV_TRY(recode(shift_checked(run.vm, axis, is_delete, idx, amount, run.vm.active_sheet_key()), ErrorCode::Runtime));
  run.vm.mark_cells_changed();
  return {};
}

// The one rectangle of a statement's address, or "<Kind>: invalid address".
Result<CellRange> statement_area(const VbaRun& run, std::string_view kind, const std::string& address) {
  if (auto area = resolve_name_to_range(run, address)) return *area;
  return run_fail(std::string(kind) + ": invalid address '" + address + "'");
}

// A number argument clamped to 0..4294967295 and truncated (NaN 0).
Result<std::uint32_t> eval_count(VbaRun& run, const VbaExpr& expr) {
  QV_ASSIGN_OR_RETURN(const std::int64_t n, eval_truncated(run, expr));
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, UINT32_MAX));
}

}  // namespace

Status exec_range_shift(VbaRun& run, const std::string& address, bool columns, bool is_delete) {
  QV_TRY(check_active_editable(run));
  QV_ASSIGN_OR_RETURN(const CellRange area,
                      statement_area(run, is_delete ? "RangeDelete" : "RangeInsert", address));
  const std::uint32_t first = columns ? area.c1 : area.r1;
  const std::uint32_t last = columns ? area.c2 : area.r2;
  // A reversed area counts no rows, which the bound check refuses.
  const std::uint32_t count = last < first ? 0 : last - first + 1;
  return shift_active(run, columns, is_delete, first, count);
}

Status exec_rows_columns_shift(VbaRun& run, const VbaExpr& index, bool columns, bool is_delete) {
  QV_TRY(check_active_editable(run));
  QV_ASSIGN_OR_RETURN(const std::uint32_t idx, eval_count(run, index));
  return shift_active(run, columns, is_delete, idx, 1);
}

Status exec_range_sort(VbaRun& run, const VbaStmt::RangeSort& node) {
  QV_TRY(check_active_editable(run));
  QV_ASSIGN_OR_RETURN(const CellRange area, statement_area(run, "RangeSort", node.address));
  QV_TRY(recode(sort_range(run.vm, run.vm.active_sheet_key(), area, node.key_col, node.descending, node.header),
                ErrorCode::Runtime));
  run.vm.mark_cells_changed();
  return {};
}

// The sheet's autofilter model does the filtering, so the filter is saved as
// a filter and a later criterion on another field of the same range narrows
// the rows further.
Status exec_range_autofilter(VbaRun& run, const VbaStmt::RangeAutoFilter& node) {
  QV_TRY(check_active_editable(run));
  QV_ASSIGN_OR_RETURN(const CellRange area, statement_area(run, "RangeAutoFilter", node.address));
  if (area.r1 > area.r2 || area.c1 > area.c2) {
    return run_fail("RangeAutoFilter: invalid address '" + node.address + "'");
  }
  const std::string key = run.vm.active_sheet_key();
  const SheetEntry& entry = run.vm.active_entry();
  const bool same_filter = entry.autofilter && entry.autofilter->ref == area;
  // A new filter over a table is refused before the old one goes.
  if (!same_filter) QV_TRY(recode(check_autofilter_area(entry, area), ErrorCode::Runtime));
  if (!node.field || !node.criteria1) {
    // Without a criterion the filter of the range is switched on, or off
    // (showing its rows again) when it is on already.
    run.vm.remove_autofilter(key);
    if (!same_filter) QV_TRY(recode(run.vm.add_autofilter(key, area), ErrorCode::Runtime));
    run.vm.mark_cells_changed();
    return {};
  }
  QV_ASSIGN_OR_RETURN(const std::uint32_t field, eval_count(run, *node.field));
  QV_ASSIGN_OR_RETURN(const Value criteria, eval(run, *node.criteria1));
  QV_ASSIGN_OR_RETURN(std::string text, value_to_text_checked(criteria));
  const std::uint32_t offset = field < 1 ? 0 : field - 1;
  const std::uint32_t width = area.c2 - area.c1 + 1;
  if (offset >= width) {
    return run_fail("RangeAutoFilter: field " + std::to_string(field) + " is outside the range's " +
                    std::to_string(width) + " column" + (width == 1 ? "" : "s"));
  }
  if (!same_filter) {
    run.vm.remove_autofilter(key);
    QV_TRY(recode(run.vm.add_autofilter(key, area), ErrorCode::Runtime));
  }
  QV_TRY(recode(run.vm.set_filter_column(key, offset, FilterValues{{std::move(text)}}), ErrorCode::Runtime));
  run.vm.mark_cells_changed();
  return {};
}

Status exec_range_name(VbaRun& run, const VbaStmt::RangeName& node) {
  // The address is resolved each time the name is used, not here.
  run.vm.vba.named_ranges[Vm::sheet_key(node.name)] = node.address;
  return {};
}

}  // namespace quarvid::vba
