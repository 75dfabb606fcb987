#include "types/decimal_round.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "types/shown_number.h"

namespace quarvid {

double round_to_digits(double x, std::int32_t digits, RoundTies ties) {
  if (!std::isfinite(x)) return x;
  const double scale = std::pow(10.0, static_cast<double>(digits));
  // 10^digits below the smallest double: every finite x is far below half a
  // unit of that place.
  if (scale == 0.0) return 0.0;
  const double scaled = x * scale;
  // From 2^52 on a double has no fraction bits: x holds no digit at or below
  // the place being rounded (an infinite scale or product lands here too).
  constexpr double kWhole = 4503599627370496.0;  // 2^52
  if (!(std::fabs(scaled) < kWhole)) return x;
  const double whole = ties == RoundTies::ToEven ? std::nearbyint(scaled) : std::round(scaled);
  return whole / scale;
}

namespace {

// x's 15 significant digits, by integer arithmetic where it reaches (about
// 20 times faster), by the printed text elsewhere: the same digits either way.
ShownDigits fifteen_digits(double x) {
  if (const auto shown = shown_digits(x)) return *shown;
  // |x| as d.dddddddddddddd e±E: 15 significant digits, correctly rounded.
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(x));
  std::uint64_t digits = 0;  // the 15 digits as one whole number
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  return ShownDigits{digits, static_cast<std::int32_t>(std::strtol(p + 1, nullptr, 10))};
}

// The double nearest to whole x 10^exponent: one correctly rounded operation
// where both factors are exact doubles, the decimal text read back elsewhere:
// the same double either way.
double decimal_value(std::int64_t whole, std::int64_t exponent) {
  if (const auto value = exact_decimal_value(static_cast<std::uint64_t>(whole), exponent)) return *value;
  const std::string decimal = std::to_string(whole) + "e" + std::to_string(exponent);
  return std::strtod(decimal.c_str(), nullptr);
}

}  // namespace

double round_shown_decimal(double x, std::int32_t digits, DecimalRounding mode) {
  constexpr int kShown = 15;  // significant digits
  if (!std::isfinite(x) || x == 0) return x;
  // From 10^15 on the last of the 15 digits stands at the tens or above: a
  // cut that keeps the tens (digits -1 or more) keeps every digit.
  if (std::fabs(x) >= 1e15 && digits >= -1) return x;
  const ShownDigits shown = fifteen_digits(x);
  // How many of the 15 digits lie before the cut (none or fewer: the cut is
  // above the first digit).
  const std::int64_t kept_digits = static_cast<std::int64_t>(shown.exponent) + 1 + digits;
  if (kept_digits >= kShown) return x;
  const auto all = static_cast<std::int64_t>(shown.digits);
  std::int64_t kept = 0, unit = 1;  // all = kept * unit + rest
  if (kept_digits >= 0) {
    for (std::int64_t i = kept_digits; i < kShown; ++i) unit *= 10;
    kept = all / unit;
  }
  const std::int64_t rest = kept_digits >= 0 ? all % unit : all;
  switch (mode) {
    case DecimalRounding::HalfAwayFromZero:
      if (kept_digits >= 0 && 2 * rest >= unit) ++kept;
      break;
    case DecimalRounding::AwayFromZero:
      if (rest > 0) ++kept;
      break;
    case DecimalRounding::TowardZero: break;
  }
  if (kept == 0) return 0.0;
  // kept * 10^-digits as the nearest double.
  const double magnitude = decimal_value(kept, -static_cast<std::int64_t>(digits));
  return std::signbit(x) ? -magnitude : magnitude;
}

}  // namespace quarvid
