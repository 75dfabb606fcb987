// Reading and writing cells through Range objects: values and formulas of
// Range(...), .Offset, Worksheets(...).Cells / .Range, object variables and
// With members; Clear; For Each over a range.
//
// Every write goes through a marking accessor of the workbook (so the End
// index never goes stale), checks the sheet's protection first, and refuses
// more cells than kMaxMaterialisedCells before touching any.
#pragma once

#include <span>
#include <string>

#include "types/cell_range.h"
#include "types/result.h"
#include "types/value.h"
#include "vba_parser/vba_stmt.h"
#include "vm/vba/run_state.h"

namespace quarvid::vba {

// One cell's value, or the flat row-major Array of a rectangle's values (a
// reversed area gives an empty Array); a missing sheet reads as empty.
Result<Value> read_area(const Sheet* sheet, const CellRange& area);

// Range.Value of a range object: exactly one area, read from its own sheet.
Result<Value> range_value_read(VbaRun& run, const VbaRangeRef& range);
// Range.Value / Range.Formula = v on a range object: exactly one area.
Status range_value_write(VbaRun& run, const VbaRangeRef& range, bool is_formula, const Value& v);

// Runs `body` with `key` as the active sheet, restoring the previous one
// (and marking the cells changed) whatever `body` returns.
template <typename Body>
Status with_active_sheet(VbaRun& run, const std::string& key, Body body) {
  const std::string previous = run.vm.active_sheet_key();
  QV_TRY(recode(run.vm.select_active_sheet(key), ErrorCode::Runtime));
  Status status = body();
  (void)run.vm.select_active_sheet(previous);
  return status;
}

// The cells of a sheet for writing, marked changed; null when no such sheet.
Sheet* writable_sheet(Vm& vm, const std::string& key);
// One value into one cell of the sheet `key` (none: nothing), the tables
// whose header it is following it (undone_if_stopped_following_headers); a
// text with runs it read is written plain (Vm::written_value), as a written
// cell is.
Status write_cell_value(Vm& vm, const std::string& key, std::uint32_t row, std::uint32_t col, Value v);
// Before a write of `area` on sheet `key`: fails (Runtime) when the area
// covers part of an array formula and not all of it, as applications
// refuse it; otherwise the array formulas it covers whole are dropped, their
// cells about to be overwritten.
Status release_array_formulas(Vm& vm, const std::string& key, const CellRange& area);
// Creates the sheet `key` (appended, not made active) when missing; its name
// must be one a saved file may hold.
Status ensure_sheet(VbaRun& run, const std::string& key);
// Removes the sheet `key` again when this statement `created` it and the
// host stopped the statement (`status`): a stopped statement leaves the
// workbook as it found it.
void drop_created_sheet(VbaRun& run, const std::string& key, bool created, const Status& status);
// Runs `body` after ensure_sheet(key), taking the sheet away again when it
// was created here and the host stopped `body`.
template <typename Body>
Status into_ensured_sheet(VbaRun& run, const std::string& key, Body body) {
  const bool created = run.vm.entry(key) == nullptr;
  QV_TRY(ensure_sheet(run, key));
  Status status = body();
  drop_created_sheet(run, key, created, status);
  return status;
}

Result<Value> eval_range_read(VbaRun& run, const VbaExpr::RangeRead& node);
Result<Value> eval_range_offset_read(VbaRun& run, const VbaExpr::RangeOffsetRead& node);
Result<Value> eval_sheet_cells_read(VbaRun& run, const VbaExpr::SheetCellsRead& node);
Result<Value> eval_sheet_range_read(VbaRun& run, const VbaExpr::SheetRangeRead& node);
// Range("a") without a member: the values as an Array, one element for one cell.
Result<Value> eval_range_builtin(VbaRun& run, const VbaExpr::Call& node);
// .Value / .Areas.Count of a range held by the object variable `object` (or
// a With block: `object` empty); any other member is not modelled and reads
// as Empty, with a warning to the host.
Result<Value> eval_range_member(VbaRun& run, const VbaRangeRef& range, std::string_view object,
                                std::span<const std::string> path);

Status exec_range_write(VbaRun& run, const VbaStmt::RangeWrite& node);
Status exec_range_offset_write(VbaRun& run, const VbaStmt::RangeOffsetWrite& node);
Status exec_sheet_cells_write(VbaRun& run, const VbaStmt::SheetCellsWrite& node);
Status exec_sheet_range_write(VbaRun& run, const VbaStmt::SheetRangeWrite& node);
Status exec_range_clear(VbaRun& run, const VbaStmt::RangeClear& node);
// .Cells(r, c).x = v and .Range("a").x = v inside a With block.
Status exec_with_cell_assign(VbaRun& run, const VbaPropertyTarget& target, const Value& v);
Status exec_for_each(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ForEach& node);

}  // namespace quarvid::vba
