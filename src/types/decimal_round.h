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

// How round_shown_decimal treats the digits it cuts off.
enum class DecimalRounding : std::uint8_t {
  HalfAwayFromZero,  // ROUND: 5 and above rounds away from zero
  AwayFromZero,      // ROUNDUP: anything cut off rounds away from zero
  TowardZero,        // ROUNDDOWN: cut off
};

// x rounded at `digits` decimal places (negative: tens, hundreds, ...) as the
// decimal number a spreadsheet shows for it: x is first taken to 15
// significant digits, so the binary neighbour of a decimal rounds as that
// decimal does (2.675 to 2.68, 0.1+0.2 up to 0.3). The result is the double
// nearest to the rounded decimal. When no digit of those 15 is cut off, x is
// returned unchanged; NaN and the infinities too.
double round_shown_decimal(double x, std::int32_t digits, DecimalRounding mode);

}  // namespace quarvid
