// The values of a list argument with its rows and columns, for the functions
// whose options work on rows or columns (TOCOL and TOROW scanning by column,
// UNIQUE comparing rows or columns, TAKE and DROP choosing columns). An
// Array value has no shape: only a range (written, or given back by a
// function such as OFFSET or INDEX) and a single value have one.
#pragma once

#include <cstdint>
#include <vector>

#include "formula/eval.h"
#include "formula/formula_expr.h"
#include "types/value.h"

namespace quarvid {

struct ShapedValues {
  std::vector<Value> values;  // row by row
  // Known for a range (its rectangle) and a single value (one by one);
  // an array's elements are `values` with no shape.
  bool shaped = false;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;

  const Value& at(std::uint64_t row, std::uint64_t column) const { return values[row * columns + column]; }
};

// eval_arg_values of the argument (at most 1,000,000 cells), keeping the
// rectangle's shape.
Result<ShapedValues> shaped_values(const FormulaExpr& node, const EvalContext& ctx);

}  // namespace quarvid
