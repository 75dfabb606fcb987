// Rounding a double to a number of decimal digits.
#pragma once

#include <cstdint>

namespace quarvid {

enum class RoundTies : std::uint8_t { ToEven, AwayFromZero };

// x times 10^digits rounded to a whole number (ties as given), divided by
// 10^digits again; negative digits round to tens, hundreds and so on. Where
// that arithmetic would leave a double's range it never produces NaN: a
// product that is already whole at that scale (2^52 and above, or beyond the
// double range) gives x unchanged, and a scale that underflows to zero (far
// negative digits) gives 0. NaN and the infinities are returned as they are.
double round_to_digits(double x, std::int32_t digits, RoundTies ties);

}  // namespace quarvid
