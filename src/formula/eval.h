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

class Sheet;
struct SheetEntry;

// What evaluation reads: the active sheet (and its side tables, for the few
// functions that look at hidden rows). It carries no current cell.
struct EvalContext {
  const Sheet& sheet;
  const SheetEntry* entry = nullptr;  // the active sheet's side tables, when known
};

// A Value, or a failure message that ends the evaluation of the whole formula.
using EvalResult = Result<Value>;

EvalResult eval_node(const FormulaExpr& node, const EvalContext& ctx);
// A range gives its cells row by row (at most 1,000,000); an Array value is
// spread into its elements; anything else gives one value.
Result<std::vector<Value>> eval_arg_values(const FormulaExpr& node, const EvalContext& ctx);
Value get_cell_value(const EvalContext& ctx, std::uint32_t row, std::uint32_t col);
bool refers_other_sheet(const FormulaExpr& node);

// An integral double of magnitude <= 2^63 becomes Integer (saturating), else Float.
Value normalize_number(double x);

Result<double> to_number(const Value& v);
std::string to_text(const Value& v);     // Boolean as "TRUE"/"FALSE"
bool is_truthy(const Value& v);
bool lookup_equal(const Value& a, const Value& b);
Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b);

}  // namespace quarvid
