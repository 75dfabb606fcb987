// Statistics over lists of values: counts, averages, order statistics,
// dispersion, correlation, covariance and ranks.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "formula/functions/arg_helpers.h"
#include "types/checked_math.h"
#include "formula/functions/families.h"
#include "formula/functions/stat_helpers.h"
#include "types/merge_sort.h"
#include "vm/sheet.h"

namespace quarvid {

double mean_of(const std::vector<double>& xs) { return sum_of(xs) / static_cast<double>(xs.size()); }

Result<double> kth_number(std::vector<double> xs, double k, bool largest, const char* name) {
  const std::uint64_t pos = saturating_u64(k);
  if (pos == 0 || pos > xs.size()) return fail(std::string(name) + ": k out of range");
  if (largest) merge_sort(xs, [](double a, double b) { return a > b; });
  else merge_sort(xs, [](double a, double b) { return a < b; });
  return xs[pos - 1];
}

double median_of(std::vector<double> xs) {
  merge_sort(xs, [](double a, double b) { return a < b; });
  const std::size_t n = xs.size();
  if (n % 2 == 1) return xs[n / 2];
  return (xs[n / 2 - 1] + xs[n / 2]) * 0.5;
}

Result<double> percentile_of(std::vector<double> xs, double k) {
  if (!(k >= 0 && k <= 1)) return fail("PERCENTILE: k must be 0 to 1");
  if (xs.empty()) return fail("PERCENTILE: no numeric values");
  merge_sort(xs, [](double a, double b) { return a < b; });
  const double h = k * static_cast<double>(xs.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const auto hi = static_cast<std::size_t>(std::ceil(h));
  if (lo == hi) return xs[lo];
  return (xs[hi] - xs[lo]) * (h - static_cast<double>(lo)) + xs[lo];
}

namespace {

// ---- counting ---------------------------------------------------------------

EvalResult ws_count(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::int64_t n = 0;
  for (const Value& v : values) n += v.is_number() ? 1 : 0;
  return Value::integer(n);
}

EvalResult ws_counta(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::int64_t n = 0;
  for (const Value& v : values) n += v.is_empty() ? 0 : 1;
  return Value::integer(n);
}

EvalResult ws_countblank(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::int64_t n = 0;
  for (const Value& v : values) n += (v.is_empty() || (v.is_str() && v.as_str().empty())) ? 1 : 0;
  return Value::integer(n);
}

// ---- averages and order statistics ------------------------------------------

EvalResult ws_average(FunctionArgs args, const EvalContext& ctx) {
  double sum = -0.0;
  std::uint64_t count = 0;
  if (args.size() == 1 && is_range_ref(args[0]) && !args[0].sheet) {
    // Straight from the stored cells: no value list, no cell-count limit.
    const FormulaExpr& r = args[0];
    ctx.sheet.for_each_in(CellRange{r.row1, r.col1, r.row2, r.col2},
                          [&](std::uint32_t, std::uint32_t, const Cell& cell) {
                            if (cell.value.is_number()) {
                              sum += cell.value.as_number();
                              ++count;
                            }
                          });
  } else {
    QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
    for (const Value& v : values) {
      if (!v.is_number()) continue;
      sum += v.as_number();
      ++count;
    }
  }
  if (count == 0) return fail("AVERAGE: no numeric values");
  return Value::floating(sum / static_cast<double>(count));
}

EvalResult large_small(FunctionArgs args, const EvalContext& ctx, bool largest) {
  const char* name = largest ? "LARGE" : "SMALL";
  if (args.size() != 2) return fail(std::string(name) + " requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto k, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto x, kth_number(numbers_of(values), k, largest, name));
  return normalize_number(x);
}

EvalResult ws_large(FunctionArgs args, const EvalContext& ctx) { return large_small(args, ctx, true); }
EvalResult ws_small(FunctionArgs args, const EvalContext& ctx) { return large_small(args, ctx, false); }

EvalResult ws_median(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail("MEDIAN requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::vector<double> xs = numbers_of(values);
  if (xs.empty()) return fail("MEDIAN: no numeric values");
  return normalize_number(median_of(std::move(xs)));
}

EvalResult ws_percentile(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail("PERCENTILE requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto k, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto x, percentile_of(numbers_of(values), k));
  return normalize_number(x);
}

// The first key, in list order, whose count is the wanted count.
std::optional<std::int64_t> mode_mult_next(const std::vector<std::int64_t>& keys,
                                           const absl::flat_hash_map<std::int64_t, std::uint64_t>& counts,
                                           std::uint64_t wanted) {
  for (std::int64_t key : keys) {
    auto it = counts.find(key);
    if (it == counts.end()) throw InternalError("no entry found for key");
    if (it->second == wanted) return key;
  }
  return std::nullopt;
}

EvalResult ws_mode_mult(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail("MODE.MULT requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::vector<std::int64_t> keys;
  for (const Value& v : values) {
    if (v.is_integer()) {
      keys.push_back(v.as_integer());
    } else if (v.is_float()) {
      const double x = v.as_float();
      if (std::isfinite(x) && x == std::trunc(x)) keys.push_back(saturating_i64(x));
    }
  }
  if (keys.empty()) return fail("MODE.MULT: no numeric values");
  absl::flat_hash_map<std::int64_t, std::uint64_t> counts;
  std::uint64_t highest = 0;
  for (std::int64_t key : keys) highest = std::max(highest, ++counts[key]);
  return Value::integer(*mode_mult_next(keys, counts, highest));
}

// ---- dispersion -------------------------------------------------------------

enum class Spread : std::uint8_t { Var, VarP, Stdev, StdevP };

EvalResult spread(FunctionArgs args, const EvalContext& ctx, Spread kind) {
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  const std::vector<double> xs = numbers_of(values);
  const std::size_t n = xs.size();
  switch (kind) {
    case Spread::Var: if (n < 2) return fail("VAR requires at least 2 values"); break;
    case Spread::Stdev: if (n < 2) return fail("STDEV requires at least 2 values"); break;
    case Spread::VarP: if (n < 1) return fail("VARP requires at least 1 value"); break;
    case Spread::StdevP: if (n < 1) return fail("STDEVP requires at least 1 value"); break;
  }
  const double m = mean_of(xs);
  double s = -0.0;
  for (double x : xs) s += (x - m) * (x - m);
  const bool sample = kind == Spread::Var || kind == Spread::Stdev;
  const double var = s / static_cast<double>(sample ? n - 1 : n);
  const bool root = kind == Spread::Stdev || kind == Spread::StdevP;
  return Value::floating(root ? std::sqrt(var) : var);
}

EvalResult ws_var(FunctionArgs a, const EvalContext& c) { return spread(a, c, Spread::Var); }
EvalResult ws_varp(FunctionArgs a, const EvalContext& c) { return spread(a, c, Spread::VarP); }
EvalResult ws_stdev(FunctionArgs a, const EvalContext& c) { return spread(a, c, Spread::Stdev); }
EvalResult ws_stdevp(FunctionArgs a, const EvalContext& c) { return spread(a, c, Spread::StdevP); }

// ---- pairs ------------------------------------------------------------------

struct PairedNumbers {
  std::vector<double> x;
  std::vector<double> y;
};

Result<PairedNumbers> paired_numbers(FunctionArgs args, const EvalContext& ctx, const std::string& name) {
  if (args.size() != 2) return fail(name + " requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto first, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto second, eval_arg_values(args[1], ctx));
  PairedNumbers p{numbers_of(first), numbers_of(second)};
  if (p.x.empty() || p.x.size() != p.y.size()) return fail(name + ": arrays must have equal length");
  return p;
}

EvalResult ws_correl(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto p, paired_numbers(args, ctx, "CORREL"));
  const double mx = mean_of(p.x);
  const double my = mean_of(p.y);
  double sxy = -0.0, sxx = -0.0, syy = -0.0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const double dx = p.x[i] - mx;
    const double dy = p.y[i] - my;
    sxy += dy * dx;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (sxx == 0 || syy == 0) return Value::error(ErrorKind::DivZero);
  return Value::floating(sxy / (std::sqrt(syy) * std::sqrt(sxx)));
}

EvalResult covariance(FunctionArgs args, const EvalContext& ctx, bool sample) {
  QV_ASSIGN_OR_RETURN(auto p, paired_numbers(args, ctx, sample ? "COVARIANCE.S" : "COVARIANCE.P"));
  const double n = static_cast<double>(p.x.size());
  const double mx = mean_of(p.x);
  const double my = mean_of(p.y);
  double s = -0.0;
  for (std::size_t i = 0; i < p.x.size(); ++i) s += (p.y[i] - my) * (p.x[i] - mx);
  if (!sample) return Value::floating(s / n);
  if (p.x.size() <= 1) return Value::error(ErrorKind::DivZero);
  return Value::floating(s / (n - 1));
}

EvalResult ws_covariance_p(FunctionArgs a, const EvalContext& c) { return covariance(a, c, false); }
EvalResult ws_covariance_s(FunctionArgs a, const EvalContext& c) { return covariance(a, c, true); }

// ---- ranks ------------------------------------------------------------------

EvalResult ws_rank(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail("RANK requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[1], ctx));
  bool ascending = false;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto order, eval_number(args[2], ctx));
    ascending = order != 0;  // NaN too
  }
  std::int64_t rank = 1;
  for (const Value& v : values) {
    if (!v.is_number()) continue;
    const double d = v.as_number();
    rank += ascending ? (d < x ? 1 : 0) : (d > x ? 1 : 0);
  }
  return Value::integer(rank);
}

EvalResult ws_percentrank(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail("PERCENTRANK requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  const std::vector<double> xs = numbers_of(values);
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[1], ctx));
  double m = 1000;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto sig, eval_number(args[2], ctx));
    const auto exponent = static_cast<std::int32_t>(static_cast<std::uint32_t>(saturating_u64(sig)));
    m = std::pow(10.0, static_cast<double>(exponent));
  }
  if (xs.empty()) return fail("PERCENTRANK: no values");
  std::uint64_t below = 0, equal = 0;
  for (double d : xs) {
    below += d < x ? 1 : 0;
    equal += d == x ? 1 : 0;
  }
  if (equal == 0) return fail("PERCENTRANK: value not in array");
  // A single value equal to x is at the top of its own list.
  if (xs.size() == 1) return Value::floating(1.0);
  const double fraction = static_cast<double>(below) / static_cast<double>(xs.size() - 1);
  return Value::floating(std::floor(fraction * m) / m);
}

}  // namespace

void register_statistics_functions(FunctionTable& table) {
  table.add("COUNT", ws_count);
  table.add("COUNTA", ws_counta);
  table.add("COUNTBLANK", ws_countblank);
  table.add("AVERAGE", ws_average);
  table.add("LARGE", ws_large);
  table.add("SMALL", ws_small);
  table.add("MEDIAN", ws_median);
  table.add("MODE.MULT", ws_mode_mult);
  table.add("PERCENTILE", ws_percentile);
  table.add("PERCENTILE.INC", ws_percentile);
  table.add("VAR", ws_var);
  table.add("VAR.S", ws_var);
  table.add("VARP", ws_varp);
  table.add("VAR.P", ws_varp);
  table.add("STDEV", ws_stdev);
  table.add("STDEV.S", ws_stdev);
  table.add("STDEVP", ws_stdevp);
  table.add("STDEV.P", ws_stdevp);
  table.add("CORREL", ws_correl);
  table.add("COVARIANCE.P", ws_covariance_p);
  table.add("COVARIANCE.S", ws_covariance_s);
  table.add("COVAR", ws_covariance_s);
  table.add("RANK", ws_rank);
  table.add("PERCENTRANK", ws_percentrank);
  table.add("PERCENTRANK.INC", ws_percentrank);
}

}  // namespace quarvid
