// Argument reading shared by the lookup, reference, LAMBDA, array-shaping and
// filtering functions: optional numeric arguments, the list-result rule, the
// bound on how many values one formula result may hold, and the rectangle of
// a range node.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval.h"
#include "formula/formula_expr.h"
#include "formula/functions/arg_helpers.h"
#include "types/result.h"
#include "types/cell_range.h"
#include "types/checked_math.h"
#include "types/interrupt_watch.h"
#include "types/value.h"

namespace quarvid {

// A formula cell holds at most this many values in one result.
inline constexpr std::uint64_t kMaxResultValues = 1'000'000;

// An optional numeric argument: `dflt` when the call has no argument `i`.
inline Result<double> optional_number_arg(std::span<const FormulaExpr> args, std::size_t i,
                                          double dflt, const EvalContext& ctx) {
  if (args.size() <= i) return dflt;
  return eval_number(args[i], ctx);
}

// No value gives Empty, one value gives itself, more give an Array.
inline Value list_result(std::vector<Value> values) {
  if (values.empty()) return Value::empty();
  if (values.size() == 1) return std::move(values.front());
  return Value::array(std::move(values));
}

// A result of `count` values fits in one formula cell, or the failure that
// says it does not. Checked before anything is allocated; making a large
// one is an interrupt point (types/interrupt_watch.h).
inline Status check_result_size(std::string_view function, std::uint64_t count) {
  if (count <= kMaxResultValues) return interrupt_before(count);
  return fail_too_large(std::string(function) + ": result too large (" + std::to_string(count) +
              " values); maximum is 1,000,000");
}
// The same failure for a count that does not even fit in 64 bits.
inline std::unexpected<Failure> fail_result_overflow(std::string_view function) {
  return fail_too_large(std::string(function) + ": result too large; maximum is 1,000,000 values");
}

// The rectangle of a reference (eval_reference), corners ordered, with its
// row and column counts in 64 bits.
struct NodeRect {
  std::uint32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  std::uint64_t rows() const { return std::uint64_t{r2} - r1 + 1; }
  std::uint64_t columns() const { return std::uint64_t{c2} - c1 + 1; }
};
inline NodeRect node_rect(const CellRange& cells) { return {cells.r1, cells.c1, cells.r2, cells.c2}; }

// A range node read cell by cell is bound like a list argument: at most
// 1,000,000 cells, checked before anything is read; reading a large one is
// an interrupt point.
inline Status check_range_cells(const NodeRect& rect) {
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(rect.rows(), rect.columns(), &count))
    count = std::numeric_limits<std::uint64_t>::max();
  if (count <= kMaxResultValues) return interrupt_before(count);
  return fail_too_large("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
}

// The aggregates that read a lone range straight from its stored cells
// (SUM, MAX, MIN, AVERAGE) know no cell-count limit: a walk of a rectangle
// this large starts at an interrupt point. (Checked before the product, so
// that it cannot overflow.)
inline bool long_walk(const CellRange& cells) {
  const NodeRect r = node_rect(cells);
  return r.rows() >= kInterruptLoopTurns || r.rows() * r.columns() >= kInterruptLoopTurns;
}

}  // namespace quarvid
