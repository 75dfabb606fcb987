#include "formula/functions/distribution_kernels.h"

#include <math.h>  // lgamma_r

#include <cmath>
#include <limits>
#include <utility>

namespace quarvid {

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kSqrtHalf = 0.7071067811865476;        // √½ rounded
constexpr double kSqrtHalfLow = -4.833646656726457e-17;  // √½ - kSqrtHalf
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr double kInvSqrtTwoPi = 0.3989422804014327;
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kLogSqrtPi = 0.5723649429247001;
// Beyond this many degrees of freedom Student's t distribution and the normal
// one agree to the last digit of every result a double can hold (they differ
// by about t^4 / (4 df) relative, and t stays below 40 where results do not
// underflow).
constexpr double kNormalDegrees = 1e23;

// An unevaluated sum hi + lo with |lo| far below |hi|: a double and the
// rounding error it carries, or a correction.
struct Pair {
  double hi;
  double lo;
};

Pair two_sum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}

Pair two_product(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

// exp(a + b) where a may be large (up to about 745) and b carries digits that
// a + b rounded would lose.
double exp_of_sum(double a, double b) {
  const Pair e = two_sum(a, b);
  return std::exp(e.hi) * (1 + e.lo);
}

// (x - mean) / sd to about twice the precision of a double (the lower part 0
// when the quotient is not finite).
Pair standardised(double x, double mean, double sd) {
  const Pair d = two_sum(x, -mean);
  const double hi = d.hi / sd;
  if (!std::isfinite(hi) || !std::isfinite(d.hi)) return {hi, 0};
  return {hi, (std::fma(-hi, sd, d.hi) + d.lo) / sd};
}

// Φ(z) for z = hi + lo: ½·erfc(-z/√2). The argument of erfc is formed to
// twice the precision of a double and its lower part applied through erfc's
// derivative, since in the lower tail a relative error e of the argument
// becomes an error of about 2·u²·e in the result (u²·e is 1e-13 at z = -30).
// erfc itself is accurate to about an ulp there.
double std_normal_cdf(Pair z) {
  if (std::isnan(z.hi)) return z.hi;
  if (std::isinf(z.hi)) return z.hi > 0 ? 1 : 0;
  const Pair u = two_product(-z.hi, kSqrtHalf);
  const double u_low = u.lo - z.hi * kSqrtHalfLow - z.lo * kSqrtHalf;
  return 0.5 * (std::erfc(u.hi) - u_low * kTwoOverSqrtPi * std::exp(-u.hi * u.hi));
}

// Φ(z) - ½ = ½·erf(z/√2), accurate relative to itself near z = 0.
double std_normal_cdf_minus_half(double z) {
  const Pair u = two_product(z, kSqrtHalf);
  const double u_low = u.lo + z * kSqrtHalfLow;
  return 0.5 * (std::erf(u.hi) + u_low * kTwoOverSqrtPi * std::exp(-u.hi * u.hi));
}

// φ(z) for z = hi + lo: exp(-z²/2)/√(2π), with z² to twice the precision of a
// double (the exponent reaches 700 in the tails, where a rounded z² would
// cost 1e-13).
double std_normal_density(Pair z) {
  if (std::isnan(z.hi)) return z.hi;
  const Pair square = two_product(z.hi, z.hi);
  if (!std::isfinite(square.hi)) return 0;
  return exp_of_sum(-0.5 * square.hi, -(0.5 * square.lo + z.hi * z.lo)) * kInvSqrtTwoPi;
}

// ln Φ(z) for z < -0.6: through erfc while Φ(z) is a normal double, through
// the asymptotic series of Mills' ratio below (Φ(z) = φ(z)/|z|·(1 - 1/z² +
// 3/z⁴ - 15/z⁶ + ...), whose tenth term is below 1e-22 there).
double log_lower_tail(double z) {
  if (z > -37) return std::log(std_normal_cdf({z, 0}));
  const double r = 1 / (z * z);
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 10; ++k) {
    term *= -(2 * k - 1) * r;
    sum += term;
  }
  const Pair square = two_product(z, z);
  return -0.5 * square.hi - (0.5 * square.lo + kLogSqrtTwoPi + std::log(-z) - std::log(sum));
}

// The x with Φ(x) - ½ = d, for |d| <= ¼: Halley's iteration from the
// series of the inverse around ½, on Φ - ½ itself, so that a result near 0
// keeps its relative accuracy.
double central_quantile(double d) {
  if (d == 0) return 0;
  const double s = d * kSqrtTwoPi;
  const double s2 = s * s;
  double x = s * (1 + s2 * (1.0 / 6 + s2 * (7.0 / 120 + s2 * (127.0 / 5040))));
  for (int i = 0; i < 8; ++i) {
    const double t = (std_normal_cdf_minus_half(x) - d) / std_normal_density({x, 0});
    const double step = t / (1 + 0.5 * x * t);
    x -= step;
    if (std::fabs(step) <= 1e-12 * std::fabs(x)) break;
  }
  return x;
}

// The x < 0 with Φ(x) = q, for 0 < q < ¼: Newton's iteration on ln Φ(x) -
// ln q (which neither underflows for the smallest q nor loses the tail's
// digits), from the rational approximation of Abramowitz and Stegun 26.2.23
// (within 4.5e-4).
double lower_tail_quantile(double q) {
  const double log_q = std::log(q);
  const double t = std::sqrt(-2 * log_q);
  double x = ((0.010328 * t + 0.802853) * t + 2.515517) / (((0.001308 * t + 0.189269) * t + 1.432788) * t + 1) - t;
  for (int i = 0; i < 8; ++i) {
    const double log_p = log_lower_tail(x);
    // The slope of ln Φ is φ/Φ.
    const double slope = std::exp(-0.5 * x * x - kLogSqrtTwoPi - log_p);
    const double step = (log_p - log_q) / slope;
    x -= step;
    if (std::fabs(step) <= 1e-12 * std::fabs(x)) break;
  }
  return x;
}

// The remainder of Stirling's series, ln Γ(z) - ((z - ½)·ln z - z + ½·ln 2π),
// for z >= 10 (eight terms: the ninth is below 1e-19 there).
double stirling_remainder(double z) {
  const double r = 1 / (z * z);
  const double sum =
      1.0 / 12 -
      r * (1.0 / 360 -
           r * (1.0 / 1260 -
                r * (1.0 / 1680 - r * (1.0 / 1188 - r * (691.0 / 360360 - r * (1.0 / 156 - r * (3617.0 / 122400)))))));
  return sum / z;
}

// ln Γ(a + ½) - ln Γ(a) - ½·ln a, which tends to 0 as a grows: the large
// logarithms of the t distribution's constant cancel before they are formed.
double half_gamma_ratio_excess(double a) {
  if (a < 10) return ln_gamma(a + 0.5) - ln_gamma(a) - 0.5 * std::log(a);
  return (a * std::log1p(0.5 / a) - 0.5) + (stirling_remainder(a + 0.5) - stirling_remainder(a));
}

// ln B(a, b) for a, b > 0. Where an argument is large, Stirling's series
// carries the parts of the ln Γ that cancel, instead of subtracting numbers
// in the thousands whose last digits are lost.
double ln_beta(double a, double b) {
  if (a > b) std::swap(a, b);
  if (b < 10) return ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b);
  const double tail = stirling_remainder(b) - stirling_remainder(a + b);
  // ln Γ(b) - ln Γ(a + b) = -(b - ½)·ln(1 + a/b) - a·ln(a + b) + a + tail
  if (a < 10) return ln_gamma(a) + (a - a * std::log(a + b) - (b - 0.5) * std::log1p(a / b) + tail);
  return kLogSqrtTwoPi - 0.5 * std::log(a) - a * std::log1p(b / a) - (b - 0.5) * std::log1p(a / b) +
         (stirling_remainder(a) + tail);
}

// s - ln(1 + s) for 0 <= s < 1, accurate relative to itself: with
// u = s/(2 + s), ln(1 + s) = 2·(u + u³/3 + u⁵/5 + ...) and s - 2u = s²/(2 + s).
double log1p_gap(double s) {
  const double u = s / (2 + s);
  const double u2 = u * u;
  double power = u2;  // u^(2k)
  double sum = 1.0 / 3;
  for (int k = 2; k < 40; ++k) {
    const double term = power / (2 * k + 1);
    sum += term;
    if (term < 1e-18 * sum) break;
    power *= u2;
  }
  return s * s / (2 + s) - 2 * u * u2 * sum;
}

// What Student's t needs of s = t²/ν: s itself, 1/(1 + s) and s/(1 + s)
// (each accurate, w near 1 included), ln(1 + s), and -a·ln(1 + s) for
// a = ν/2 as a leading part and a remainder. For s < 1 the leading part is
// -t²/2 (a·s is exactly t²/2), taken from the exact square, and the
// remainder a·(s - ln(1 + s)): the exponent of a nearly normal tail keeps
// its digits however many degrees of freedom there are.
struct TPowers {
  double s;
  double w;  // 1/(1 + s)
  double y;  // s/(1 + s)
  double log1p_s;
  double lead;
  double rest;
};

TPowers t_powers(double t, double df) {
  const double a = 0.5 * df;
  const Pair square = two_product(t, t);
  TPowers out{};
  double s_low = 0;
  if (std::isfinite(square.hi)) {
    out.s = square.hi / df;
    s_low = (std::fma(-out.s, df, square.hi) + square.lo) / df;
  } else {
    out.s = t / df * t;
  }
  if (!std::isfinite(out.s)) {
    out.w = 0;
    out.y = 1;
    out.log1p_s = 2 * std::log(t) - std::log(df);
    out.lead = -a * out.log1p_s;
    return out;
  }
  out.w = 1 / (1 + out.s);
  out.y = out.s / (1 + out.s);
  out.log1p_s = std::log1p(out.s) + s_low / (1 + out.s);
  if (out.s < 1) {
    out.lead = -0.5 * square.hi;
    out.rest = -0.5 * square.lo + a * (log1p_gap(out.s) + s_low * out.y);
  } else {
    out.lead = -a * out.log1p_s;
  }
  return out;
}

// 1 + d(2k+1) of the incomplete beta's continued fraction, d(2k+1) =
// -(a+k)(a+b+k)·x/((a+2k)(a+2k+1)). For x near 1 the difference is formed
// from y = 1 - x: (2k+1-b)·a + k·(3k+2-b) + (a+k)(a+b+k)·y over the same
// denominator, a sum of positive terms when b <= 1, so nothing cancels
// however large a is. Ratios are taken before products, so that a near the
// top of the double range does not overflow.
double odd_denominator(double k, double a, double b, double x, double y) {
  const double r = ((a + k) / (a + 2 * k)) * ((a + b + k) / (a + 2 * k + 1));
  if (x < 0.5) return 1 - r * x;
  return (2 * k + 1 - b) * (a / (a + 2 * k)) / (a + 2 * k + 1) + k * (3 * k + 2 - b) / (a + 2 * k) / (a + 2 * k + 1) +
         r * y;
}

double odd_coefficient(double k, double a, double b, double x) {
  return -((a + k) / (a + 2 * k)) * ((a + b + k) / (a + 2 * k + 1)) * x;
}

double even_coefficient(double k, double a, double b, double x) {
  return (k / (a + 2 * k - 1)) * ((b - k) / (a + 2 * k)) * x;
}

// I_x(a, b) divided by its prefactor x^a·y^b/(a·B(a, b)), y = 1 - x given
// apart: the continued fraction 1/(1 + d1/(1 + d2/(1 + ...))) in its even
// contraction 1/(E0 - N1/(E1 - N2/(E2 - ...))), E0 = 1 + d1,
// Ek = (1 + d(2k+1)) + d(2k), Nk = d(2k-1)·d(2k), by the modified Lentz
// method. It converges quickly for x < (a + 1)/(a + b + 2).
double beta_fraction(double x, double y, double a, double b) {
  constexpr double kFloor = 1e-300;
  double f = odd_denominator(0, a, b, x, y);
  if (std::fabs(f) < kFloor) f = kFloor;
  double c = f;
  double d = 0;
  for (int k = 1; k <= 100000; ++k) {
    const double even = even_coefficient(k, a, b, x);
    const double numerator = -odd_coefficient(k - 1, a, b, x) * even;
    const double denominator = odd_denominator(k, a, b, x, y) + even;
    d = denominator + numerator * d;
    d = std::fabs(d) < kFloor ? 1 / kFloor : 1 / d;
    c = denominator + numerator / c;
    if (std::fabs(c) < kFloor) c = kFloor;
    const double delta = c * d;
    f *= delta;
    if (!(std::fabs(delta - 1) >= 2e-16)) break;  // converged, or NaN
  }
  return 1 / f;
}

// P(T < -t) for t > 0 and 1 <= ν < kNormalDegrees: ½·I_w(ν/2, ½) with
// w = ν/(ν + t²), or ½·(1 - I_y(½, ν/2)) with y = 1 - w where that fraction
// converges faster. The prefactor w^a·y^½/B(a, ½) is formed as one exponent,
// together with the logarithm of the fraction, which may be large (it grows
// like 1/y as the prefactor shrinks).
double student_t_lower_tail(double t, double df) {
  const double a = 0.5 * df;
  const TPowers p = t_powers(t, df);
  // ½·ln y - ln B(a, ½) - ½·ln a.
  const double common = -0.5 * std::log1p(df / t / t) + half_gamma_ratio_excess(a) - kLogSqrtPi;
  if (p.y > 1.5 / (a + 2.5)) {
    const double h = beta_fraction(p.w, p.y, a, 0.5);
    return 0.5 * exp_of_sum(p.lead, p.rest + common - 0.5 * std::log(a) + std::log(h));
  }
  const double h = beta_fraction(p.y, p.w, 0.5, a);
  return 0.5 - 0.5 * exp_of_sum(p.lead, p.rest + common + 0.5 * std::log(a) + std::log(2.0) + std::log(h));
}

}  // namespace

double ln_gamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

double norm_cdf(double x, double mean, double sd) { return std_normal_cdf(standardised(x, mean, sd)); }

double norm_density(double x, double mean, double sd) {
  return std_normal_density(standardised(x, mean, sd)) / sd;
}

double norm_inv(double p) {
  if (!(p > 0 && p < 1)) return kNan;
  if (p >= 0.25 && p <= 0.75) return central_quantile(p - 0.5);  // exact difference
  // 1 - p is exact for p >= ½, and Φ(-x) = 1 - Φ(x).
  const double x = lower_tail_quantile(p < 0.5 ? p : 1 - p);
  return p < 0.5 ? x : -x;
}

double incomplete_beta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double y = 1 - x;
  const bool reflect = x > (a + 1) / (a + b + 2);
  const double xx = reflect ? y : x, yy = reflect ? x : y, aa = reflect ? b : a, bb = reflect ? a : b;
  // The logarithms from x itself: 1 - x rounded would cost b·ulp in b·ln(1 - x).
  const double log_x = std::log(x), log_y = std::log1p(-x);
  const double log_front = aa * (reflect ? log_y : log_x) + bb * (reflect ? log_x : log_y) - ln_beta(aa, bb);
  const double part = std::exp(log_front + std::log(beta_fraction(xx, yy, aa, bb) / aa));
  return reflect ? 1 - part : part;
}

double student_t_cdf(double x, double df) {
  if (std::isnan(x) || std::isnan(df)) return kNan;
  if (df >= kNormalDegrees) return std_normal_cdf({x, 0});
  if (x == 0) return 0.5;
  const double tail = std::isinf(x) ? 0 : student_t_lower_tail(std::fabs(x), df);
  return x < 0 ? tail : 1 - tail;
}

double student_t_density(double x, double df) {
  if (std::isnan(x) || std::isnan(df)) return kNan;
  if (df >= kNormalDegrees) return std_normal_density({x, 0});
  if (std::isinf(x)) return 0;
  const TPowers p = t_powers(std::fabs(x), df);
  // Γ((ν+1)/2)/(Γ(ν/2)·√(νπ))·(1 + s)^-(ν+1)/2, whose constant is
  // exp(excess)/√(2π) since a = ν/2.
  return exp_of_sum(p.lead, p.rest - 0.5 * p.log1p_s + half_gamma_ratio_excess(0.5 * df) - kLogSqrtTwoPi);
}

}  // namespace quarvid
