// Strict number parsing and the shortest round-trip text of a double.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/checked_math.h"

namespace quarvid {

class Value;

// The decimal floating-point grammar of text-to-number conversions: the whole
// text is an optional sign followed by either digits with at most one "." (at
// least one digit in all) and an optional exponent ("e"/"E", optional sign,
// digits), or one of "inf", "infinity", "nan" in any letter case. No blanks,
// no hexadecimal, no "nan(...)". The value is correctly rounded; a magnitude
// too large gives an infinity and one too small a (signed) zero. Floating-point
// numbers in package XML are read with it too.
std::optional<double> parse_decimal_float(std::string_view text);

// Removes a leading "+" or "-" from `body`; true when it was "-".
inline bool take_sign(std::string_view& body) {
  if (body.empty() || (body.front() != '+' && body.front() != '-')) return false;
  const bool negative = body.front() == '-';
  body.remove_prefix(1);
  return negative;
}

// A whole number written as decimal digits, the whole text and nothing else
// (no blanks): unsigned types accept an optional leading "+" but never "-",
// signed types "+" or "-". Values that do not fit T give nothing. The
// unsigned forms are the strict numbers of package XML (row and column
// numbers, style and string indices).
template <std::integral T>
std::optional<T> parse_whole_number(std::string_view text) {
  std::string_view body = text;
  const bool negative = take_sign(body);
  if constexpr (std::is_unsigned_v<T>) {
    if (negative) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  for (char c : body) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads a leading "-" itself but refuses "+".
  const std::string_view digits = negative ? text : body;
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The shortest decimal digits that read back as exactly x, written in
// positional notation, never with an exponent: 2.0 -> "2", 1e21 ->
// "1000000000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN",
// infinities "inf" and "-inf".
std::string float_text(double x);
void append_float_text(std::string& out, double x);

// x rounded to exactly `decimals` places (its exact binary value rounded,
// ties to the even digit) and written in full without exponent: 2.5 with 0
// decimals is "2", 0.125 with 2 is "0.12", -0.4 with 0 is "-0". NaN gives
// "NaN" and the infinities "inf" and "-inf". Callers bound `decimals` (the
// text is about 310 + decimals bytes long).
std::string fixed_decimal_text(double x, std::size_t decimals);

// The debug form of a double: like float_text but with at least one fraction
// digit ("1.0", "-0.0"), and in exponent form ("1e16", "1.5e-5") when x is
// not zero and its magnitude is below 1e-4 or at least 1e16.
std::string float_debug_text(double x);
void append_float_debug_text(std::string& out, double x);

// The Integer a double normalises to: integral values of magnitude at most
// 2^63 (2^63 saturates to INT64_MAX, -0.0 gives 0); nothing for fractions,
// larger magnitudes, infinities and NaN.
inline std::optional<std::int64_t> normalized_integer(double x) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) <= kTwoTo63) return saturating_i64(x);
  return std::nullopt;
}

// A computed double as a cell value: integral values of magnitude at most 2^63
// become Integer (2^63 saturates to INT64_MAX, -0.0 gives 0); fractions,
// larger magnitudes, infinities and NaN stay Float.
Value normalize_number_value(double x);

}  // namespace quarvid
