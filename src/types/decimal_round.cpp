#include "types/decimal_round.h"

#include <cmath>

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

}  // namespace quarvid
