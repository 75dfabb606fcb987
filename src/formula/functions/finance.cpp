// Worksheet functions: annuities (FV, PV, PMT, NPER, IPMT, PPMT, RATE) and
// cash flows (NPV, IRR, MIRR, XNPV, XIRR). Money paid out is negative, money
// received positive. Every successful result is a Float.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"

namespace quarvid {

namespace {

constexpr int kMaxIterations = 100;
constexpr double kTolerance = 1e-10;

// Reads args[from, to) as numbers, left to right, into out (which keeps its
// defaults for the arguments not given).
Status read_numbers(FunctionArgs args, const EvalContext& ctx, std::size_t from, double* out) {
  for (std::size_t i = from; i < args.size(); ++i) {
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[i], ctx));
    out[i] = x;
  }
  return {};
}

// The payment timing: 0 at the end of each period, any other number at its
// start (as 1).
double payment_type(double x) { return x != 0 ? 1.0 : 0.0; }

double payment(double rate, double nper, double pv, double fv, double type) {
  if (rate == 0) return -(pv + fv) / nper;
  const double v = std::pow(1 + rate, nper);
  return -(pv * v + fv) * rate / ((1 + rate * type) * (v - 1));
}

EvalResult ws_fv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return fail_arity("FV requires 3 to 5 arguments");
  double a[5] = {0, 0, 0, 0, 0};
  QV_TRY(read_numbers(args, ctx, 0, a));
  a[4] = payment_type(a[4]);
  const auto [rate, nper, pmt, pv, type] = a;
  if (rate == 0) return Value::floating(-(pmt * nper + pv));
  const double v = std::pow(1 + rate, nper);
  return Value::floating(-((v - 1) * (pmt * (1 + rate * type)) / rate + pv * v));
}

EvalResult ws_pv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return fail_arity("PV requires 3 to 5 arguments");
  double a[5] = {0, 0, 0, 0, 0};
  QV_TRY(read_numbers(args, ctx, 0, a));
  a[4] = payment_type(a[4]);
  const auto [rate, nper, pmt, fv, type] = a;
  if (rate == 0) return Value::floating(-(pmt * nper + fv));
  const double v = std::pow(1 + rate, nper);
  return Value::floating(-((1 - 1 / v) * (pmt * (1 + rate * type)) / rate + fv / v));
}

EvalResult ws_pmt(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return fail_arity("PMT requires 3 to 5 arguments");
  double a[5] = {0, 0, 0, 0, 0};
  QV_TRY(read_numbers(args, ctx, 0, a));
  a[4] = payment_type(a[4]);
  const auto [rate, nper, pv, fv, type] = a;
  if (nper == 0) return fail_cell(ErrorKind::Num, "PMT: nper cannot be 0");
  return Value::floating(payment(rate, nper, pv, fv, type));
}

EvalResult ws_nper(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return fail_arity("NPER requires 3 to 5 arguments");
  double a[5] = {0, 0, 0, 0, 0};
  QV_TRY(read_numbers(args, ctx, 0, a));
  a[4] = payment_type(a[4]);
  const auto [rate, pmt, pv, fv, type] = a;
  if (rate == 0) {
    if (pmt == 0) return Value::error(ErrorKind::DivZero);
    return Value::floating(-(pv + fv) / pmt);
  }
  const double z = pmt * (1 + rate * type) / rate;
  if (pv + z == 0) return Value::error(ErrorKind::Num);
  const double x = (z - fv) / (pv + z);
  if (!(x > 0)) return Value::error(ErrorKind::Num);
  return Value::floating(std::log(x) / std::log(1 + rate));
}

// IPMT and PPMT: the interest and the principal part of period `per`.
EvalResult payment_part(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                        bool principal) {
  if (args.size() < 4 || args.size() > 6) return fail_arity(count_message);
  double a[6] = {0, 0, 0, 0, 0, 0};
  QV_ASSIGN_OR_RETURN(auto rate, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto per, eval_number(args[1], ctx));
  // A period that is not whole is refused before the rest is read.
  if (per - std::trunc(per) != 0) return Value::error(ErrorKind::Value);
  QV_TRY(read_numbers(args, ctx, 2, a));
  const double nper = a[2], pv = a[3], fv = a[4], type = payment_type(a[5]);
  const std::int64_t p = saturating_i64(per);
  if (p < 1 || static_cast<double>(p) > nper) return Value::error(ErrorKind::Num);
  const double pmt = payment(rate, nper, pv, fv, type);
  double balance = 0;
  if (rate == 0) {
    balance = pv + pmt * static_cast<double>(p - 1);
  } else {
    const double k = std::pow(1 + rate, static_cast<double>(p - 1));
    balance = (k - 1) * ((1 + rate * type) * pmt) / rate + pv * k;
  }
  double interest = -balance * rate;
  if (type == 1) interest = p == 1 ? 0.0 : interest / (1 + rate);
  return Value::floating(principal ? pmt - interest : interest);
}

EvalResult ws_ipmt(FunctionArgs args, const EvalContext& ctx) {
  return payment_part(args, ctx, "IPMT requires 4 to 6 arguments", false);
}

EvalResult ws_ppmt(FunctionArgs args, const EvalContext& ctx) {
  return payment_part(args, ctx, "PPMT requires 4 to 6 arguments", true);
}

// Where f changes sign between a and b (a < b), narrowed by halving until
// the two ends meet: the end where f is nearer 0. Nothing when f has no
// value on the way (NaN) or when the change is one across an overflow (an
// end infinite), where f is nowhere near 0.
template <typename F>
std::optional<double> bisected_root(F&& f, double a, double fa, double b, double fb) {
  for (;;) {
    const double m = a + (b - a) / 2;
    if (m <= a || m >= b) break;
    const double fm = f(m);
    if (fm == 0) return m;
    if (std::isnan(fm)) return std::nullopt;
    if (std::signbit(fm) == std::signbit(fa)) {
      a = m;
      fa = fm;
    } else {
      b = m;
      fb = fm;
    }
  }
  if (!std::isfinite(fa) || !std::isfinite(fb)) return std::nullopt;
  return std::fabs(fa) <= std::fabs(fb) ? a : b;
}

// A rate, the value there of the equation solved for and its slope.
struct RatePoint {
  double r, f, df;
};

bool opposite_signs(double a, double b) {
  return !std::isnan(a) && !std::isnan(b) && std::signbit(a) != std::signbit(b);
}

// The roots of f between two rates p and q: where f changes sign, that
// root; where it keeps its sign but its slope changes sign, f turns between
// them, and when it crosses 0 before turning back, as an annuity's value
// with two roots close together does, the two roots on either side of the
// turn.
template <typename ValueAndSlope>
std::vector<double> roots_between(ValueAndSlope&& fd, RatePoint p, RatePoint q) {
  const auto f = [&](double x) { return fd(x).first; };
  std::vector<double> roots;
  const auto bisect = [&](const RatePoint& a, const RatePoint& b) {
    const auto root = a.r < b.r ? bisected_root(f, a.r, a.f, b.r, b.f) : bisected_root(f, b.r, b.f, a.r, a.f);
    if (root) roots.push_back(*root);
  };
  if (q.f == 0) return {q.r};
  // Where the value overflows at one end (a long annuity at a high rate),
  // the step ends where it last has one: a root may lie before the edge.
  if (std::isfinite(p.f) != std::isfinite(q.f)) {
    RatePoint& far = std::isfinite(p.f) ? q : p;
    RatePoint edge = std::isfinite(p.f) ? p : q;
    for (int i = 0; i < 200; ++i) {
      const double mr = edge.r + (far.r - edge.r) / 2;
      if (mr == edge.r || mr == far.r) break;
      const auto [mf, mdf] = fd(mr);
      (std::isfinite(mf) ? edge : far) = RatePoint{mr, mf, mdf};
    }
    far = edge;
  }
  if (opposite_signs(p.f, q.f)) {
    bisect(p, q);
    return roots;
  }
  if (!opposite_signs(p.df, q.df) || !std::isfinite(p.f) || !std::isfinite(q.f)) return {};
  // The turn: halve toward where the slope changes sign; stop as soon as f
  // is seen on the other side of 0.
  RatePoint a = p, b = q;
  for (int i = 0; i < 200; ++i) {
    const double mr = a.r + (b.r - a.r) / 2;
    if (mr == a.r || mr == b.r) break;
    const auto [mf, mdf] = fd(mr);
    const RatePoint m{mr, mf, mdf};
    if (mf == 0) return {mr};
    if (std::isnan(mf) || std::isnan(mdf)) break;
    if (opposite_signs(p.f, mf)) {
      bisect(p, m);
      bisect(m, q);
      return roots;
    }
    if (opposite_signs(a.df, mdf)) b = m;
    else a = m;
  }
  return {};
}

// A root of a rate equation when Newton's method from the guess misses:
// the one nearest the guess. The search walks out from the guess on both
// sides at once, in steps that grow as they go (even in the log of 1 + r,
// so the rates' domain (-1, inf) is covered down toward -1 and up to rates
// of ten billion), and looks in each step for a change of sign or a pair of
// roots around a turn (roots_between); the first ring of steps that holds
// a root gives the one of its roots nearest the guess. A step that would
// pass an end of the range ends at it, the rate nearest -1 or ten billion,
// and is that side's last: a root between the last whole step and the end
// is found too. Nothing when no step holds a root.
template <typename ValueAndSlope>
std::optional<double> nearest_root(ValueAndSlope&& fd, double guess) {
  constexpr double kFirstStep = 0.02, kGrowth = 1.25, kHighest = 1e10;
  // 1 + r is 2^-53 here, the least above 0.
  const double lowest = std::nextafter(-1.0, 0.0);
  const double centre = std::log1p(guess);
  const auto at = [&](double r) {
    const auto [f, df] = fd(r);
    return RatePoint{r, f, df};
  };
  const RatePoint start = at(std::expm1(centre));
  if (start.f == 0) return start.r;
  RatePoint down = start, up = start;
  bool go_down = true, go_up = true;
  double reach = 0, step = kFirstStep;
  std::vector<double> found;
  // One step on a side from its end to the rate at `log_rate`, or to the
  // range's end when that lies beyond it (then the side's last).
  const auto walk = [&](RatePoint& end, bool& going, double log_rate, bool downward) {
    double r = std::expm1(log_rate);
    // Rates within a rounding of -1 are -1 itself, outside the domain.
    if (downward ? !(r > -1) : !(r <= kHighest)) {
      going = false;
      r = downward ? lowest : kHighest;
      if (downward ? !(end.r > r) : !(end.r < r)) return;
    }
    const RatePoint next = at(r);
    const auto roots = roots_between(fd, end, next);
    found.insert(found.end(), roots.begin(), roots.end());
    end = next;
  };
  while (go_down || go_up) {
    reach += step;
    step *= kGrowth;
    if (go_down) walk(down, go_down, centre - reach, true);
    if (go_up) walk(up, go_up, centre + reach, false);
    if (!found.empty()) {
      return *std::min_element(found.begin(), found.end(), [&](double a, double b) {
        return std::fabs(a - guess) < std::fabs(b - guess);
      });
    }
  }
  return std::nullopt;
}

// The root of a rate equation: Newton's method from `guess`, kept when it
// settles within the rates' domain (above -1), as the applications iterate;
// else, when it leaves the domain or does not settle, the root nearest the
// guess that nearest_root finds; #NUM! without either. `fd(r)` gives the
// equation's value and derivative at r.
template <typename ValueAndSlope>
Value solve_rate(ValueAndSlope&& fd, double guess) {
  double r = guess;
  for (int i = 0; i < kMaxIterations; ++i) {
    const auto [f, df] = fd(r);
    if (df == 0 || !std::isfinite(f) || !std::isfinite(df)) break;
    const double step = f / df;
    r -= step;
    if (!(r > -1)) break;
    if (std::fabs(step) < kTolerance) return Value::floating(r);
  }
  const auto root = nearest_root(fd, guess > -1 ? guess : 0.1);
  if (!root) return Value::error(ErrorKind::Num);
  return Value::floating(*root);
}

EvalResult ws_rate(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 6) return fail_arity("RATE requires 3 to 6 arguments");
  double a[6] = {0, 0, 0, 0, 0, 0.1};
  QV_TRY(read_numbers(args, ctx, 0, a));
  a[4] = payment_type(a[4]);
  const auto [nper, pmt, pv, fv, type, guess] = a;
  // The annuity's value at rate r and its slope; at 0 their limits. Within
  // the rates' domain the powers come from log(1 + r) taken from r itself:
  // (1 + r)^nper from the rounded 1 + r keeps r only to that rounding, so
  // where r is small the value and its slope are far off, and Newton's
  // method settles on a wrong rate for a loan repaid at a rate near 0 (even
  // one of the wrong sign).
  const auto fd = [&](double r) -> std::pair<double, double> {
    if (r == 0) return {pmt * nper + pv + fv, pmt * nper * (nper - 1) / 2 + pmt * type * nper + pv * nper};
    const bool in_domain = r > -1;
    const double log_step = std::log1p(r);
    const double g = in_domain ? std::exp(nper * log_step) : std::pow(1 + r, nper);
    const double h = in_domain ? std::exp((nper - 1) * log_step) : std::pow(1 + r, nper - 1);
    const double g1 = in_domain ? std::expm1(nper * log_step) : g - 1;
    const double f = (1 + type * r) * pmt * g1 / r + pv * g + fv;
    const double df = pmt * ((nper * h * r - g1) * (1 + type * r) / (r * r) + type * g1 / r) + pv * nper * h;
    return {f, df};
  };
  return solve_rate(fd, guess);
}

// The numbers (Integer and Float values) of one flattened argument.
Result<std::vector<double>> flow_numbers(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(node, ctx));
  return numbers_of(values);
}

EvalResult ws_npv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("NPV requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto rate, eval_number(args[0], ctx));
  std::vector<double> flows;
  for (std::size_t i = 1; i < args.size(); ++i) {
    QV_ASSIGN_OR_RETURN(auto part, flow_numbers(args[i], ctx));
    flows.insert(flows.end(), part.begin(), part.end());
  }
  double sum = -0.0;
  for (std::size_t i = 0; i < flows.size(); ++i)
    sum += flows[i] / std::pow(1 + rate, static_cast<double>(i + 1));
  return Value::floating(sum);
}

// The value of the flows v_i at times t_i (in periods) discounted at rate
// r, sum(v_i / (1 + r)^t_i), and its slope.
std::pair<double, double> discounted(const std::vector<double>& flows, const std::vector<double>& times, double r) {
  double f = 0, df = 0;
  for (std::size_t j = 0; j < flows.size(); ++j) {
    // One power per flow: (1 + r)^(t + 1) is (1 + r)^t × (1 + r).
    const double discount = std::pow(1 + r, times[j]);
    f += flows[j] / discount;
    df += -times[j] * flows[j] / (discount * (1 + r));
  }
  return {f, df};
}

// Whether flows hold both a flow out and a flow in, without which no rate
// is their rate of return (all of them 0, every rate would be).
bool changes_sign(const std::vector<double>& flows) {
  const bool out = std::ranges::any_of(flows, [](double f) { return f < 0; });
  return out && std::ranges::any_of(flows, [](double f) { return f > 0; });
}

EvalResult ws_irr(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("IRR requires 1 to 2 arguments");
  QV_ASSIGN_OR_RETURN(auto flows, flow_numbers(args[0], ctx));
  if (flows.empty()) return Value::error(ErrorKind::Num);
  double guess = 0.1;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(auto g, eval_number(args[1], ctx));
    // A rate of -1 or below loses more than everything: no guess at all.
    if (!(g > -1)) return Value::error(ErrorKind::Value);
    guess = g;
  }
  if (!changes_sign(flows)) return Value::error(ErrorKind::Num);
  std::vector<double> times(flows.size());
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
  return solve_rate([&](double r) { return discounted(flows, times, r); }, guess);
}

EvalResult ws_mirr(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("MIRR requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto flows, flow_numbers(args[0], ctx));
  if (flows.size() < 2) return Value::error(ErrorKind::Num);
  QV_ASSIGN_OR_RETURN(auto finance_rate, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto reinvest_rate, eval_number(args[2], ctx));
  const std::size_t n = flows.size();
  double pv_negative = 0, fv_positive = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (flows[i] < 0) pv_negative += flows[i] / std::pow(1 + finance_rate, static_cast<double>(i));
    if (flows[i] > 0) fv_positive += flows[i] * std::pow(1 + reinvest_rate, static_cast<double>(n - 1 - i));
  }
  if (pv_negative == 0 || fv_positive == 0) return Value::error(ErrorKind::DivZero);
  return Value::floating(std::pow(fv_positive / -pv_negative, 1.0 / static_cast<double>(n - 1)) - 1);
}

// The flows of XNPV and XIRR with their times in years of 365 days from the
// first date, paired by position, as the applications answer them. The
// first error among the values, then among the dates, is the outcome; a
// text or a Boolean among the dates is #VALUE!, where dropping its pair
// would give a plausible number for other flows; so are lists of two
// lengths, empty ones and a first date that is no number. Among the values,
// XNPV takes numbers only (a blank, a text or a Boolean is #NUM!), and a
// blank date beside a value is #NUM! too; XIRR reads a text as the number
// it reads as (any other text is #VALUE!), refuses a Boolean (#VALUE!) and
// passes a pair with a blank value or a blank date over. A date is a number
// here, whether a cell holds its serial or the Date a date format or DATE
// gives; every date counts as its whole day, the time of day cut off, and
// one before the first date, or before the first day of the calendar
// (below 0), is #NUM!.
enum class DatedFunction { Xnpv, Xirr };

struct DatedFlows {
  std::vector<double> flows, years;
};

Result<DatedFlows> dated_flows(const std::vector<Value>& values, const std::vector<Value>& dates,
                               DatedFunction function) {
  if (values.size() != dates.size() || values.empty()) return fail_cell(ErrorKind::Value, "values and dates differ");
  for (const std::vector<Value>* list : {&values, &dates})
    for (const Value& v : *list)
      if (v.is_error()) return fail_with_error(v);
  for (const Value& d : dates)
    if (!d.is_empty() && !is_list_number(d)) return fail_cell(ErrorKind::Value, "a date is no number");
  const bool xnpv = function == DatedFunction::Xnpv;
  std::vector<std::optional<double>> amounts(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (is_list_number(v)) {
      amounts[i] = list_number(v);
    } else if (xnpv) {
      return fail_cell(ErrorKind::Num, "a flow is no number");
    } else if (v.is_str()) {
      QV_ASSIGN_OR_RETURN(amounts[i], to_number(v));
    } else if (!v.is_empty()) {
      return fail_cell(ErrorKind::Value, "a flow is no number");
    }
  }
  if (xnpv)
    for (const Value& d : dates)
      if (d.is_empty()) return fail_cell(ErrorKind::Num, "a flow without a date");
  if (!is_list_number(dates[0])) return fail_cell(ErrorKind::Value, "the first date is blank");
  const double d0 = std::floor(list_number(dates[0]));
  for (const Value& d : dates)
    if (!d.is_empty() && !(list_number(d) >= 0 && std::floor(list_number(d)) >= d0))
      return fail_cell(ErrorKind::Num, "a date before the first date");
  DatedFlows out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!amounts[i] || dates[i].is_empty()) continue;
    out.flows.push_back(*amounts[i]);
    out.years.push_back((std::floor(list_number(dates[i])) - d0) / 365);
  }
  if (out.flows.empty()) return fail_cell(ErrorKind::Value, "no flow");
  return out;
}

// XNPV discounts at a rate above 0 only: 0, a negative rate and a blank
// rate cell are #NUM!, as the applications answer them, the flows' own
// faults first.
EvalResult ws_xnpv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("XNPV requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto rate, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto dates, eval_arg_values(args[2], ctx));
  QV_ASSIGN_OR_RETURN(const DatedFlows dated, dated_flows(values, dates, DatedFunction::Xnpv));
  if (!(rate > 0)) return fail_cell(ErrorKind::Num, "XNPV: the rate must be above 0");
  double sum = 0;
  for (std::size_t i = 0; i < dated.flows.size(); ++i) sum += dated.flows[i] / std::pow(1 + rate, dated.years[i]);
  return Value::floating(sum);
}

// A guess is a number: a Boolean is #VALUE!, as the applications answer it.
EvalResult ws_xirr(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("XIRR requires 2 to 3 arguments");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto dates, eval_arg_values(args[1], ctx));
  QV_ASSIGN_OR_RETURN(const DatedFlows dated, dated_flows(values, dates, DatedFunction::Xirr));
  double guess = 0.1;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto g, eval_node(args[2], ctx));
    if (g.is_boolean()) return fail_cell(ErrorKind::Value, "XIRR: a guess is no Boolean");
    QV_ASSIGN_OR_RETURN(guess, to_number(g));
  }
  if (!changes_sign(dated.flows)) return Value::error(ErrorKind::Num);
  return solve_rate([&](double r) { return discounted(dated.flows, dated.years, r); }, guess);
}

}  // namespace

void register_finance_functions(FunctionTable& table) {
  table.add("FV", ws_fv);
  table.add("PV", ws_pv);
  table.add("PMT", ws_pmt);
  table.add("NPER", ws_nper);
  table.add("IPMT", ws_ipmt);
  table.add("PPMT", ws_ppmt);
  table.add("RATE", ws_rate);
  table.add("NPV", ws_npv);
  table.add("IRR", ws_irr);
  table.add("MIRR", ws_mirr);
  table.add("XNPV", ws_xnpv);
  table.add("XIRR", ws_xirr);
}

}  // namespace quarvid
