// The functions that build, reshape and generate lists of values: TOCOL,
// TOROW, HSTACK, VSTACK, WRAPROWS, WRAPCOLS, TRANSPOSE, CHOOSECOLS,
// CHOOSEROWS, SEQUENCE and RANDARRAY. An Array has no shape, so every result
// is a flat list; rows and columns exist only while a range node is read.
// Every result size is checked against the formula cell limit before
// anything is allocated.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/shaped_values.h"
#include "formula/functions/registry.h"
#include "formula/functions/stat_helpers.h"

namespace quarvid {
namespace {

// TOCOL and TOROW(array [, ignore [, scan_by_column]]): the values row by
// row, or column by column when scanning by column, without Empty values
// (ignore 1), Error values (2) or both (3); another ignore code is #VALUE!.
// An array has no columns to scan by: scanning one of several values by
// column is #VALUE!, as its order cannot be known.
EvalResult to_line(FunctionArgs args, const EvalContext& ctx, std::string_view name) {
  if (args.empty() || args.size() > 3) return fail_arity(std::string(name) + " requires 1 to 3 arguments");
  std::int64_t ignore = 0;
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(ignore, arg_i64(args[1], ctx));
  }
  bool by_column = false;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(by_column, arg_truthy(args[2], ctx));
  }
  if (ignore < 0 || ignore > 3) return fail_cell(ErrorKind::Value, std::string(name) + ": ignore must be 0 to 3");
  QV_ASSIGN_OR_RETURN(auto list, shaped_values(args[0], ctx));
  if (by_column && !list.shaped && list.values.size() > 1)
    return fail_cell(ErrorKind::Value, std::string(name) + ": an array has no columns to scan by");
  const bool drop_empty = ignore == 1 || ignore == 3;
  const bool drop_errors = ignore == 2 || ignore == 3;
  std::vector<Value> out;
  out.reserve(list.values.size());
  const auto take = [&](Value& v) {
    if ((drop_empty && v.is_empty()) || (drop_errors && v.is_error())) return;
    out.push_back(std::move(v));
  };
  if (by_column && list.shaped) {
    for (std::uint64_t c = 0; c < list.columns; ++c)
      for (std::uint64_t r = 0; r < list.rows; ++r) take(list.values[r * list.columns + c]);
  } else {
    for (Value& v : list.values) take(v);
  }
  return list_result(std::move(out));
}

EvalResult ws_tocol(FunctionArgs args, const EvalContext& ctx) { return to_line(args, ctx, "TOCOL"); }
EvalResult ws_torow(FunctionArgs args, const EvalContext& ctx) { return to_line(args, ctx, "TOROW"); }

// HSTACK and VSTACK: the lists of all arguments joined in order.
EvalResult stack(FunctionArgs args, const EvalContext& ctx, std::string_view name) {
  if (args.empty()) return fail_arity(std::string(name) + " requires at least 1 argument");
  std::vector<Value> out;
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(arg, ctx));
    QV_TRY(check_result_size(name, std::uint64_t{out.size()} + list.size()));
    if (out.empty()) {
      out = std::move(list);
    } else {
      out.reserve(out.size() + list.size());
      for (Value& v : list) out.push_back(std::move(v));
    }
  }
  return list_result(std::move(out));
}

EvalResult ws_hstack(FunctionArgs args, const EvalContext& ctx) { return stack(args, ctx, "HSTACK"); }
EvalResult ws_vstack(FunctionArgs args, const EvalContext& ctx) { return stack(args, ctx, "VSTACK"); }

// WRAPROWS and WRAPCOLS: the vector cut into blocks of wrap_count values,
// the last block padded; WRAPROWS lists the blocks as rows, WRAPCOLS as
// columns (so its result reads across the blocks).
EvalResult wrap(FunctionArgs args, const EvalContext& ctx, bool as_rows) {
  const std::string_view name = as_rows ? "WRAPROWS" : "WRAPCOLS";
  if (args.size() < 2 || args.size() > 3) return fail_arity(std::string(name) + " requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto wn, eval_number(args[1], ctx));
  const std::uint64_t w = saturating_u64(wn);
  if (w == 0) return fail(std::string(name) + ": wrap_count must be > 0");
  Value pad;
  if (args.size() >= 3) {
    auto p = eval_node(args[2], ctx);
    if (!p) return p;
    pad = std::move(*p);
  }
  const std::uint64_t n = list.size();
  const std::uint64_t blocks = n / w + (n % w != 0 ? 1 : 0);
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(blocks, w, &total)) return fail_result_overflow(name);
  QV_TRY(check_result_size(name, total));
  std::vector<Value> out;
  out.reserve(total);
  if (as_rows) {
    for (std::uint64_t k = 0; k < total; ++k) out.push_back(k < n ? list[k] : pad);
  } else {
    for (std::uint64_t r = 0; r < w; ++r)
      for (std::uint64_t c = 0; c < blocks; ++c) {
        const std::uint64_t k = c * w + r;
        out.push_back(k < n ? list[k] : pad);
      }
  }
  return list_result(std::move(out));
}

EvalResult ws_wraprows(FunctionArgs args, const EvalContext& ctx) { return wrap(args, ctx, true); }
EvalResult ws_wrapcols(FunctionArgs args, const EvalContext& ctx) { return wrap(args, ctx, false); }

// TRANSPOSE of a range: its cells column by column (the row-by-row reading
// of the transposed range). Anything else is returned as it is.
EvalResult ws_transpose(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("TRANSPOSE requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(args[0], ctx));
  if (!ref.rect) return ref.value;
  const NodeRect t = node_rect(*ref.rect);
  QV_TRY(check_range_cells(t));
  std::vector<Value> out;
  out.reserve(t.rows() * t.columns());
  for (std::uint64_t c = t.c1; c <= t.c2; ++c)
    for (std::uint64_t r = t.r1; r <= t.r2; ++r)
      out.push_back(get_cell_value(ctx, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
  return list_result(std::move(out));
}

// CHOOSECOLS and CHOOSEROWS: one element per index, counted from the end
// when not positive; an index outside the list gives a #VALUE! element.
EvalResult choose_positions(FunctionArgs args, const EvalContext& ctx, std::string_view name) {
  if (args.size() < 2) return fail_arity(std::string(name) + " requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(args[0], ctx));
  const auto n = static_cast<std::int64_t>(list.size());
  std::vector<Value> out;
  out.reserve(args.size() - 1);
  for (std::size_t i = 1; i < args.size(); ++i) {
    QV_ASSIGN_OR_RETURN(auto kn, eval_number(args[i], ctx));
    const std::int64_t k = saturating_i64(kn);
    const std::int64_t pos = k > 0 ? k - 1 : n + k;  // n is at most 1,000,000: no overflow
    if (pos >= 0 && pos < n) out.push_back(list[static_cast<std::size_t>(pos)]);
    else out.push_back(Value::error(ErrorKind::Value));
  }
  return list_result(std::move(out));
}

EvalResult ws_choosecols(FunctionArgs args, const EvalContext& ctx) {
  return choose_positions(args, ctx, "CHOOSECOLS");
}
EvalResult ws_chooserows(FunctionArgs args, const EvalContext& ctx) {
  return choose_positions(args, ctx, "CHOOSEROWS");
}

Result<std::int64_t> i64_arg(FunctionArgs args, std::size_t i, std::int64_t dflt,
                             const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto n, optional_number_arg(args, i, static_cast<double>(dflt), ctx));
  return saturating_i64(n);
}

// SEQUENCE(rows [, columns [, start [, step]]]): start + i * step for each
// of the rows * columns positions.
EvalResult ws_sequence(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 4) return fail_arity("SEQUENCE requires 1 to 4 arguments");
  QV_ASSIGN_OR_RETURN(auto rows, i64_arg(args, 0, 1, ctx));
  QV_ASSIGN_OR_RETURN(auto columns, i64_arg(args, 1, 1, ctx));
  QV_ASSIGN_OR_RETURN(auto start, optional_number_arg(args, 2, 1, ctx));
  QV_ASSIGN_OR_RETURN(auto step, optional_number_arg(args, 3, 1, ctx));
  std::int64_t count = 0;
  if (__builtin_mul_overflow(rows, columns, &count)) return fail_result_overflow("SEQUENCE");
  if (count <= 0) return Value::empty();
  QV_TRY(check_result_size("SEQUENCE", static_cast<std::uint64_t>(count)));
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    out.push_back(normalize_number(static_cast<double>(i) * step + start));
  return list_result(std::move(out));
}

// RANDARRAY([rows [, columns [, min [, max [, whole_number]]]]]).
EvalResult ws_randarray(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() > 5) return fail_arity("RANDARRAY takes at most 5 arguments");
  std::uint64_t dims[2] = {1, 1};
  for (std::size_t i = 0; i < 2; ++i) {
    if (args.size() <= i) break;
    QV_ASSIGN_OR_RETURN(auto n, eval_number(args[i], ctx));
    dims[i] = saturating_u64(n);
  }
  QV_ASSIGN_OR_RETURN(auto lo, optional_number_arg(args, 2, 0, ctx));
  QV_ASSIGN_OR_RETURN(auto hi, optional_number_arg(args, 3, 1, ctx));
  bool whole = false;
  if (args.size() >= 5) {
    QV_ASSIGN_OR_RETURN(whole, arg_flag(args[4], ctx));
  }
  if (lo > hi) return fail("RANDARRAY: max must be >= min");
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(dims[0] == 0 ? 1 : dims[0], dims[1] == 0 ? 1 : dims[1], &count))
    return fail_result_overflow("RANDARRAY");
  QV_TRY(check_result_size("RANDARRAY", count));
  return list_result(randarray_values(count, lo, hi, whole));
}

}  // namespace

void register_array_shaping_functions(FunctionTable& table) {
  table.add("TOCOL", ws_tocol);
  table.add("TOROW", ws_torow);
  table.add("HSTACK", ws_hstack);
  table.add("VSTACK", ws_vstack);
  table.add("WRAPROWS", ws_wraprows);
  table.add("WRAPCOLS", ws_wrapcols);
  table.add("TRANSPOSE", ws_transpose);
  table.add("CHOOSECOLS", ws_choosecols);
  table.add("CHOOSEROWS", ws_chooserows);
  table.add("SEQUENCE", ws_sequence);
  table.add("RANDARRAY", ws_randarray);
}

}  // namespace quarvid
