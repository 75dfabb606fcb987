#include "formula/functions/stat_helpers.h"

#include "formula/functions/arg_helpers.h"

#include <cmath>

#include "formula/eval.h"

namespace quarvid {

double ln_gamma(double x) {
  if (x < 0.5) return 1.1447298858494002 - std::log(std::sin(3.141592653589793 * x)) - ln_gamma(1 - x);
  double s = 0;
  while (x < 7) {
    s = s - std::log(x);
    x = x + 1;
  }
  const double t = std::log(x) * (x - 0.5) + s - x + 0.9189385332046727;
  const double x3 = x * (x * x);
  const double x5 = ((x * x) * (x * x)) * x;
  return (1 / (12 * x) + t) - 1 / (360 * x3) + 1 / (1260 * x5);
}

namespace {

// Steps 2 to 6 of the cumulative distribution for an already scaled z.
double cdf_of_z(double z) {
  const double t = 1 / (0.3275911 * std::fabs(z) + 1);
  const double poly =
      ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t;
  const double y = 1 - std::exp(z * (-z)) * poly;
  const double e = z >= 0 ? y : -y;
  return (e + 1) * 0.5;
}

}  // namespace

double norm_cdf(double x, double mean, double sd) {
  return cdf_of_z((x - mean) / (sd * 1.4142135623730951));
}

double norm_inv(double p) {
  if (p <= 0 || p >= 1) return std::nan("");
  const double q = p < 0.5 ? p : 1 - p;
  const double t = std::sqrt(std::log(q) * -2);
  const double num = (0.010328 * t + 0.802853) * t + 2.515517;
  const double den = ((0.001308 * t + 0.189269) * t + 1.432788) * t + 1;
  double x = t - num / den;
  if (p < 0.5) x = -x;
  for (int step = 0; step < 3; ++step) {
    const double c = cdf_of_z(x / 1.4142135623730951);
    const double d = std::exp((x * -0.5) * x) / 2.5066282746310002;
    x = x - (c - p) / d;
  }
  return x;
}

namespace {

constexpr double kFloor = 1e-300;
constexpr double kInvFloor = 9.999999999999999e299;

double beta_fraction(double x, double a, double b) {
  const double front =
      std::exp(ln_gamma(a + b) + (b * std::log(1 - x) + a * std::log(x)) - ln_gamma(a) - ln_gamma(b));
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  d = std::fabs(d) < kFloor ? kInvFloor : 1 / d;
  double h = d;
  auto renew = [&](double coeff) {
    const double dd = 1 + coeff * d;
    d = std::fabs(dd) < kFloor ? kInvFloor : 1 / dd;
    c = 1 + coeff / c;
    if (std::fabs(c) < kFloor) c = kFloor;
  };
  for (int m = 1; m <= 100; ++m) {
    const double md = m;
    const double alpha = md * (b - md) * x / ((a - 1 + 2 * md) * (a + 2 * md));
    renew(alpha);
    h = h * (d * c);
    const double beta = -(a + md) * (a + b + md) * x / ((a + 2 * md) * (a + 1 + 2 * md));
    renew(beta);
    const double delta = d * c;
    h = h * delta;
    if (std::fabs(delta - 1) < 3e-10) break;
  }
  return front * h / a;
}

}  // namespace

double incomplete_beta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (x > (a + 1) / (a + b + 2)) return 1 - beta_fraction(1 - x, b, a);
  return beta_fraction(x, a, b);
}

double mirr_positive_fv(const std::vector<double>& flows, double rate, std::size_t n) {
  double sum = -0.0;
  for (std::size_t j = 0; j < flows.size(); ++j) {
    if (flows[j] > 0) {
      const double exponent = static_cast<double>(n) - 1 - static_cast<double>(j);
      sum += flows[j] * std::pow(1 + rate, exponent);
    } else {
      sum += 0.0;
    }
  }
  return sum;
}

}  // namespace quarvid
