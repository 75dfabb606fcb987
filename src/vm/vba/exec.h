// The interpreter's internal entry points, shared by its files: statements,
// blocks, expressions, procedure calls and the error machinery.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "types/value.h"
#include "vba_parser/vba_stmt.h"
#include "vm/vba/run_state.h"

namespace quarvid::vba {

// --- statements (statements.cpp) ---
// One statement of a block: skipped while an exit is travelling; a failure
// goes to the frame's error handler (error_handling.cpp) before it leaves.
// Sets run.statement_start to the statement's start while it runs.
Status exec_checked(VbaRun& run, const VbaSpannedStmt& spanned);
// One statement, without the handler.
Status exec_statement(VbaRun& run, const VbaStmt& stmt);
// The statements of a nested block in order; ends early on a pending exit,
// and on a pending GoTo whose label is not in this block.
Status run_block(VbaRun& run, const VbaBlock& block);
// The position of the Label statement `name` in a block.
std::optional<std::size_t> find_label(const VbaBlock& block, std::string_view name);

// --- procedures (procedures.cpp) ---
Status run_sub(VbaRun& run, const ProcInfo& proc, std::vector<Value> args);
Result<Value> call_function(VbaRun& run, const ProcInfo& proc, std::vector<Value> args);
// The statements of a procedure's top level from `start`: the jumps of
// GoTo are taken here. With `as_handler`, the run is an error handler that
// ends at a Resume, or ends the procedure when it reaches its end.
Status run_top_level(VbaRun& run, const ProcInfo& proc, std::size_t start, bool as_handler);

// --- errors (error_handling.cpp) ---
// Gives a statement's failure to the frame's handler: success when the
// handler absorbed it (the run goes on), or the failure to pass on.
// `retry` is set when the handler's Resume asks to run the statement again.
Status handle_failure(VbaRun& run, Failure failure, bool& retry);
void set_err_from_message(VbaRun& run, const std::string& message);
Status exec_error_statement(VbaRun& run, const VbaStmt& stmt);

// --- expressions (expressions.cpp) ---
Result<Value> eval(VbaRun& run, const VbaExpr& expr);
Result<std::vector<std::int64_t>> eval_index_numbers(VbaRun& run, const VbaExprList& exprs);
Result<std::vector<ArrayBound>> eval_array_bounds(VbaRun& run, const std::vector<VbaDimBound>& bounds);
// A number truncated toward zero into 64 bits (NaN 0, saturating).
Result<std::int64_t> eval_truncated(VbaRun& run, const VbaExpr& expr);
Result<std::vector<Value>> eval_args(VbaRun& run, const VbaExprList& args);

// --- declarations and storage (declarations.cpp) ---
Status exec_declaration(VbaRun& run, const VbaStmt& stmt);
// var.a.b = value: the record in `var` (made when missing) gets the value
// at the end of the field path.
Status exec_field_store(VbaRun& run, const VbaStmt& stmt, const std::string& var,
                        std::span<const std::string> path, const VbaExpr& value);
// The value a variable or field declared As `type_name` starts with.
Result<Value> default_value_of_type(const VbaRun& run, std::string_view type_name);

// --- cells (cell_access.cpp) ---
// A row or column index: the expression through the positive-index
// conversion under `label` ("row", "col").
Result<std::uint32_t> eval_index(VbaRun& run, const VbaExpr& expr, std::string_view label);
Result<Value> eval_cells_read(VbaRun& run, const VbaExpr::CellsRead& node);
Result<Value> eval_cells_end(VbaRun& run, const VbaExpr::CellsEnd& node);
// Cells.Find(What:=x).Row / .Column: the first stored cell of the active
// sheet, row by row, equal to x; 0 when none.
Result<Value> eval_cells_find(VbaRun& run, const VbaExpr::CellsFind& node);
Status exec_cells_write(VbaRun& run, const VbaStmt::CellsWrite& node);

// --- the object model (object_model.cpp) ---
// Every statement and expression that works on Range, Worksheets,
// Workbooks, Application and object variables beyond plain cells comes here.
Status exec_object_statement(VbaRun& run, const VbaStmt& stmt);
Result<Value> eval_object_expr(VbaRun& run, const VbaExpr& expr);
// "a.b.c": a member path as the macro wrote it, for warnings.
std::string dotted(std::span<const std::string> names);

}  // namespace quarvid::vba
