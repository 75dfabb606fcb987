// Worksheet functions: SUM, MAX and MIN.
//
// A call whose only argument is a range visits just the stored cells of the
// rectangle (whichever way its corners are written), with no cell-count
// limit and without building a value list; every other call flattens its
// arguments with eval_arg_values.
#include "formula/functions/sum_max_min.h"

#include <algorithm>
#include <cmath>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/families.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

bool single_range(FunctionArgs args) {
  return args.size() == 1 && args[0].kind == FormulaExpr::Kind::RangeRef;
}

CellRange node_rectangle(const FormulaExpr& node) {
  return CellRange{node.row1, node.col1, node.row2, node.col2};
}

// Calls f(double) for every number and Date stored in the range; the error
// met first in reading order, if any, is the outcome.
template <typename F>
Status for_each_stored_number(const FormulaExpr& range, const EvalContext& ctx, F&& f) {
  FirstError error;
  ctx.sheet.for_each_in(node_rectangle(range), [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (is_list_number(cell.value)) f(list_number(cell.value));
    else error.see(row, col, cell.value);
  });
  if (error.found()) return fail_with_error(error.value());
  return {};
}

// The largest (or smallest) number seen; NaN is passed over unless every
// number is NaN.
struct Extreme {
  bool want_max = true;
  bool have = false;
  double best = 0;
  void take(double x) {
    if (!have) {
      best = x;
      have = true;
    } else if (std::isnan(best) || (!std::isnan(x) && (want_max ? x > best : x < best))) {
      best = x;
    }
  }
};

// The bulky steps stay out of line: these functions sit on the stack once
// per nesting level of a formula such as SUM(1, SUM(...)).
[[gnu::noinline]] Result<double> stored_sum(const FormulaExpr& range, const EvalContext& ctx) {
  double sum = -0.0;
  QV_TRY(for_each_stored_number(range, ctx, [&](double x) { sum += x; }));
  return sum;
}

[[gnu::noinline]] Result<double> listed_sum(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto xs, arg_numbers(args, ctx));
  return sum_of(xs);
}

[[gnu::noinline]] Status gather_extreme(FunctionArgs args, const EvalContext& ctx, Extreme& extreme) {
  if (single_range(args)) return for_each_stored_number(args[0], ctx, [&](double x) { extreme.take(x); });
  QV_ASSIGN_OR_RETURN(auto xs, arg_numbers(args, ctx));
  for (double x : xs) extreme.take(x);
  return {};
}

EvalResult extreme_result(FunctionArgs args, const EvalContext& ctx, bool want_max) {
  Extreme extreme{want_max};
  QV_TRY(gather_extreme(args, ctx, extreme));
  // Without any number the result is 0.
  return normalize_number(extreme.have ? extreme.best : 0.0);
}

}  // namespace

EvalResult ws_sum(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto sum, single_range(args) ? stored_sum(args[0], ctx) : listed_sum(args, ctx));
  return normalize_number(sum);
}

EvalResult ws_max(FunctionArgs args, const EvalContext& ctx) { return extreme_result(args, ctx, true); }

EvalResult ws_min(FunctionArgs args, const EvalContext& ctx) { return extreme_result(args, ctx, false); }

void register_sum_max_min_functions(FunctionTable& table) {
  table.add("SUM", ws_sum);
  table.add("MAX", ws_max);
  table.add("MIN", ws_min);
}

}  // namespace quarvid
