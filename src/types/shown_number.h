// Numbers as spreadsheet applications show them: a double taken to 15
// significant decimal digits (what a cell can show; the digits after the
// fifteenth are zeros), rounded at a decimal place half away from zero, and
// the General format's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarvid {

// A non-negative decimal number 0.d1d2d3... x 10^point: `digits` has no
// leading or trailing zeros ("" for zero, point 0 then). 1234.5 is ("12345",
// 4), 0.05 is ("5", -1).
struct ShownDecimal {
  std::string digits;
  std::int64_t point = 0;

  bool is_zero() const { return digits.empty(); }
  // The digit of the 10^place column ('0' outside the digits).
  char digit_at(std::int64_t place) const {
    const std::int64_t i = point - 1 - place;
    return (i >= 0 && i < static_cast<std::int64_t>(digits.size())) ? digits[static_cast<std::size_t>(i)] : '0';
  }
  // How many digits the whole part has (0 when it is zero).
  std::int64_t whole_digits() const { return is_zero() || point < 0 ? 0 : point; }
};

// |x| to 15 significant digits (correctly rounded from the binary value). x
// must be finite.
ShownDecimal shown_decimal(double x);

// |x| to 15 significant digits as one whole number: |x| is about
// digits x 10^(exponent - 14), 10^14 <= digits < 10^15, the digits correctly
// rounded from the binary value, an exact half to the even digit: the digits
// and exponent of the text "d.dddddddddddddde+x" that printing |x| with 15
// significant digits gives. Found with integer arithmetic, without a text;
// empty where that arithmetic does not reach (|x| below 10^-18 or from 10^15
// on) and for zero, NaN and the infinities.
struct ShownDigits {
  std::uint64_t digits = 0;
  std::int32_t exponent = 0;
};
std::optional<ShownDigits> shown_digits(double x);

// The double nearest to significand x 10^exponent (an exact half to the even
// double), the number reading that decimal text gives, computed as one
// multiplication or division of two doubles that hold their values exactly:
// empty unless significand < 2^53 and |exponent| <= 22.
std::optional<double> exact_decimal_value(std::uint64_t significand, std::int64_t exponent);

// The double nearest to x taken to 15 significant digits: the number a cell
// shows for x, as a value (7.1000000000000005 is 7.1). NaN, the infinities
// and zero are returned as they are.
double shown_value(double x);

// Rounds to `decimals` places (negative: to tens, hundreds...), half away
// from zero; a carry may add a digit in front.
void round_to_decimals(ShownDecimal& d, std::int64_t decimals);

// Rounds to `significant` digits (at least 1), half away from zero.
void round_to_significant(ShownDecimal& d, std::int64_t significant);

// x in the General format of a cell of standard width: at most eleven
// characters besides the sign, in positional notation from 1E-9 up to 11
// whole digits (fractions rounded to fit), otherwise in scientific notation
// with six significant digits ("1.23457E+11", "1E-10"); a positional text
// that would show fewer than all the digits of a number below 1E-4 is
// written in scientific notation too. x must be finite.
std::string general_number_text(double x);

}  // namespace quarvid
