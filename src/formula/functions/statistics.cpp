// Statistics over lists of values: counts, averages, order statistics,
// dispersion, correlation, covariance and ranks.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "types/flat_map.h"

#include "formula/functions/arg_helpers.h"
#include "formula/functions/arg_reading.h"
#include "formula/functions/list_view.h"
#include "types/checked_math.h"
#include "formula/functions/families.h"
#include "formula/functions/stat_helpers.h"
#include "formula/range_index/column_reads.h"
#include "types/merge_sort.h"
#include "vm/sheet.h"

namespace quarvid {

// Computes the counts, averages, order statistics, spreads, paired measures and ranks a formula
// can ask for. A call receives unevaluated arguments, turns them into a range view, a list of
// doubles or two paired lists, and passes those to a small numeric kernel such as this mean. The
// kernels leave some checks to their callers: here an empty list would divide by zero, so callers
// test the size first. Counting and AVERAGE have a shortcut through a column's totals, which must
// agree with the cell-by-cell walk beside it. The registration at the end ties worksheet names to
// these functions.
double mean_of(const std::vector<double>& xs) { return sum_of(xs) / static_cast<double>(xs.size()); }

// Sorts its own copy, so the caller's order is untouched. Equal values each keep a position: in
// {5, 5, 3} the second largest is 5 and the third is 3.
Result<double> kth_number(std::vector<double> xs, double k, bool largest, const char* name) {
  const std::uint64_t pos = saturating_u64(k);
  // This also covers the empty list, where any position is greater than the size. A k of 0.5
  // truncates to 0 and fails here, which keeps pos - 1 below from wrapping.
  if (pos == 0 || pos > xs.size()) return fail_cell(ErrorKind::Num, std::string(name) + ": k out of range");
  if (largest) merge_sort(xs, [](double a, double b) { return a > b; });
  else merge_sort(xs, [](double a, double b) { return a < b; });
  return xs[pos - 1];
}

// The list must not be empty, as n / 2 - 1 would wrap for n = 0; ws_median checks that first. For
// {10, 1, 4, 3} the sorted middle values are 3 and 4, giving 3.5.
double median_of(std::vector<double> xs) {
  merge_sort(xs, [](double a, double b) { return a < b; });
  const std::size_t n = xs.size();
  if (n % 2 == 1) return xs[n / 2];
  return (xs[n / 2 - 1] + xs[n / 2]) * 0.5;
}

Result<double> percentile_of(std::vector<double> xs, double k) {
  // Written as a negated range test so that a NaN k fails too; it would pass a test of k < 0 || k
  // > 1.
  if (!(k >= 0 && k <= 1)) return fail_cell(ErrorKind::Num, "PERCENTILE: k must be 0 to 1");
  if (xs.empty()) return fail_cell(ErrorKind::Num, "PERCENTILE: no numeric values");
  merge_sort(xs, [](double a, double b) { return a < b; });
  // h is a fractional index from 0 to size - 1, so both neighbours exist. For {10, 20, 40} and k =
  // 0.75, h is 1.5, lo is 1 and hi is 2, and the result is (40 - 20) * 0.5 + 20 = 30.
  const double h = k * static_cast<double>(xs.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const auto hi = static_cast<std::size_t>(std::ceil(h));
  // A whole h falls exactly on one value, which is returned as it stands with no arithmetic on it.
  if (lo == hi) return xs[lo];
  return (xs[hi] - xs[lo]) * (h - static_cast<double>(lo)) + xs[lo];
}

namespace {

// ---- counting ---------------------------------------------------------------

// COUNT never looks at errors: it counts the numbers and Dates of references
// and arrays, and an argument given directly when it reads as a number (a
// Boolean, a text such as "5").
EvalResult ws_count(FunctionArgs args, const EvalContext& ctx) {
  std::int64_t n = 0;
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto ref, eval_reference(arg, ctx));
    spread_array_cell(ref, ctx);
    if (ref.rect) {
      QV_ASSIGN_OR_RETURN(auto list, ListView::of(std::move(ref), ctx));
      if (const auto column = ColumnRead::of(ctx.sheet, list.rect())) {
        // The column's totals replace the walk over its cells, and the continue keeps the same
        // range from being counted twice.
        n += static_cast<std::int64_t>(column->totals(ColumnNumbers::kCount).numbers);
        continue;
      }
      // Visiting just the stored cells is enough, because a position without a cell holds no
      // number.
      list.for_each_stored([&](std::size_t, const Value& v) { n += is_list_number(v) ? 1 : 0; });
      continue;
    }
    // This has to be worked out before ref is moved from on the next line. A text "5" written as
    // an argument is counted, while the same text inside a reference or an array is not.
    const bool direct = !reads_as_reference(arg) && !ref.value.is_array();
    QV_ASSIGN_OR_RETURN(auto values, reference_list(std::move(ref), ctx));
    for (const Value& v : values) {
      if (is_list_number(v)) ++n;
      else if (direct && !v.is_error() && !v.is_empty() && to_number(v)) ++n;
    }
  }
  return Value::integer(n);
}

// How many values of the arguments, read as lists, pass `test`; `blank`
// says whether an Empty does (for the positions of a range without a cell).
template <typename Test>
Result<std::int64_t> count_values(FunctionArgs args, const EvalContext& ctx, Test&& test) {
  // Asks the test once about Empty, so that positions without a cell can be added by arithmetic
  // instead of being visited.
  const bool blank = test(Value::empty());
  // What the test says of each kind of value a column's numbers tell apart
  // (a number, a blank, an empty text, another text, a Boolean, something
  // else, each error).
  bool by_kind[ColumnNumbers::kKinds] = {};
  // The order of the samples must follow the kind numbers of ColumnNumbers, since the index is the
  // kind. One sample answers for its whole kind, so a test may tell an empty text from another
  // text but must not look at what a text says or how large a number is.
  const Value samples[] = {Value::integer(0), Value::empty(),       Value::str(""),
                           Value::str("x"),   Value::boolean(true), Value::null()};
  for (std::uint8_t k = 0; k < ColumnNumbers::kKinds; ++k) {
    // Kinds from kError on are errors, numbered in the order of ErrorKind; a kind covered by
    // neither branch stays false.
    if (k < std::size(samples)) by_kind[k] = test(samples[k]);
    else if (k >= ColumnNumbers::kError) by_kind[k] = test(Value::error(static_cast<ErrorKind>(k - ColumnNumbers::kError)));
  }
  std::int64_t n = 0;
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto list, ListView::of(arg, ctx));
    if (list.is_rect()) {
      if (const auto column = ColumnRead::of(ctx.sheet, list.rect())) {
        // The continue below skips the top-up for positions without a cell, so the counts per kind
        // have to include the blanks of the range.
        n += static_cast<std::int64_t>(column->count_kinds([&](std::uint8_t kind) { return by_kind[kind]; }));
        continue;
      }
    }
    std::int64_t stored = 0;
    // Counts the visited cells as well as those that pass, because the difference from the list's
    // size is the number of absent positions. In a range of 10 with 3 stored cells, one of them
    // holding an empty text, COUNTBLANK gets 1 + (10 - 3) = 8.
    list.for_each_stored([&](std::size_t, const Value& v) {
      ++stored;
      n += test(v) ? 1 : 0;
    });
    if (blank) n += static_cast<std::int64_t>(list.size()) - stored;
  }
  return n;
}

EvalResult ws_counta(FunctionArgs args, const EvalContext& ctx) {
  // Only Empty is left out, so an error or an empty text counts as a value here.
  QV_ASSIGN_OR_RETURN(auto n, count_values(args, ctx, [](const Value& v) { return !v.is_empty(); }));
  return Value::integer(n);
}

EvalResult ws_countblank(FunctionArgs args, const EvalContext& ctx) {
  // An empty text counts as blank here and as a value in COUNTA, so the two results can add up to
  // more than the size of a range.
  QV_ASSIGN_OR_RETURN(auto n, count_values(args, ctx, [](const Value& v) {
    return v.is_empty() || (v.is_str() && v.as_str().empty());
  }));
  return Value::integer(n);
}

// ---- averages and order statistics ------------------------------------------

EvalResult ws_average(FunctionArgs args, const EvalContext& ctx) {
  // Negative zero is the neutral start of a sum: adding -0 to it gives -0, whereas a start of +0
  // would turn the sum into +0.
  double sum = -0.0;
  std::uint64_t count = 0;
  std::optional<ArgReference> lone;
  if (args.size() == 1) {
    // The lone argument is evaluated here, before its form is known, and the result is handed on
    // below so that it is not evaluated a second time.
    QV_ASSIGN_OR_RETURN(lone, eval_reference(args[0], ctx));
    spread_array_cell(*lone, ctx);
  }
  if (lone && lone->rect) {
    // Straight from the stored cells: no value list, no cell-count limit.
    if (long_walk(*lone->rect)) [[unlikely]]
      QV_TRY(interrupt_point());
    if (const auto column = ColumnRead::of(ctx.sheet, *lone->rect)) {
      // An error anywhere in the column decides the result before the totals are used, as it does
      // in the walk below.
      if (const auto error = column->first_error()) return Value::error(error->second);
      const ColumnRead::Totals t = column->totals(ColumnNumbers::kSum | ColumnNumbers::kCount);
      if (t.numbers == 0) return fail_cell(ErrorKind::DivZero, "AVERAGE: no numeric values");
      return Value::floating(t.sum / static_cast<double>(t.numbers));
    }
    // Collects the error to report by its row and column while the numbers are being summed; it is
    // looked at after the walk, and the sum is dropped if there is one.
    FirstError error;
    ctx.sheet.for_each_in(*lone->rect, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (is_list_number(cell.value)) {
        sum += list_number(cell.value);
        ++count;
      } else {
        error.see(row, col, cell.value);
      }
    });
    if (error.found()) return error.value();
  } else {
    std::vector<double> xs;
    if (lone) {
      QV_TRY(append_arg_numbers(args[0], std::move(*lone), ctx, xs));
    } else {
      QV_ASSIGN_OR_RETURN(xs, arg_numbers(args, ctx));
    }
    sum = sum_of(xs);
    count = xs.size();
  }
  // Reached by the cell walk and the list path alike; a range holding nothing but text ends here
  // instead of dividing by zero.
  if (count == 0) return fail_cell(ErrorKind::DivZero, "AVERAGE: no numeric values");
  return Value::floating(sum / static_cast<double>(count));
}

EvalResult large_small(FunctionArgs args, const EvalContext& ctx, bool largest) {
  const char* name = largest ? "LARGE" : "SMALL";
  if (args.size() != 2) return fail_arity(std::string(name) + " requires 2 arguments");
  // The order of these steps decides which failure shows: k is evaluated before the numbers are
  // taken out of the list, so a failing k is returned first.
  QV_ASSIGN_OR_RETURN(auto values, ListView::of(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto k, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto xs, numbers_of(values));
  QV_ASSIGN_OR_RETURN(auto x, kth_number(std::move(xs), k, largest, name));
  return normalize_number(x);
}

EvalResult ws_large(FunctionArgs args, const EvalContext& ctx) { return large_small(args, ctx, true); }
EvalResult ws_small(FunctionArgs args, const EvalContext& ctx) { return large_small(args, ctx, false); }

EvalResult ws_median(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("MEDIAN requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto xs, arg_numbers(args, ctx));
  // median_of indexes without checking, so the empty list has to stop here.
  if (xs.empty()) return fail_cell(ErrorKind::Num, "MEDIAN: no numeric values");
  return normalize_number(median_of(std::move(xs)));
}

EvalResult ws_percentile(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("PERCENTILE requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto values, ListView::of(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto k, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto xs, numbers_of(values));
  QV_ASSIGN_OR_RETURN(auto x, percentile_of(std::move(xs), k));
  return normalize_number(x);
}

// The first key, in list order, whose count is the wanted count.
std::optional<std::int64_t> mode_mult_next(const std::vector<std::int64_t>& keys,
                                           const FlatMap<std::int64_t, std::uint64_t>& counts,
                                           std::uint64_t wanted) {
  // Scanning the keys in list order settles ties: for {3, 1, 1, 3} both values occur twice and 3
  // is returned because it comes first.
  for (std::int64_t key : keys) {
    auto it = counts.find(key);
    // The map must have been built from these same keys, so a key without a count is a broken
    // invariant and not a user's error.
    if (it == counts.end()) throw InternalError("no entry found for key");
    if (it->second == wanted) return key;
  }
  return std::nullopt;
}

EvalResult ws_mode_mult(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("MODE.MULT requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto xs, arg_numbers(args, ctx));
  std::vector<std::int64_t> keys;
  for (const double x : xs)
    if (std::isfinite(x) && x == std::trunc(x)) keys.push_back(saturating_i64(x));
  if (keys.empty()) return fail_cell(ErrorKind::NA, "MODE.MULT: no numeric values");
  FlatMap<std::int64_t, std::uint64_t> counts;
  std::uint64_t highest = 0;
  // A new key starts at zero and is raised to 1, so highest ends as the largest count and belongs
  // to at least one key. That is why the result below can be dereferenced unchecked.
  for (std::int64_t key : keys) highest = std::max(highest, ++counts[key]);
  return Value::integer(*mode_mult_next(keys, counts, highest));
}

// ---- dispersion -------------------------------------------------------------

enum class Spread : std::uint8_t { Var, VarP, Stdev, StdevP };

EvalResult spread(FunctionArgs args, const EvalContext& ctx, Spread kind) {
  QV_ASSIGN_OR_RETURN(const std::vector<double> xs, arg_numbers(args, ctx));
  const std::size_t n = xs.size();
  const bool sample_kind = kind == Spread::Var || kind == Spread::Stdev;
  // Too few values to measure a spread by: nothing to divide by.
  if (n < (sample_kind ? 2u : 1u)) return fail_cell(ErrorKind::DivZero, "too few values for a spread");
  // The mean has to be complete before the deviations are summed, so the list is passed over
  // twice. For {2, 4, 6} the mean is 4 and the squares add up to 8, giving 8 / 2 = 4 for a sample
  // and 8 / 3 for a population.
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
  // Both vectors have the same length, and equal indexes hold the two halves of one pair.
  std::vector<double> x;
  std::vector<double> y;
};

Result<PairedNumbers> paired_numbers(FunctionArgs args, const EvalContext& ctx, const std::string& name) {
  if (args.size() != 2) return fail_arity(name + " requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto first, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto second, eval_arg_values(args[1], ctx));
  // Paired by position: a pair counts when both of its values are numbers;
  // lists of different lengths have no pairing.
  if (first.size() != second.size()) return fail_cell(ErrorKind::NA, name + ": arrays must have equal length");
  PairedNumbers p;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const Value& a = first[i];
    const Value& b = second[i];
    // Errors are tested before non-numbers are skipped, so an error facing a text still becomes
    // the result. At one position the first list's error wins.
    if (a.is_error()) return fail_with_error(a);
    if (b.is_error()) return fail_with_error(b);
    // One non-number drops the whole pair: {1, "a", 3} against {2, 5, 7} leaves (1, 2) and (3, 7).
    if (!is_list_number(a) || !is_list_number(b)) continue;
    p.x.push_back(list_number(a));
    p.y.push_back(list_number(b));
  }
  if (p.x.empty()) return fail_cell(ErrorKind::DivZero, name + ": no pairs of numbers");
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
  // A list whose values are all equal has no deviation, and neither has a single pair; the
  // quotient would be 0 / 0.
  if (sxx == 0 || syy == 0) return Value::error(ErrorKind::DivZero);
  // Taking the two roots separately keeps the product of the sums from overflowing. For {1, 2, 3}
  // and {2, 4, 6} the sums are 4, 2 and 8, and the result is 4 / (sqrt(8) * sqrt(2)), about 1.
  return Value::floating(sxy / (std::sqrt(syy) * std::sqrt(sxx)));
}

EvalResult covariance(FunctionArgs args, const EvalContext& ctx, bool sample) {
  QV_ASSIGN_OR_RETURN(auto p, paired_numbers(args, ctx, sample ? "COVARIANCE.S" : "COVARIANCE.P"));
  const double n = static_cast<double>(p.x.size());
  const double mx = mean_of(p.x);
  const double my = mean_of(p.y);
  double s = -0.0;
  for (std::size_t i = 0; i < p.x.size(); ++i) s += (p.y[i] - my) * (p.x[i] - mx);
  // paired_numbers guarantees at least one pair, so n is not zero here; the sample form needs two,
  // which the next line checks.
  if (!sample) return Value::floating(s / n);
  if (p.x.size() <= 1) return Value::error(ErrorKind::DivZero);
  return Value::floating(s / (n - 1));
}

EvalResult ws_covariance_p(FunctionArgs a, const EvalContext& c) { return covariance(a, c, false); }
EvalResult ws_covariance_s(FunctionArgs a, const EvalContext& c) { return covariance(a, c, true); }

// ---- ranks ------------------------------------------------------------------

EvalResult ws_rank(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("RANK requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto values, ListView::of(args[1], ctx));
  bool ascending = false;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto order, eval_number(args[2], ctx));
    ascending = order != 0;  // NaN too
  }
  QV_ASSIGN_OR_RETURN(auto xs, numbers_of(values));
  std::int64_t rank = 1;
  bool found = false;
  for (const double d : xs) {
    // The rank is one more than the number of values strictly ahead of x, so equal values share a
    // rank and leave a gap: in {7, 5, 5, 3}, descending, 5 ranks 2 and 3 ranks 4.
    rank += ascending ? (d < x ? 1 : 0) : (d > x ? 1 : 0);
    found = found || d == x;
  }
  if (!found) return fail_cell(ErrorKind::NA, "RANK: value not in the list");
  return Value::integer(rank);
}

EvalResult ws_percentrank(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("PERCENTRANK requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto values, ListView::of(args[0], ctx));
  QV_ASSIGN_OR_RETURN(const std::vector<double> xs, numbers_of(values));
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[1], ctx));
  double m = 1000;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto sig, eval_number(args[2], ctx));
    // Fewer than one significant digit shows no rank.
    if (!(sig >= 1)) return fail_cell(ErrorKind::Num, "PERCENTRANK: significance must be at least 1");
    // The significance is cut to a whole number of digits: 2.7 gives 2, and m becomes 100.
    const auto exponent = static_cast<std::int32_t>(static_cast<std::uint32_t>(saturating_u64(sig)));
    m = std::pow(10.0, static_cast<double>(exponent));
  }
  if (xs.empty()) return fail_cell(ErrorKind::NA, "PERCENTRANK: no values");
  // The rank of a value of the list is the share of the others below it; a
  // value between two of the list lies between their ranks, one outside the
  // list has none.
  std::uint64_t below = 0, equal = 0;
  // The nearest list values on either side of x, tracked in one pass so that the list need not be
  // sorted.
  std::optional<double> lower, upper;
  for (double d : xs) {
    below += d < x ? 1 : 0;
    equal += d == x ? 1 : 0;
    if (d < x && (!lower || d > *lower)) lower = d;
    if (d > x && (!upper || d < *upper)) upper = d;
  }
  // A single value equal to x is at the top of its own list.
  if (equal > 0 && xs.size() == 1) return Value::floating(1.0);
  // With a single value the span is 0, but a value equal to x has returned above, and one beside
  // it leaves lower or upper unset and fails below before the fraction is used.
  const double span = static_cast<double>(xs.size() - 1);
  double fraction = static_cast<double>(below) / span;
  if (equal == 0) {
    if (!lower || !upper) return fail_cell(ErrorKind::NA, "PERCENTRANK: value outside the list");
    // For {1, 2, 4, 6, 8} and x = 3, one value lies below the lower neighbour 2 and two lie below
    // the upper neighbour 4, so their ranks are 0.25 and 0.5. Halfway between them gives 0.375.
    std::uint64_t below_lower = 0;
    for (double d : xs) below_lower += d < *lower ? 1 : 0;
    const double r_lower = static_cast<double>(below_lower) / span;
    const double r_upper = static_cast<double>(below) / span;
    fraction = r_lower + (x - *lower) / (*upper - *lower) * (r_upper - r_lower);
  }
  // Cuts the digits off instead of rounding: 2 / 3 shows as 0.666 at the default three digits, and
  // 0.375 as 0.37 at two.
  return Value::floating(std::floor(fraction * m) / m);
}

}  // namespace

// Several names share one function, so a change to it reaches each of them, and its messages show
// one name whichever was called.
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
  table.add("COVAR", ws_covariance_p);  // the population covariance, as COVARIANCE.P
  table.add("RANK", ws_rank);
  table.add("PERCENTRANK", ws_percentrank);
  table.add("PERCENTRANK.INC", ws_percentrank);
}

}  // namespace quarvid
