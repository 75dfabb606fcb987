// Sheets as the object model names them: the sheet operand of every
// sheet-qualified form, and the statements on whole sheets (With
// Worksheets(...), Worksheets.Add, Delete, Protect, Unprotect).
#include "vm/structure/sheet_ops.h"
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// The sheet a worksheet object variable holds.
Result<std::string> object_variable_sheet(const VbaRun& run, const std::string& name) {
  auto it = run.vm.vba.object_variables.find(name);
  if (it == run.vm.vba.object_variables.end()) return run_fail("'" + name + "' is Nothing — Set was never called");
  const auto& object = it->second.object;
  if (const auto* sheet = std::get_if<VbaObject::Worksheet>(&object)) return sheet->key;
  if (std::holds_alternative<VbaRangeRef>(object)) return run_fail("'" + name + "' is a Range object, not a Worksheet");
  if (std::holds_alternative<VbaObject::Workbook>(object)) {
    return run_fail("'" + name + "' is a Workbook object — use '" + name +
                    ".Worksheets(name)', not '.Range(...)'/'.Cells(...)' directly");
  }
  return run_fail("Object variable or With block variable not set");
}

}  // namespace

Result<std::string> resolve_sheet_chain(VbaRun& run, const VbaExpr& sheet) {
  switch (sheet.kind()) {
    case VbaExprKind::WorkbookSheetRef: {
      // The workbook has no name a macro could match, so every qualifier
      // names another workbook.
      QV_ASSIGN_OR_RETURN(const Value book, eval(run, *sheet.get<VbaExpr::WorkbookSheetRef>().book));
      QV_ASSIGN_OR_RETURN(const std::string text, value_to_text_checked(book));
      return run_fail("Workbook '" + text + "' not found");
    }
    case VbaExprKind::ActiveSheetName: return run.vm.active_sheet_key();
    case VbaExprKind::ObjectName:
      return object_variable_sheet(run, sheet.get<VbaExpr::ObjectName>().variable);
    default: break;
  }
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, sheet));
  if (v.is_integer()) {
    // A number counts sheets in tab order, as the sheet tabs show them.
    const auto& order = run.vm.sheet_order();
    const std::int64_t n = v.as_integer();
    if (n < 1 || static_cast<std::uint64_t>(n) > order.size()) {
      return run_fail("Sheet index " + std::to_string(n) + " not found");
    }
    return order[static_cast<std::size_t>(n - 1)];
  }
  QV_ASSIGN_OR_RETURN(const std::string name, value_to_text_checked(v));
  return Vm::sheet_key(name);
}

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
  while (run.vm.entry(name) != nullptr) name = "sheet" + std::to_string(++n);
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
