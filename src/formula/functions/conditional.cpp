// Sums, counts, averages and extremes over the positions that criteria
// select, and the aggregations chosen by number (SUBTOTAL, AGGREGATE).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/stat_helpers.h"

namespace quarvid {

namespace {

Result<Criterion> eval_criterion(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto v, eval_node(node, ctx));
  return parse_criterion(v);
}

// Clears the mark of every position (below the mask's length) whose value in
// the pair's range does not meet the pair's criterion. Positions beyond a
// shorter range keep their mark.
void filter_mask(const std::vector<Value>& range, const Criterion& criterion, std::vector<char>& mask) {
  const std::size_t n = std::min(range.size(), mask.size());
  for (std::size_t i = 0; i < n; ++i)
    if (mask[i] && !criterion_matches(range[i], criterion)) mask[i] = 0;
}

// The positions of `range` that meet the criterion.
std::vector<char> criterion_mask(const std::vector<Value>& range, const Criterion& criterion) {
  std::vector<char> mask(range.size(), 1);
  filter_mask(range, criterion, mask);
  return mask;
}

// The (range, criteria) pairs from `first` on, applied in order.
Status apply_pairs(FunctionArgs args, std::size_t first, const EvalContext& ctx, std::vector<char>& mask) {
  for (std::size_t p = first; p + 1 < args.size(); p += 2) {
    QV_ASSIGN_OR_RETURN(auto range, eval_arg_values(args[p], ctx));
    QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[p + 1], ctx));
    filter_mask(range, criterion, mask);
  }
  return {};
}

// ---- SUMIF, SUMIFS ---------------------------------------------------------

EvalResult ws_sumif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("SUMIF requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto range, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[1], ctx));
  std::vector<Value> sum_range_store;
  const std::vector<Value>* sum_range = &range;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto s, eval_arg_values(args[2], ctx));
    sum_range_store = std::move(s);
    sum_range = &sum_range_store;
  }
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(*sum_range, criterion_mask(range, criterion)));
  return normalize_number(sum_of(xs));
}

EvalResult ws_sumifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() % 2 == 0)
    return fail_arity("SUMIFS requires sum_range then pairs of (range,criteria)");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  std::vector<char> mask(values.size(), 1);
  QV_TRY(apply_pairs(args, 1, ctx, mask));
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(values, mask));
  return normalize_number(sum_of(xs));
}

// ---- COUNTIF, COUNTIFS -----------------------------------------------------

EvalResult ws_countif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("COUNTIF requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto range, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[1], ctx));
  std::int64_t n = 0;
  for (const Value& v : range) n += criterion_matches(v, criterion) ? 1 : 0;
  return Value::integer(n);
}

EvalResult ws_countifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() % 2 != 0) return fail_arity("COUNTIFS requires pairs of (range,criteria)");
  QV_ASSIGN_OR_RETURN(auto first, eval_arg_values(args[0], ctx));
  std::vector<char> mask(first.size(), 1);
  QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[1], ctx));
  filter_mask(first, criterion, mask);
  QV_TRY(apply_pairs(args, 2, ctx, mask));
  std::int64_t n = 0;
  for (char m : mask) n += m ? 1 : 0;
  return Value::integer(n);
}

// ---- AVERAGEIF, AVERAGEIFS -------------------------------------------------

EvalResult ws_averageif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("AVERAGEIF requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto range, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[1], ctx));
  std::vector<Value> avg_store;
  const std::vector<Value>* avg = &range;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(avg_store, eval_arg_values(args[2], ctx));
    avg = &avg_store;
  }
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(*avg, criterion_mask(range, criterion)));
  if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AVERAGEIF: no matching values");
  return Value::floating(mean_of(xs));
}

EvalResult ws_averageifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() % 2 == 0) return fail_arity("AVERAGEIFS requires avg_range then pairs");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  std::vector<char> mask(values.size(), 1);
  QV_TRY(apply_pairs(args, 1, ctx, mask));
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(values, mask));
  if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AVERAGEIFS: no matching values");
  return Value::floating(mean_of(xs));
}

// ---- MAXIFS, MINIFS --------------------------------------------------------

// The largest (or smallest) number, NaN passed over; nullopt without numbers.
std::optional<double> extreme_of(const std::vector<double>& xs, bool largest) {
  std::optional<double> best;
  for (double x : xs) {
    if (std::isnan(x)) continue;
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  if (!best && !xs.empty()) best = xs.front();  // only NaN values
  return best;
}


EvalResult extreme_ifs(FunctionArgs args, const EvalContext& ctx, bool largest) {
  const std::string name = largest ? "MAXIFS" : "MINIFS";
  if (args.size() < 3 || args.size() % 2 == 0)
    return fail_arity(name + (largest ? " requires max_range then pairs" : " requires min_range then pairs"));
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  std::vector<char> mask(values.size(), 1);
  QV_TRY(apply_pairs(args, 1, ctx, mask));
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(values, mask));
  // Without a selected number the result is 0.
  return normalize_number(extreme_of(xs, largest).value_or(0.0));
}

EvalResult ws_maxifs(FunctionArgs a, const EvalContext& c) { return extreme_ifs(a, c, true); }
EvalResult ws_minifs(FunctionArgs a, const EvalContext& c) { return extreme_ifs(a, c, false); }

// ---- SUMPRODUCT ------------------------------------------------------------

EvalResult ws_sumproduct(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("SUMPRODUCT requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto lists, eval_args_as_numbers(args, ctx));
  const std::size_t len = lists.front().size();
  // Arrays of different sizes cannot be multiplied position by position.
  for (const auto& list : lists)
    if (list.size() != len) return fail_cell(ErrorKind::Value, "SUMPRODUCT: arrays of different sizes");
  double sum = -0.0;
  for (std::size_t i = 0; i < len; ++i) {
    double product = 1;
    for (const auto& list : lists) product *= list[i];
    sum += product;
  }
  return normalize_number(sum);
}

// ---- SUBTOTAL, AGGREGATE ---------------------------------------------------

// The function number: clamped to 32 bits unsigned, truncated.
std::uint64_t function_number(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 4294967295.0) return 4294967295ULL;
  return static_cast<std::uint64_t>(x);
}

// SUBTOTAL's functions over lists from which hidden rows were left out; the
// same rules as the functions themselves.
EvalResult subtotal_visible(std::uint64_t remainder, FunctionArgs data, const EvalContext& ctx,
                            const HiddenRows& hidden) {
  std::vector<Value> values;
  for (const FormulaExpr& arg : data) {
    QV_ASSIGN_OR_RETURN(auto list, visible_arg_values(arg, ctx, hidden));
    for (Value& v : list) values.push_back(std::move(v));
  }
  if (remainder == 2) return Value::integer(static_cast<std::int64_t>(numbers_skipping_errors(values).size()));
  if (remainder == 3) {
    std::int64_t n = 0;
    for (const Value& v : values) n += v.is_empty() ? 0 : 1;
    return Value::integer(n);
  }
  QV_ASSIGN_OR_RETURN(const std::vector<double> xs, numbers_of(values));
  switch (remainder) {
    case 1:
      if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AVERAGE: no numeric values");
      return Value::floating(mean_of(xs));
    case 4:
    case 5: return normalize_number(extreme_of(xs, remainder == 4).value_or(0.0));
    case 6: {
      double p = 1;
      for (double x : xs) p *= x;
      return normalize_number(p);
    }
    default: return normalize_number(sum_of(xs));  // 9
  }
}

EvalResult ws_subtotal(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("SUBTOTAL requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto fn, eval_number(args[0], ctx));
  const std::uint64_t number = function_number(fn);
  const std::uint64_t remainder = number % 100;
  const char* name = nullptr;
  switch (remainder) {
    case 1: name = "AVERAGE"; break;
    case 2: name = "COUNT"; break;
    case 3: name = "COUNTA"; break;
    case 4: name = "MAX"; break;
    case 5: name = "MIN"; break;
    case 6: name = "PRODUCT"; break;
    case 9: name = "SUM"; break;
    default: return fail("SUBTOTAL: unsupported function_num " + std::to_string(remainder));
  }
  const FunctionArgs data = args.subspan(1);
  // 101 to 109 leave out the rows the sheet holds as hidden.
  if (number >= 100) {
    const HiddenRows hidden(ctx);
    if (hidden.any()) return subtotal_visible(remainder, data, ctx, hidden);
  }
  return call_function(name, data, ctx);
}


EvalResult ws_aggregate(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3) return fail_arity("AGGREGATE requires at least 3 arguments");
  QV_ASSIGN_OR_RETURN(auto fn, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto options, eval_number(args[1], ctx));
  const std::uint64_t remainder = function_number(fn) % 100;
  // Options 1, 3, 5 and 7 leave out hidden rows.
  const std::uint64_t option = function_number(options);
  const HiddenRows hidden = (option % 2 == 1 && option <= 7) ? HiddenRows(ctx) : HiddenRows();
  const FunctionArgs data = args.subspan(2);
  std::vector<std::vector<Value>> lists;
  lists.reserve(data.size());
  for (const FormulaExpr& arg : data) {
    QV_ASSIGN_OR_RETURN(auto list, visible_arg_values(arg, ctx, hidden));
    lists.push_back(std::move(list));
  }
  // Options 2, 3, 6 and 7 pass over error values; the others give the first.
  const bool skip_errors = option <= 7 && (option & 2) != 0;
  std::vector<double> xs;
  for (const auto& list : lists) {
    if (skip_errors || remainder == 2 || remainder == 3) {
      const std::vector<double> more = numbers_skipping_errors(list);
      xs.insert(xs.end(), more.begin(), more.end());
    } else {
      QV_TRY(append_numbers(list, xs));
    }
  }
  switch (remainder) {
    case 1:
      if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AGGREGATE: no values");
      return Value::floating(mean_of(xs));
    case 2: return Value::integer(static_cast<std::int64_t>(xs.size()));
    case 3: {
      std::int64_t n = 0;
      for (const auto& list : lists)
        for (const Value& v : list) n += (v.is_empty() || (skip_errors && v.is_error())) ? 0 : 1;
      return Value::integer(n);
    }
    case 4:
    case 5: return normalize_number(extreme_of(xs, remainder == 4).value_or(0.0));
    case 6: {
      double p = 1;
      for (double x : xs) p *= x;
      return normalize_number(p);
    }
    case 9: return normalize_number(sum_of(xs));
    case 12:
      if (xs.empty()) return fail_cell(ErrorKind::Num, "AGGREGATE: no values");
      return normalize_number(median_of(std::move(xs)));
    case 14:
    case 15:
    case 16: {
      // The array form: one array and its k, as LARGE, SMALL and PERCENTILE take them.
      const char* count_message = remainder == 14   ? "LARGE requires 2 arguments"
                                  : remainder == 15 ? "SMALL requires 2 arguments"
                                                    : "PERCENTILE requires 2 arguments";
      if (data.size() != 2) return fail_arity(count_message);
      QV_ASSIGN_OR_RETURN(auto k, eval_number(data[1], ctx));
      std::vector<double> array;
      if (skip_errors) {
        array = numbers_skipping_errors(lists[0]);
      } else {
        QV_ASSIGN_OR_RETURN(array, numbers_of(lists[0]));
      }
      QV_ASSIGN_OR_RETURN(auto x, remainder == 16 ? percentile_of(std::move(array), k)
                                                  : kth_number(std::move(array), k, remainder == 14,
                                                               remainder == 14 ? "LARGE" : "SMALL"));
      return normalize_number(x);
    }
    default: return fail("AGGREGATE: unsupported function_num " + std::to_string(remainder));
  }
}

}  // namespace

void register_conditional_functions(FunctionTable& table) {
  table.add("SUMIF", ws_sumif);
  table.add("SUMIFS", ws_sumifs);
  table.add("COUNTIF", ws_countif);
  table.add("COUNTIFS", ws_countifs);
  table.add("AVERAGEIF", ws_averageif);
  table.add("AVERAGEIFS", ws_averageifs);
  table.add("MAXIFS", ws_maxifs);
  table.add("MINIFS", ws_minifs);
  table.add("SUMPRODUCT", ws_sumproduct);
  table.add("SUBTOTAL", ws_subtotal);
  table.add("AGGREGATE", ws_aggregate);
}

}  // namespace quarvid
