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
    auto values = eval_arg_values(arg, ctx);
    if (!values) return fail(std::move(values.error()));
    for (const Value& v : *values) f(v);
  }
  return {};
}

// The extreme of the numbers, NaN passed over unless every number is NaN.
template <typename Better>
EvalResult extreme(FunctionArgs args, const EvalContext& ctx, const char* empty_message, Better better) {
  bool have = false;
  double best = 0;
  auto take = [&](double x) {
    if (!have) {
      best = x;
      have = true;
    } else if (std::isnan(best) || (!std::isnan(x) && better(x, best))) {
      best = x;
    }
  };
  if (single_range(args)) {
    for_each_stored_number(args[0], ctx, take);
  } else {
    auto status = for_each_arg_value(args, ctx, [&](const Value& v) {
      if (v.is_number()) take(v.as_number());
    });
    if (!status) return fail(std::move(status.error()));
  }
  if (!have) return fail(empty_message);
  return normalize_number(best);
}

}  // namespace

EvalResult ws_sum(FunctionArgs args, const EvalContext& ctx) {
  double sum = -0.0;
  if (single_range(args)) {
    for_each_stored_number(args[0], ctx, [&](double x) { sum += x; });
    return normalize_number(sum);
  }
  auto status = for_each_arg_value(args, ctx, [&](const Value& v) {
    if (v.is_str()) return;
    if (v.is_number()) {
      sum += v.as_number();
    } else if (auto x = to_number(v)) {
      sum += *x;
    }
  });
  if (!status) return fail(std::move(status.error()));
  return normalize_number(sum);
}

EvalResult ws_max(FunctionArgs args, const EvalContext& ctx) {
  return extreme(args, ctx, "MAX: no numeric values", [](double x, double best) { return x > best; });
}

EvalResult ws_min(FunctionArgs args, const EvalContext& ctx) {
  return extreme(args, ctx, "MIN: no numeric values", [](double x, double best) { return x < best; });
}

void register_sum_max_min_functions(FunctionTable& table) {
  table.add("SUM", ws_sum);
  table.add("MAX", ws_max);
  table.add("MIN", ws_min);
}

}  // namespace quarvid
