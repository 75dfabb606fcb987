// The statements on whole sheets: With Worksheets(...), Worksheets.Add,
// Delete, Protect and Unprotect.
#include "vm/structure/sheet_ops.h"
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

Status exec_with_sheet(VbaRun& run, const VbaStmt::WithSheet& node) {
  const std::string previous = run.vm.active_sheet_key();
  // A sheet made here is saved with the workbook, so its name must be one
  // a file may hold.
  QV_TRY(recode(set_sheet_checked(run.vm, node.sheet, std::nullopt), ErrorCode::Runtime));
  run.with_stack.push_back(WithObject{WithObject::Worksheet{Vm::sheet_key(node.sheet)}});
  Status status = run_block(run, node.body);
  run.with_stack.pop_back();
  // The body may have deleted the sheet that was active before.
  if (run.vm.entry(previous) != nullptr) (void)run.vm.select_active_sheet(previous);
  run.vm.mark_cells_changed();
  return status;
}

Status exec_worksheets_add(VbaRun& run) {
  std::size_t n = run.vm.sheet_order().size() + 1;
  std::string name = "sheet" + std::to_string(n);
  while (run.vm.entry(name) != nullptr || run.vm.sheets_without_cells.contains(name))
    name = "sheet" + std::to_string(++n);
  run.vm.set_sheet(name);
  return {};
}

Status exec_worksheet_delete(VbaRun& run, const VbaStmt::WorksheetDelete& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  QV_TRY(recode(delete_sheet(run.vm, key), ErrorCode::Runtime));
  run.vm.mark_cells_changed();
  return {};
}

Status exec_sheet_protect(VbaRun& run, const VbaStmt::SheetProtect& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  QV_TRY(recode(run.vm.require_sheet(key, key), ErrorCode::Runtime));
  if (!node.protect) {
    run.vm.protected_sheets.erase(key);
    return {};
  }
  if (node.user_interface_only) {
    // Protection for the user interface only leaves macros free to edit.
    QV_ASSIGN_OR_RETURN(const Value ui_only, eval(run, *node.user_interface_only));
    if (value_truthy(ui_only)) return {};
  }
  run.vm.protected_sheets.insert(key);
  return {};
}

}  // namespace quarvid::vba
