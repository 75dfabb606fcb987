// The object model's entry: statements and expressions that work on Range
// objects, sheets, the workbook and the application.
//
// The interpreter sends every such node here (exec_object_statement,
// eval_object_expr), and this file hands each kind to the operation that
// serves it: range objects (range_objects.h), cell values through ranges
// (range_values.h), End and Find (cell_access.cpp), Copy and Paste
// (range_copy.h). A kind not served yet fails with a message naming it.
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"
#include "vm/vba/range_copy.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/range_values.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// The prompt is evaluated before the flag is looked at, so a failing expression or a function with
// side effects acts the same in both modes. With msgbox_raises set, a prompt of Done ends as the
// failure "MsgBox: Done"; otherwise the statement has no further effect.
Status exec_msgbox(VbaRun& run, const VbaStmt::MsgBox& node) {
  QV_ASSIGN_OR_RETURN(const Value prompt, eval(run, *node.prompt));
  if (!run.vm.vba.msgbox_raises) return {};
  QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(prompt));
  return run_fail("MsgBox: " + shown);
}

// Serves var.property = value. A variable holding Nothing fails first, before the value is
// evaluated; a Range is written through range_value_write, and anything else is treated as a field
// of the variable.
Status exec_object_var_assign(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ObjectVarAssign& node) {
  QV_TRY(require_not_nothing(run, node.var));
  if (const VbaRangeRef* range = range_variable(run, node.var)) {
    // Only Value and Formula write; other properties are not modelled.
    if (node.property != "value" && node.property != "formula") {
      // Returns before the value is evaluated, so functions on the right-hand side of a skipped
      // assignment are not called.
      return run.pass_over(run.statement_start, "Range property '" + node.property + "' is not implemented; '" +
                                                    node.var + "." + node.property + " = ...' was skipped");
    }
    // Copied because evaluating the value can call a function that reassigns the variable, after
    // which the pointer could no longer be relied on. The write goes to the range the variable
    // held when the statement began.
    const VbaRangeRef target = *range;
    QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
    return range_value_write(run, target, node.property == "formula", v);
  }
  // The single property is passed as a path of length one, and the value as an expression that is
  // still unevaluated.
  return exec_field_store(run, stmt, node.var, std::span(&node.property, 1), *node.value);
}

// Sorts the assignment by its target. A path under a With that names a variable becomes a field
// store, which receives the value unevaluated. The other routes evaluate the value first: a target
// that is not a With path goes to exec_with_cell_assign, and a path goes to the innermost With
// object. Unlike in exec_object_var_assign, the right-hand side of a skipped property has thus
// already run.
Status exec_object_assign(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ObjectAssign& node) {
  const auto* with_path = std::get_if<VbaPropertyTarget::With>(&node.target.target);
  if (with_path != nullptr && !run.with_stack.empty()) {
    if (const auto* name = std::get_if<WithObject::Name>(&run.with_stack.back().target)) {
      // A copy, because evaluating the value may enter another With and so change the stack this
      // name lives in.
      const std::string var = name->name;
      return exec_field_store(run, stmt, var, with_path->path, *node.value);
    }
  }
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
  if (with_path == nullptr) return exec_with_cell_assign(run, node.target, v);
  // Tested only after the value, so a failure in the value is the one reported when both apply.
  if (run.with_stack.empty()) return run_fail("Object variable or With block variable not set");
  const std::string member = "." + dotted(with_path->path);
  if (const auto* range = std::get_if<VbaRangeRef>(&run.with_stack.back().target)) {
    // The first name alone decides between a write and a skip, and front() requires that the path
    // is not empty.
    const std::string& first = with_path->path.front();
    if (first != "value" && first != "formula") {
      return run.pass_over(run.statement_start,
                           "Range property '" + first + "' is not implemented; '" + member + " = ...' was skipped");
    }
    const VbaRangeRef target = *range;
    return range_value_write(run, target, first == "formula", v);
  }
  // Only the wording of the warning depends on this. pass_over lets the run go on unless the host
  // turns the warning into a failure.
  const bool sheet = std::holds_alternative<WithObject::Worksheet>(run.with_stack.back().target);
  return run.pass_over(run.statement_start, std::string(sheet ? "a worksheet's '" : "the With object's '") +
                                                member + "' is not implemented; the assignment was skipped");
}

// The kind's number is the index into the table, so the names must stand in the exact order of
// VbaStmtKind. A kind inserted in the enum without its name here shifts every later name by one,
// and the last kind then reads past the end.
std::string_view statement_kind_name(VbaStmtKind kind) {
  static constexpr std::string_view kNames[] = {
      "Assign", "CellsWrite", "SetCalculation", "SetApplicationProperty", "RangeWrite", "RangeCopy",
      "ObjectCopy", "Set", "Paste", "SheetPaste", "SheetProtect", "RangeClear", "RangeOffsetWrite",
      "RangeDelete", "RangeInsert", "RowsColumnsDelete", "RowsColumnsInsert", "RangeSort",
      "RangeAutoFilter", "RangeName", "SheetCellsWrite", "SheetRangeWrite", "WithSheet",
      "WorksheetsAdd", "WorksheetDelete", "For", "ForEach", "If", "DoLoop", "SelectCase", "ExitFor",
      "ExitDo", "ExitSub", "ExitFunction", "OnError", "OnErrorGoTo", "ErrClear", "ErrRaise", "Label",
      "GoTo", "Resume", "Call", "Ignored", "Dim", "DimArray", "ReDim", "IndexAssign", "Erase", "With",
      "ObjectAssign", "MsgBox", "ObjectVarAssign", "DimAs", "DimTypedArray", "StmtList",
      "FieldAssign", "IndexedFieldAssign", "Skipped"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Bound to the order of VbaExprKind in the same way: "Int" answers to 0, "Float" to 1, "Str" to 2.
std::string_view expression_kind_name(VbaExprKind kind) {
  static constexpr std::string_view kNames[] = {
      "Int", "Float", "Str", "Bool", "Var", "Binary", "Neg", "Not", "CellsRead", "Call", "RangeRead",
      "RangeOffsetRead", "CellsFind", "SheetCellsRead", "SheetRangeRead", "WorkbookSheetRef",
      "RowsCount", "ColumnsCount", "CellsEnd", "ActiveSheetName", "ObjectName", "IsNothing",
      "WithMember", "Member", "MemberPath", "IndexedMember", "ErrNumber", "ErrDescription",
      "ErrSource", "ErrHelpFile", "ErrHelpContext", "Date"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace

// The separator is left out while the text is still empty: "font" and "bold" give "font.bold", and
// no names give an empty string.
std::string dotted(std::span<const std::string> names) {
  std::string out;
  for (const std::string& name : names) out.append(out.empty() ? "" : ".").append(name);
  return out;
}

// Picks the operation by kind and returns its status unchanged. Each case must ask for the node
// type that belongs to its kind, since get relies on the two agreeing.
Status exec_object_statement(VbaRun& run, const VbaStmt& stmt) {
  switch (stmt.kind()) {
    case VbaStmtKind::RangeWrite: return exec_range_write(run, stmt.get<VbaStmt::RangeWrite>());
    case VbaStmtKind::RangeOffsetWrite: return exec_range_offset_write(run, stmt.get<VbaStmt::RangeOffsetWrite>());
    case VbaStmtKind::SheetCellsWrite: return exec_sheet_cells_write(run, stmt.get<VbaStmt::SheetCellsWrite>());
    case VbaStmtKind::SheetRangeWrite: return exec_sheet_range_write(run, stmt.get<VbaStmt::SheetRangeWrite>());
    case VbaStmtKind::RangeClear: return exec_range_clear(run, stmt.get<VbaStmt::RangeClear>());
    case VbaStmtKind::RangeCopy: return exec_range_copy(run, stmt.get<VbaStmt::RangeCopy>());
    case VbaStmtKind::ObjectCopy: return exec_object_copy(run, stmt.get<VbaStmt::ObjectCopy>());
    case VbaStmtKind::Paste: return exec_paste(run, stmt.get<VbaStmt::Paste>());
    case VbaStmtKind::SheetPaste: return exec_sheet_paste(run, stmt.get<VbaStmt::SheetPaste>());
    case VbaStmtKind::ForEach: return exec_for_each(run, stmt, stmt.get<VbaStmt::ForEach>());
    case VbaStmtKind::Set: return exec_set(run, stmt.get<VbaStmt::Set>());
    case VbaStmtKind::MsgBox: return exec_msgbox(run, stmt.get<VbaStmt::MsgBox>());
    case VbaStmtKind::ObjectVarAssign:
      return exec_object_var_assign(run, stmt, stmt.get<VbaStmt::ObjectVarAssign>());
    case VbaStmtKind::ObjectAssign: return exec_object_assign(run, stmt, stmt.get<VbaStmt::ObjectAssign>());
    case VbaStmtKind::WithSheet: return exec_with_sheet(run, stmt.get<VbaStmt::WithSheet>());
    case VbaStmtKind::WorksheetsAdd: return exec_worksheets_add(run);
    case VbaStmtKind::WorksheetDelete: return exec_worksheet_delete(run, stmt.get<VbaStmt::WorksheetDelete>());
    case VbaStmtKind::SheetProtect: return exec_sheet_protect(run, stmt.get<VbaStmt::SheetProtect>());
    case VbaStmtKind::SetCalculation: return exec_set_calculation(run, stmt.get<VbaStmt::SetCalculation>());
    case VbaStmtKind::SetApplicationProperty:
      return exec_set_application_property(run, stmt.get<VbaStmt::SetApplicationProperty>());
    case VbaStmtKind::RangeDelete: {
      // Delete and insert share one operation; the last argument is true for a delete and false
      // for an insert.
      const auto& node = stmt.get<VbaStmt::RangeDelete>();
      return exec_range_shift(run, node.address, node.columns, true);
    }
    case VbaStmtKind::RangeInsert: {
      const auto& node = stmt.get<VbaStmt::RangeInsert>();
      return exec_range_shift(run, node.address, node.columns, false);
    }
    case VbaStmtKind::RangeSort: return exec_range_sort(run, stmt.get<VbaStmt::RangeSort>());
    case VbaStmtKind::RangeAutoFilter: return exec_range_autofilter(run, stmt.get<VbaStmt::RangeAutoFilter>());
    case VbaStmtKind::RangeName: return exec_range_name(run, stmt.get<VbaStmt::RangeName>());
    case VbaStmtKind::RowsColumnsDelete: {
      // As with ranges, the flag separates delete from insert. The index is dereferenced without a
      // test, so the node must have one, and it is handed on as an expression for the operation to
      // evaluate.
      const auto& node = stmt.get<VbaStmt::RowsColumnsDelete>();
      return exec_rows_columns_shift(run, *node.index, node.columns, true);
    }
    case VbaStmtKind::RowsColumnsInsert: {
      const auto& node = stmt.get<VbaStmt::RowsColumnsInsert>();
      return exec_rows_columns_shift(run, *node.index, node.columns, false);
    }
    // Fails instead of passing over, so that a kind without a case cannot go unnoticed: an Erase
    // arriving here gives "Erase statements are not supported yet".
    default:
      return run_fail(std::string(statement_kind_name(stmt.kind())) + " statements are not supported yet");
  }
}

// Some cases rest on what the caller has established about the With object or the variable, and do
// not test it again. A new caller has to make the same checks before sending such a node here.
Result<Value> eval_object_expr(VbaRun& run, const VbaExpr& expr) {
  switch (expr.kind()) {
    case VbaExprKind::CellsFind: return eval_cells_find(run, expr.get<VbaExpr::CellsFind>());
    case VbaExprKind::RangeRead: return eval_range_read(run, expr.get<VbaExpr::RangeRead>());
    case VbaExprKind::RangeOffsetRead: return eval_range_offset_read(run, expr.get<VbaExpr::RangeOffsetRead>());
    case VbaExprKind::SheetCellsRead: return eval_sheet_cells_read(run, expr.get<VbaExpr::SheetCellsRead>());
    case VbaExprKind::SheetRangeRead: return eval_sheet_range_read(run, expr.get<VbaExpr::SheetRangeRead>());
    // Range("a") used as a value.
    case VbaExprKind::Call: return eval_range_builtin(run, expr.get<VbaExpr::Call>());
    // The With stack must not be empty and its top must be a Range: std::get throws on any other
    // alternative. The range is copied, so later changes to the stack do not affect the read.
    case VbaExprKind::WithMember: {
      // Reached for a Range With object: .Value (whatever follows it) reads
      // the range, any other member is not modelled.
      const VbaRangeRef range = std::get<VbaRangeRef>(run.with_stack.back().target);
      const NameList& path = expr.get<VbaExpr::WithMember>().path;
      if (path.front() == "value") return range_value_read(run, range);
      return eval_range_member(run, range, "", path);
    }
    case VbaExprKind::Member: {
      // Reached for a variable that holds a Range.
      const auto& member = expr.get<VbaExpr::Member>();
      // The result of range_variable is dereferenced untested, so the variable must hold a Range
      // at this point; exec_object_var_assign, which has no such guarantee, tests the same pointer
      // first.
      const VbaRangeRef range = *range_variable(run, member.object);
      // A single member is passed as a path of length one, so that it and the longer paths of
      // MemberPath share eval_range_member.
      return eval_range_member(run, range, member.object, std::span(&member.member, 1));
    }
    case VbaExprKind::MemberPath: {
      const auto& member = expr.get<VbaExpr::MemberPath>();
      const VbaRangeRef range = *range_variable(run, member.object);
      return eval_range_member(run, range, member.object, member.path);
    }
    case VbaExprKind::WorkbookSheetRef:
    case VbaExprKind::ActiveSheetName:
    case VbaExprKind::ObjectName: {
      // A sheet operand used as a value: the key of the sheet it names.
      QV_ASSIGN_OR_RETURN(std::string key, resolve_sheet_chain(run, expr));
      return Value::str(std::move(key));
    }
    // An unserved kind is a failure and not an empty value, which a calculation could carry on
    // with unnoticed.
    default:
      return run_fail(std::string(expression_kind_name(expr.kind())) + " expressions are not supported yet");
  }
}

}  // namespace quarvid::vba
