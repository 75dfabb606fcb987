// Scalar mathematics: trigonometry, logarithms, rounding, integer
// combinatorics, and the list product.
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "formula/functions/arg_helpers.h"
#include "types/checked_math.h"
#include "types/decimal_round.h"
#include "types/shown_number.h"
#include "formula/functions/families.h"

namespace quarvid {

namespace {

// Reads the first N arguments as numbers, left to right, each evaluated and
// converted before the next is looked at.
template <std::size_t N>
Result<std::array<double, N>> read_numbers(FunctionArgs args, const EvalContext& ctx) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[i], ctx));
    out[i] = x;
  }
  return out;
}

Value error_value(ErrorKind kind) { return Value::error(kind); }

using UnaryMath = double (*)(double);

double trig_sin(double x) { return std::sin(x); }
double trig_cos(double x) { return std::cos(x); }
double trig_tan(double x) { return std::tan(x); }
double trig_asin(double x) { return std::asin(x); }
double trig_acos(double x) { return std::acos(x); }
double trig_atan(double x) { return std::atan(x); }
double trig_degrees(double x) { return x * 57.29577951308232; }
double trig_radians(double x) { return x * 0.017453292519943295; }

EvalResult ws_trig(FunctionArgs args, const EvalContext& ctx, UnaryMath f) {
  if (args.size() != 1) return fail_arity("Trig function requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return normalize_number(f(x));
}

template <UnaryMath F>
EvalResult trig_body(FunctionArgs args, const EvalContext& ctx) {
  return ws_trig(args, ctx, F);
}

EvalResult ws_atan2(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("ATAN2 requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  const auto [x, y] = v;
  if (x == 0 && y == 0) return error_value(ErrorKind::DivZero);
  return Value::floating(std::atan2(y, x));
}

EvalResult ws_log10(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("LOG10 requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  if (x <= 0) return error_value(ErrorKind::Num);
  return Value::floating(std::log10(x));
}

EvalResult ws_power(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("POWER requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  return normalize_number(std::pow(v[0], v[1]));
}

// ROUND, ROUNDUP and ROUNDDOWN round the decimal number the sheet shows (the
// value to 15 significant digits), not the binary double behind it, so 2.675
// rounds to 2.68 and 0.1+0.2 rounds up to 0.3.
EvalResult ws_round(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("ROUND requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  return normalize_number(round_shown_decimal(v[0], saturating_i32(v[1]), DecimalRounding::HalfAwayFromZero));
}

EvalResult ws_roundup(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("ROUNDUP requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  return normalize_number(round_shown_decimal(v[0], saturating_i32(v[1]), DecimalRounding::AwayFromZero));
}

// As ROUNDDOWN: the shown decimal number cut toward zero, so
// TRUNC(-0.7999999999999998,1), which shows as -0.8, stays -0.8.
EvalResult ws_trunc(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("TRUNC requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  double digits = 0;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(digits, eval_number(args[1], ctx));
  }
  return normalize_number(round_shown_decimal(x, saturating_i32(digits), DecimalRounding::TowardZero));
}

// The multiple of `significance` that `whole` picks for x, as applications
// pick it: the quotient x / significance is taken at the 15 significant
// digits a sheet shows before it is made whole, so 7.1 / 0.1
// (70.99999999999999) counts as 71, and the multiple is the number shown for
// it (7.1, not 7.1000000000000005). From 10^15 on those 15 digits hold no
// fraction: a quotient or a multiple that large is taken as it is.
double shown_multiple(double x, double significance, double (*whole)(double)) {
  constexpr double kNoFraction = 1e15;
  double q = x / significance;
  if (std::fabs(q) < kNoFraction) q = shown_value(q);
  const double m = whole(q) * significance;
  return std::fabs(m) < kNoFraction ? shown_value(m) : m;
}

double floor_fn(double x) { return std::floor(x); }
double ceil_fn(double x) { return std::ceil(x); }
double nearest_fn(double x) { return std::round(x); }  // halves away from zero

// FLOOR and CEILING: significance 1 by default, 0 gives 0 (FLOOR of any number
// but 0 by 0 is #DIV/0!). A positive number with a negative significance has
// no multiple in the asked direction.
EvalResult round_to_significance(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                                 double (*round_fn)(double)) {
  if (args.empty() || args.size() > 2) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  double significance = 1;
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(auto s, eval_number(args[1], ctx));
    significance = s;
  }
  // FLOOR has no multiple of 0 to step down to, but from 0 itself; CEILING's
  // is 0.
  if (significance == 0) {
    if (round_fn == floor_fn && x != 0) return error_value(ErrorKind::DivZero);
    return Value::integer(0);
  }
  if (x > 0 && significance < 0) return error_value(ErrorKind::Num);
  return normalize_number(shown_multiple(x, significance, round_fn));
}

// FLOOR.MATH and CEILING.MATH: the sign of the significance (1 by default)
// plays no part; a negative number goes toward minus infinity (FLOOR) or
// toward zero (CEILING), the other way when the mode is not 0.
EvalResult round_math(FunctionArgs args, const EvalContext& ctx, const char* count_message, bool floor) {
  if (args.empty() || args.size() > 3) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(const double x, eval_number(args[0], ctx));
  double significance = 1;
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(significance, eval_number(args[1], ctx));
  }
  double mode = 0;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(mode, eval_number(args[2], ctx));
  }
  significance = std::fabs(significance);
  if (significance == 0) return Value::integer(0);
  const bool down = (x < 0 && mode != 0) ? !floor : floor;
  return normalize_number(shown_multiple(x, significance, down ? floor_fn : ceil_fn));
}

EvalResult ws_floor_math(FunctionArgs args, const EvalContext& ctx) {
  return round_math(args, ctx, "FLOOR.MATH requires 1 to 3 arguments", true);
}

EvalResult ws_ceiling_math(FunctionArgs args, const EvalContext& ctx) {
  return round_math(args, ctx, "CEILING.MATH requires 1 to 3 arguments", false);
}

EvalResult ws_floor(FunctionArgs args, const EvalContext& ctx) {
  return round_to_significance(args, ctx, "FLOOR requires 1 or 2 arguments", floor_fn);
}

EvalResult ws_ceiling(FunctionArgs args, const EvalContext& ctx) {
  return round_to_significance(args, ctx, "CEILING requires 1 or 2 arguments", ceil_fn);
}

EvalResult ws_mround(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("MROUND requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  const auto [x, multiple] = v;
  if (multiple == 0) return Value::integer(0);
  if ((x < 0) != (multiple < 0)) return error_value(ErrorKind::Num);
  return normalize_number(shown_multiple(x, multiple, nearest_fn));
}

EvalResult ws_quotient(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("QUOTIENT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  if (v[1] == 0) return error_value(ErrorKind::DivZero);
  return Value::integer(saturating_i64(v[0] / v[1]));
}

EvalResult ws_combin(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("COMBIN requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  const std::int64_t n = saturating_i64(v[0]);
  const std::int64_t k = saturating_i64(v[1]);
  if (n < k || n < 0 || k < 0) return error_value(ErrorKind::Num);
  // C(n, k) = C(n, n - k): the shorter product, which also stops once it has
  // grown past every finite double.
  const std::int64_t steps = std::min(k, n - k);
  double t = 1;
  for (std::int64_t i = 1; i <= steps && !std::isinf(t); ++i)
    t = (t * static_cast<double>(n - i + 1)) / static_cast<double>(i);
  return normalize_number(std::round(t));
}

EvalResult ws_permut(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("PERMUT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  const std::int64_t n = saturating_i64(v[0]);
  const std::int64_t k = saturating_i64(v[1]);
  if (n < k || n < 0 || k < 0) return error_value(ErrorKind::Num);
  // Counting steps rather than factors keeps the loop finite at the top of
  // the 64-bit range; an infinite product stays infinite.
  double t = 1;
  const std::int64_t first = n - k + 1;
  for (std::int64_t i = 0; i < k && !std::isinf(t); ++i) t *= static_cast<double>(first + i);
  return normalize_number(t);
}

EvalResult ws_product(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("PRODUCT requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(const auto xs, arg_numbers(args, ctx));
  // Without any number there is nothing to multiply: 0.
  if (xs.empty()) return Value::integer(0);
  double p = 1;
  for (const double x : xs) p *= x;
  return normalize_number(p);
}

// ---- elementary functions -------------------------------------------------

EvalResult ws_abs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("ABS requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return normalize_number(std::fabs(x));
}

EvalResult ws_exp(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("EXP requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return Value::floating(std::exp(x));
}

EvalResult ws_ln(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("LN requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  if (x <= 0) return error_value(ErrorKind::Num);
  return Value::floating(std::log(x));
}

EvalResult ws_log(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("LOG requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  if (x <= 0) return error_value(ErrorKind::Num);
  double base = 10;
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(auto b, eval_number(args[1], ctx));
    base = b;
    if (base <= 0 || base == 1) return error_value(ErrorKind::Num);
  }
  return Value::floating(std::log(x) / std::log(base));
}

EvalResult ws_pi(FunctionArgs args, const EvalContext&) {
  if (!args.empty()) return fail_arity("PI takes no arguments");
  return Value::floating(3.141592653589793);
}

EvalResult ws_int(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("INT requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return normalize_number(std::floor(x));
}

EvalResult ws_mod(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("MOD requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, read_numbers<2>(args, ctx));
  const auto [number, divisor] = v;
  if (divisor == 0) return fail_cell(ErrorKind::DivZero, "MOD: division by zero");
  return normalize_number(number - std::floor(number / divisor) * divisor);
}

EvalResult ws_sign(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("SIGN requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return Value::integer(x > 0 ? 1 : x < 0 ? -1 : 0);
}

EvalResult ws_sqrt(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("SQRT requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  if (x < 0) return error_value(ErrorKind::Num);
  return normalize_number(std::sqrt(x));
}

EvalResult ws_fact(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("FACT requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  const std::int64_t n = saturating_i64(x);
  if (n < 0 || n > 170) return error_value(ErrorKind::Num);
  double p = 1;
  for (std::int64_t i = 2; i <= n; ++i) p *= static_cast<double>(i);
  return normalize_number(p);
}

// GCD and LCM read every value of every argument (nothing is skipped) as a
// whole number; a negative one is #NUM!.
Result<std::vector<std::uint64_t>> whole_numbers(FunctionArgs args, const EvalContext& ctx, bool stop_at_double_zero) {
  QV_ASSIGN_OR_RETURN(auto values, all_arg_values(args, ctx));
  std::vector<std::uint64_t> out;
  out.reserve(values.size());
  bool seen_zero = false;
  for (const Value& v : values) {
    QV_ASSIGN_OR_RETURN(auto x, to_number(v));
    const std::int64_t n = saturating_i64(x);
    if (n < 0) return fail_cell(ErrorKind::Num, "GCD/LCM: negative argument");
    out.push_back(static_cast<std::uint64_t>(n));
    // LCM: a second 0 settles the result; later values are not read.
    if (stop_at_double_zero && n == 0) {
      if (seen_zero) break;
      seen_zero = true;
    }
  }
  return out;
}

EvalResult ws_gcd(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("GCD requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(const auto numbers, whole_numbers(args, ctx, false));
  std::uint64_t g = 0;
  for (std::uint64_t n : numbers) g = std::gcd(g, n);
  return Value::integer(static_cast<std::int64_t>(g));
}

EvalResult ws_lcm(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("LCM requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(const auto numbers, whole_numbers(args, ctx, true));
  std::uint64_t a = 1;
  for (std::uint64_t n : numbers) {
    if (n == 0 && a == 0) return Value::integer(0);
    const std::uint64_t g = std::gcd(a, n);
    std::uint64_t next = 0;
    if (g != 0 && __builtin_mul_overflow(a / g, n, &next)) return Value::error(ErrorKind::Num);
    a = next;
  }
  if (a >= (std::uint64_t{1} << 63)) return Value::error(ErrorKind::Num);
  return Value::integer(static_cast<std::int64_t>(a));
}

}  // namespace

void register_math_functions(FunctionTable& table) {
  table.add("ATAN2", ws_atan2);
  table.add("SIN", trig_body<trig_sin>);
  table.add("COS", trig_body<trig_cos>);
  table.add("TAN", trig_body<trig_tan>);
  table.add("ASIN", trig_body<trig_asin>);
  table.add("ACOS", trig_body<trig_acos>);
  table.add("ATAN", trig_body<trig_atan>);
  table.add("DEGREES", trig_body<trig_degrees>);
  table.add("RADIANS", trig_body<trig_radians>);
  table.add("LOG10", ws_log10);
  table.add("POWER", ws_power);
  table.add("ROUND", ws_round);
  table.add("ROUNDUP", ws_roundup);
  table.add("TRUNC", ws_trunc);
  table.add("FLOOR", ws_floor);
  table.add("FLOOR.MATH", ws_floor_math);
  table.add("CEILING", ws_ceiling);
  table.add("CEILING.MATH", ws_ceiling_math);
  table.add("MROUND", ws_mround);
  table.add("QUOTIENT", ws_quotient);
  table.add("COMBIN", ws_combin);
  table.add("PERMUT", ws_permut);
  table.add("PRODUCT", ws_product);
  table.add("ABS", ws_abs);
  table.add("EXP", ws_exp);
  table.add("LN", ws_ln);
  table.add("LOG", ws_log);
  table.add("PI", ws_pi);
  table.add("INT", ws_int);
  table.add("MOD", ws_mod);
  table.add("SIGN", ws_sign);
  table.add("SQRT", ws_sqrt);
  table.add("FACT", ws_fact);
  table.add("GCD", ws_gcd);
  table.add("LCM", ws_lcm);
}

}  // namespace quarvid
