// The object model's entry: statements and expressions that work on Range
// objects, sheets, the workbook and the application.
//
// The interpreter sends every such node here (exec_object_statement,
// eval_object_expr). What is served today: Range("a") reads and value or
// formula writes on the active sheet, the Range built-in, For Each over a
// Range, MsgBox, and Value/Formula of the range objects the interpreter
// makes itself (For Each variables, With Cells(r, c)). Every other object-model node fails with a message
// naming its kind, until its operations are built here.
#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "vm/vba/exec.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// One cell's value, or the flat row-major list of a rectangle's values.
Result<Value> read_rectangle(const Sheet& sheet, const CellRange& range) {
  if (range.is_single_cell()) return sheet.value_ref(range.r1, range.c1);
  if (range.cell_count() > static_cast<std::uint64_t>(kMaxMaterialisedCells)) {
    return fail(ErrorCode::Memory, "Out of memory");
  }
  Value::ArrayList values;
  values.reserve(static_cast<std::size_t>(range.cell_count()));
  for (std::uint32_t r = range.r1; r <= range.r2 && range.r1 <= range.r2; ++r) {
    for (std::uint32_t c = range.c1; c <= range.c2; ++c) {
      values.push_back(sheet.value_ref(r, c));
      if (c == UINT32_MAX) break;
    }
    if (r == UINT32_MAX) break;
  }
  return Value::array(std::move(values));
}

Result<Value> eval_range_read(VbaRun& run, const std::string& address, std::string_view context) {
  const std::optional<CellRange> range = resolve_name_to_range(run, address);
  if (!range) return run_fail(std::string(context) + ": invalid address '" + address + "'");
  return read_rectangle(run.vm.active_sheet(), *range);
}

// Range.Value of a range object: one area, read from the range's own sheet
// (Empty values when that sheet no longer exists).
Result<Value> range_value_read(VbaRun& run, const VbaRangeRef& range) {
  if (range.areas.size() != 1) {
    return run_fail("Range.Value: multi-area range has no single .Value — read through .Areas(n) instead");
  }
  const SheetEntry* entry = run.vm.entry(range.sheet);
  static const Sheet kNoSheet;
  return read_rectangle(entry != nullptr ? entry->cells : kNoSheet, range.areas.front());
}

// Writes one value into every cell of every area of a range object; a
// formula is stored through the formula layer with the range's sheet
// active for the moment.
Status range_value_write(VbaRun& run, const VbaRangeRef& range, bool is_formula, const Value& v) {
  QV_TRY(recode(run.vm.check_sheet_editable(range.sheet, range.sheet), ErrorCode::Runtime));
  SheetEntry* entry = run.vm.entry(range.sheet);
  if (entry == nullptr) return {};
  std::uint64_t cells = 0;
  for (const CellRange& area : range.areas) cells += area.cell_count();
  if (cells > static_cast<std::uint64_t>(kMaxMaterialisedCells)) return fail(ErrorCode::Memory, "Out of memory");
  if (!is_formula) {
    run.vm.mark_cells_changed();
    for (const CellRange& area : range.areas) {
      for (std::uint32_t r = area.r1; r <= area.r2; ++r) {
        for (std::uint32_t c = area.c1; c <= area.c2; ++c) {
          entry->cells.put_value(r, c, v);
          if (c == UINT32_MAX) break;
        }
        if (r == UINT32_MAX) break;
      }
    }
    return {};
  }
  QV_ASSIGN_OR_RETURN(const std::string text, value_to_text_checked(v));
  const std::string previous = run.vm.active_sheet_key();
  QV_TRY(run.vm.select_active_sheet(range.sheet));
  Status status;
  for (const CellRange& area : range.areas) {
    for (std::uint32_t r = area.r1; r <= area.r2 && status; ++r) {
      for (std::uint32_t c = area.c1; c <= area.c2 && status; ++c) {
        status = recode(set_cell_formula(run.vm, worksheet_functions(), r, c, text), ErrorCode::Runtime);
        if (c == UINT32_MAX) break;
      }
      if (r == UINT32_MAX) break;
    }
  }
  (void)run.vm.select_active_sheet(previous);
  return status;
}

Status exec_range_write(VbaRun& run, const VbaStmt::RangeWrite& node) {
  const std::string key = run.vm.active_sheet_key();
  QV_TRY(recode(run.vm.check_sheet_editable(key, key), ErrorCode::Runtime));
  const std::optional<CellRange> range = resolve_name_to_range(run, node.address);
  if (!range) return run_fail("RangeWrite: invalid address '" + node.address + "'");
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
  if (range->cell_count() > static_cast<std::uint64_t>(kMaxMaterialisedCells)) {
    return fail(ErrorCode::Memory, "Out of memory");
  }
  if (node.is_formula) {
    QV_ASSIGN_OR_RETURN(const std::string text, value_to_text_checked(v));
    for (std::uint32_t r = range->r1; r <= range->r2; ++r) {
      for (std::uint32_t c = range->c1; c <= range->c2; ++c) {
        QV_TRY(recode(set_cell_formula(run.vm, worksheet_functions(), r, c, text), ErrorCode::Runtime));
        if (c == UINT32_MAX) break;
      }
      if (r == UINT32_MAX) break;
    }
    return {};
  }
  Sheet& sheet = run.vm.active_sheet_mut();
  for (std::uint32_t r = range->r1; r <= range->r2; ++r) {
    for (std::uint32_t c = range->c1; c <= range->c2; ++c) {
      sheet.put_value(r, c, v);
      if (c == UINT32_MAX) break;
    }
    if (r == UINT32_MAX) break;
  }
  return {};
}

Status exec_for_each(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ForEach& node) {
  const std::optional<CellRange> range = resolve_name_to_range(run, node.address);
  if (!range) return run_fail("ForEach: invalid range '" + node.address + "'");
  const std::uint32_t slot = run.slot_of(stmt, node.var);
  for (std::uint32_t r = range->r1; r <= range->r2; ++r) {
    for (std::uint32_t c = range->c1; c <= range->c2; ++c) {
      run.vars.set(slot, run.vm.active_cell_value(r, c));
      run.vm.vba.object_variables[node.var] =
          VbaObject{VbaRangeRef{run.vm.active_sheet_key(), {CellRange{r, c, r, c}}}};
      QV_TRY(run_block(run, node.body));
      if (run.pending_exit == PendingExit::For) {
        run.pending_exit = PendingExit::None;
        return {};
      }
      if (run.pending_exit != PendingExit::None || run.pending_goto) return {};
      QV_TRY(run.tick());
      if (c == UINT32_MAX) break;
    }
    if (r == UINT32_MAX) break;
  }
  return {};
}

Status exec_msgbox(VbaRun& run, const VbaStmt::MsgBox& node) {
  QV_ASSIGN_OR_RETURN(const Value prompt, eval(run, *node.prompt));
  if (!run.vm.vba.msgbox_raises) return {};
  QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(prompt));
  return run_fail("MsgBox: " + shown);
}

Status exec_object_var_assign(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ObjectVarAssign& node) {
  QV_TRY(require_not_nothing(run, node.var));
  if (const VbaRangeRef* range = range_variable(run, node.var)) {
    // Only Value and Formula write; other properties are not modelled.
    if (node.property != "value" && node.property != "formula") return {};
    const VbaRangeRef target = *range;
    QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
    return range_value_write(run, target, node.property == "formula", v);
  }
  return exec_field_store(run, stmt, node.var, std::span(&node.property, 1), *node.value);
}

Status exec_object_assign(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ObjectAssign& node) {
  const auto* with_path = std::get_if<VbaPropertyTarget::With>(&node.target.target);
  if (with_path != nullptr) {
    if (run.with_stack.empty()) {
      QV_TRY(eval(run, *node.value));
      return run_fail("Object variable or With block variable not set");
    }
    if (const auto* name = std::get_if<WithObject::Name>(&run.with_stack.back().target)) {
      const std::string var = name->name;
      return exec_field_store(run, stmt, var, with_path->path, *node.value);
    }
    if (const auto* range = std::get_if<VbaRangeRef>(&run.with_stack.back().target)) {
      const VbaRangeRef target = *range;
      QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
      const std::string& first = with_path->path.front();
      if (first != "value" && first != "formula") return {};
      return range_value_write(run, target, first == "formula", v);
    }
    QV_TRY(eval(run, *node.value));
    return {};
  }
  return run_fail("ObjectAssign statements on a Range are not supported yet");
}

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

Status exec_object_statement(VbaRun& run, const VbaStmt& stmt) {
  switch (stmt.kind()) {
    case VbaStmtKind::RangeWrite: return exec_range_write(run, stmt.get<VbaStmt::RangeWrite>());
    case VbaStmtKind::ForEach: return exec_for_each(run, stmt, stmt.get<VbaStmt::ForEach>());
    case VbaStmtKind::Set: return exec_set(run, stmt.get<VbaStmt::Set>());
    case VbaStmtKind::MsgBox: return exec_msgbox(run, stmt.get<VbaStmt::MsgBox>());
    case VbaStmtKind::ObjectVarAssign:
      return exec_object_var_assign(run, stmt, stmt.get<VbaStmt::ObjectVarAssign>());
    case VbaStmtKind::ObjectAssign: return exec_object_assign(run, stmt, stmt.get<VbaStmt::ObjectAssign>());
    default:
      return run_fail(std::string(statement_kind_name(stmt.kind())) + " statements are not supported yet");
  }
}

Result<Value> eval_object_expr(VbaRun& run, const VbaExpr& expr) {
  switch (expr.kind()) {
    case VbaExprKind::RangeRead:
      return eval_range_read(run, expr.get<VbaExpr::RangeRead>().address, "RangeRead");
    case VbaExprKind::Call: {
      // Range("a") used as a value: the values of the rectangle as a list,
      // one element for one cell.
      const auto& call = expr.get<VbaExpr::Call>();
      if (call.args.size() != 1) return run_fail("Range: expected one address");
      QV_ASSIGN_OR_RETURN(const Value address_value, eval(run, *call.args.front()));
      QV_ASSIGN_OR_RETURN(const std::string address, value_to_text_checked(address_value));
      const std::optional<CellRange> range = resolve_name_to_range(run, address);
      if (!range) return run_fail("Range: invalid address '" + address + "'");
      QV_ASSIGN_OR_RETURN(Value v, read_rectangle(run.vm.active_sheet(), *range));
      if (!v.is_array()) return Value::array({std::move(v)});
      return v;
    }
    case VbaExprKind::WithMember: {
      // Reached for a Range With object.
      const auto& path = expr.get<VbaExpr::WithMember>().path;
      const VbaRangeRef range = std::get<VbaRangeRef>(run.with_stack.back().target);
      if (path.front() != "value") return Value();
      return range_value_read(run, range);
    }
    case VbaExprKind::Member:
    case VbaExprKind::MemberPath: {
      // Reached for a variable that holds a Range.
      const auto* member = expr.get_if<VbaExpr::Member>();
      const auto* member_path = expr.get_if<VbaExpr::MemberPath>();
      const std::string& var = member != nullptr ? member->object : member_path->object;
      const VbaRangeRef range = *range_variable(run, var);
      if (member != nullptr) {
        if (member->member != "value") return Value();
        return range_value_read(run, range);
      }
      if (member_path->path.size() == 2 && member_path->path[0] == "areas" && member_path->path[1] == "count") {
        return Value::integer(static_cast<std::int64_t>(range.areas.size()));
      }
      return Value();
    }
    default:
      return run_fail(std::string(expression_kind_name(expr.kind())) + " expressions are not supported yet");
  }
}

}  // namespace quarvid::vba
