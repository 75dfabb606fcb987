#include "types/decimal_round.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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

double round_shown_decimal(double x, std::int32_t digits, DecimalRounding mode) {
  constexpr int kShown = 15;  // significant digits
  if (!std::isfinite(x) || x == 0) return x;
  // |x| as d.dddddddddddddd e±E: 15 significant digits, correctly rounded.
  char text[40];
  std::snprintf(text, sizeof text, "%.*e", kShown - 1, std::fabs(x));
  std::int64_t shown = 0;  // the 15 digits as one whole number
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') shown = shown * 10 + (*p - '0');
  const long exponent = std::strtol(p + 1, nullptr, 10);
  // How many of the 15 digits lie before the cut (none or fewer: the cut is
  // above the first digit).
  const std::int64_t kept_digits = static_cast<std::int64_t>(exponent) + 1 + digits;
  if (kept_digits >= kShown) return x;
  std::int64_t kept = 0, unit = 1;  // shown = kept * unit + rest
  if (kept_digits >= 0) {
    for (std::int64_t i = kept_digits; i < kShown; ++i) unit *= 10;
    kept = shown / unit;
  }
  const std::int64_t rest = kept_digits >= 0 ? shown % unit : shown;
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
  // kept * 10^-digits, read as decimal text so the result is the nearest double.
  const std::string decimal = std::to_string(kept) + "e" + std::to_string(-static_cast<std::int64_t>(digits));
  const double magnitude = std::strtod(decimal.c_str(), nullptr);
  return std::signbit(x) ? -magnitude : magnitude;
}

}  // namespace quarvid
