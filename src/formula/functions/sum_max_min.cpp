// Worksheet functions: SUM, MAX and MIN.
//
// A call whose only argument is a range visits just the stored cells of the
// rectangle (whichever way its corners are written), with no cell-count
// limit and without building a value list; every other call flattens its
// arguments with eval_arg_values.
#include "formula/functions/sum_max_min.h"

#include <algorithm>
#include <cmath>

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

// Calls f(double) for every Integer and Float stored in the range.
template <typename F>
void for_each_stored_number(const FormulaExpr& range, const EvalContext& ctx, F&& f) {
  ctx.sheet.for_each_in(node_rectangle(range), [&](std::uint32_t, std::uint32_t, const Cell& cell) {
    if (cell.value.is_number()) f(cell.value.as_number());
  });
}

// Calls f(const Value&) for every value of every flattened argument.
template <typename F>
Status for_each_arg_value(FunctionArgs args, const EvalContext& ctx, F&& f) {
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(arg, ctx));
    for (const Value& v : values) f(v);
  }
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
[[gnu::noinline]] double stored_sum(const FormulaExpr& range, const EvalContext& ctx) {
  double sum = -0.0;
  for_each_stored_number(range, ctx, [&](double x) { sum += x; });
  return sum;
}

[[gnu::noinline]] Result<double> listed_sum(FunctionArgs args, const EvalContext& ctx) {
  double sum = -0.0;
  auto status = for_each_arg_value(args, ctx, [&](const Value& v) {
    if (v.is_str()) return;
    if (v.is_number()) {
      sum += v.as_number();
    } else if (auto x = to_number(v)) {
      sum += *x;
    }
  });
  QV_TRY(status);
  return sum;
}

[[gnu::noinline]] Status gather_extreme(FunctionArgs args, const EvalContext& ctx, Extreme& extreme) {
  if (single_range(args)) {
    for_each_stored_number(args[0], ctx, [&](double x) { extreme.take(x); });
    return {};
  }
  return for_each_arg_value(args, ctx, [&](const Value& v) {
    if (v.is_number()) extreme.take(v.as_number());
  });
}

EvalResult extreme_result(FunctionArgs args, const EvalContext& ctx, bool want_max) {
  Extreme extreme{want_max};
  QV_TRY(gather_extreme(args, ctx, extreme));
  if (!extreme.have) return fail(want_max ? "MAX: no numeric values" : "MIN: no numeric values");
  return normalize_number(extreme.best);
}

}  // namespace

EvalResult ws_sum(FunctionArgs args, const EvalContext& ctx) {
  if (single_range(args)) return normalize_number(stored_sum(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto sum, listed_sum(args, ctx));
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
