// Evaluating formula trees against the active sheet, and the coercions every
// worksheet function shares.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/formula_expr.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid {

class FunctionTable;
class Sheet;
struct SheetEntry;

// What evaluation reads: the active sheet (and its side tables, for the few
// functions that look at hidden rows), and the worksheet functions a call
// may reach (formula/function_table.h). It carries no current cell.
struct EvalContext {
  const Sheet& sheet;
  const SheetEntry* entry = nullptr;  // the active sheet's side tables, when known
  const FunctionTable& functions;
};

// A Value, or a failure message that ends the evaluation of the whole formula.
using EvalResult = Result<Value>;

// One value. Fails for a sheet prefix anywhere in the node ("cross-sheet
// formula evaluation is not supported yet"), for a range ("Range cannot be
// used as a scalar value") and with any failure of an operator or function.
// A call without arguments is first looked up in the LET/LAMBDA scopes.
EvalResult eval_node(const FormulaExpr& node, const EvalContext& ctx);
// An argument as a list: a range gives its cells row by row, Empty where no
// cell is stored, corners in either order, at most 1,000,000 cells ("Range
// too large ({} cells); maximum is 1,000,000"); an Array value is spread
// into its elements; anything else gives one value.
Result<std::vector<Value>> eval_arg_values(const FormulaExpr& node, const EvalContext& ctx);
Value get_cell_value(const EvalContext& ctx, std::uint32_t row, std::uint32_t col);
bool refers_other_sheet(const FormulaExpr& node);

// An integral double of magnitude <= 2^63 becomes Integer (saturating), else Float.
Value normalize_number(double x);

// Integer, Float, Date, Boolean (1/0), Empty and Null (0) as numbers; Str by
// the strict decimal grammar ("Cannot convert '{}' to a number"); an Error
// fails with its own text; arrays and records fail.
Result<double> to_number(const Value& v);
// The text a formula builds from a value: Boolean "TRUE"/"FALSE", numbers in
// shortest positional form, Date "YYYY-MM-DD", Error its code, Empty and
// Null "", arrays their elements joined by ", ", Record "[Record]".
std::string to_text(const Value& v);
bool is_truthy(const Value& v);
// The = of formulas: numbers across Integer/Float (an Integer also equals a
// Date of the same serial), texts ASCII-case-insensitively, Booleans by
// value, Empty only Empty; Errors, Null and arrays equal nothing.
bool lookup_equal(const Value& a, const Value& b);
// Both sides through to_number; "Cannot compare NaN values" for NaN.
Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b);

}  // namespace quarvid
