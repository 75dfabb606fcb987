// The special functions behind the distribution functions: the normal and
// Student's t distributions, their inverse and densities, the log-gamma
// function and the regularised incomplete beta function. The distributions
// are accurate to 1e-13 relative (most results to a few units in the last
// place) over the whole range of their arguments, tails included: a result
// as small as 1e-300 keeps its relative digits, so that the digits a formula
// shows are the applications' digits. A result whose exponent is in the
// hundreds (a far tail) carries the rounding of that exponent, about 1e-16
// times its size.
#pragma once

namespace quarvid {

// ln |Γ(x)| (thread-safe: no global sign is set).
double ln_gamma(double x);

// The normal cumulative distribution at x for a mean and a standard deviation
// (sd > 0); (x - mean) / sd is carried to twice the precision of a double, so
// that the far tails keep their digits.
double norm_cdf(double x, double mean, double sd);
// The normal density at x for a mean and a standard deviation (sd > 0).
double norm_density(double x, double mean, double sd);
// The inverse of the standard normal cumulative distribution: NaN unless
// 0 < p < 1.
double norm_inv(double p);

// The regularised incomplete beta function I_x(a, b) for a, b > 0: 0 for
// x <= 0, 1 for x >= 1. Its prefactor x^a·(1 - x)^b/B(a, b) is one exponent,
// so with parameters in the thousands its rounding shows (1e-13 at 5000).
double incomplete_beta(double x, double a, double b);

// Student's t cumulative distribution and density at x for df >= 1 degrees
// of freedom (used as given: the caller truncates them).
double student_t_cdf(double x, double df);
double student_t_density(double x, double df);

}  // namespace quarvid
