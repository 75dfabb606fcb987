// Worksheet functions: SUM, MAX and MIN.
//
// A call whose only argument is a range (written, or given back by a
// function such as OFFSET) visits just the stored cells of the rectangle
// (whichever way its corners are written), with no cell-count limit and
// without building a value list; a long one-column range is read through
// its column's numbers (formula/range_index/column_reads.h), which give the
// same sum and extremes without visiting the store. Every other call
// flattens its arguments with eval_arg_values.
#include "formula/functions/sum_max_min.h"

#include <algorithm>
#include <cmath>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/range_index/column_reads.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// Calls f(double) for every number and Date stored in the rectangle; the
// error met first in reading order, if any, is the outcome.
template <typename F>
Status for_each_stored_number(const CellRange& cells, const EvalContext& ctx, F&& f) {
  FirstError error;
  ctx.sheet.for_each_in(cells, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (is_list_number(cell.value)) f(list_number(cell.value));
    else error.see(row, col, cell.value);
  });
  if (error.found()) return fail_with_error(error.value());
  return {};
}

// f(double) for every number of the arguments: a lone reference (written or
// given back by a function) straight from its stored cells, or, for a long
// one-column range, whole(ColumnRead::Totals) once with the `parts` of its
// numbers taken together; anything else as arg_numbers reads it.
template <typename F, typename Whole>
Status for_each_arg_number(FunctionArgs args, const EvalContext& ctx, std::uint8_t parts, F&& f,
                           Whole&& whole) {
  if (args.size() == 1) {
    QV_ASSIGN_OR_RETURN(auto ref, eval_reference(args[0], ctx));
    spread_array_cell(ref, ctx);
    if (ref.rect) {
      if (long_walk(*ref.rect)) [[unlikely]]
        QV_TRY(interrupt_point());
      if (const auto column = ColumnRead::of(ctx.sheet, *ref.rect)) {
        if (const auto error = column->first_error()) return fail_with_error(Value::error(error->second));
        whole(column->totals(parts));
        return {};
      }
      return for_each_stored_number(*ref.rect, ctx, f);
    }
    std::vector<double> xs;
    QV_TRY(append_arg_numbers(args[0], std::move(ref), ctx, xs));
    for (double x : xs) f(x);
    return {};
  }
  QV_ASSIGN_OR_RETURN(auto xs, arg_numbers(args, ctx));
  for (double x : xs) f(x);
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
[[gnu::noinline]] Result<double> gather_sum(FunctionArgs args, const EvalContext& ctx) {
  double sum = -0.0;
  QV_TRY(for_each_arg_number(
      args, ctx, ColumnNumbers::kSum, [&](double x) { sum += x; }, [&](const ColumnRead::Totals& t) { sum = t.sum; }));
  return sum;
}

[[gnu::noinline]] Status gather_extreme(FunctionArgs args, const EvalContext& ctx, Extreme& extreme) {
  return for_each_arg_number(
      args, ctx, ColumnNumbers::kExtremes, [&](double x) { extreme.take(x); },
      [&](const ColumnRead::Totals& t) {
        if (t.numbers == 0) return;
        extreme.have = true;
        extreme.best = extreme.want_max ? t.largest : t.smallest;
      });
}

EvalResult extreme_result(FunctionArgs args, const EvalContext& ctx, bool want_max) {
  Extreme extreme{want_max};
  QV_TRY(gather_extreme(args, ctx, extreme));
  // Without any number the result is 0.
  return normalize_number(extreme.have ? extreme.best : 0.0);
}

}  // namespace

EvalResult ws_sum(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto sum, gather_sum(args, ctx));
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
