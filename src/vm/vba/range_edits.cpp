// Edits of the active sheet's rows, columns and ranges that macros make
// through the object model: Insert and Delete of whole rows and columns,
// Sort, AutoFilter and Range.Name. The structural work is the structural
// edits' own (vm/structure/), with their checks.
#include <algorithm>

#include "vm/structure/row_col_edit.h"
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"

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

}  // namespace

Status exec_rows_columns_shift(VbaRun& run, const VbaExpr& index, bool columns, bool is_delete) {
  QV_TRY(check_active_editable(run));
  QV_ASSIGN_OR_RETURN(const std::int64_t n, eval_truncated(run, index));
  const auto idx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, UINT32_MAX));
  return shift_active(run, columns, is_delete, idx, 1);
}

}  // namespace quarvid::vba
