/*
 * Converts between doubles and decimal text. Parsing checks the grammar by hand before from_chars
 * computes the value, then settles overflow and underflow itself. The shortest forms share one
 * path: NaN and the infinities leave early, the minus comes from the sign bit, and the magnitude
 * is split into digits and an exponent, which are laid out positionally or, for very large or
 * small values in the debug form, with an exponent. Fixed-decimal text relies on snprintf instead.
 * The appending functions keep what the string already holds.
 */
#include "types/number_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "types/checked_math.h"
#include "types/unicode.h"
#include "types/value.h"

namespace quarvid {
namespace {

// Shortest round-trip digits of a finite, non-zero |x| and the decimal
// exponent of the first digit: x = 0.d1d2... * 10^(exponent + 1).
struct ShortestDigits {
  std::array<char, 24> digits{};
  std::size_t count = 0;
  int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude) {
  std::array<char, 40> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                 std::chars_format::scientific);
  (void)ec;  // 40 bytes always hold a double in scientific form
  ShortestDigits out;
  const char* p = buf.data();
  for (; p != end && *p != 'e'; ++p) {
    if (is_ascii_digit(*p)) out.digits[out.count++] = *p;
  }
  // p is at 'e', followed by a sign and at least two digits.
  ++p;
  const bool negative = *p == '-';
  ++p;
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  out.exponent = negative ? -exponent : exponent;
  return out;
}

// Appends the digits in positional notation; returns whether a "." was written.
bool append_positional(std::string& out, const ShortestDigits& d) {
  const std::string_view digits(d.digits.data(), d.count);
  if (d.exponent >= 0) {
    const std::size_t int_len = static_cast<std::size_t>(d.exponent) + 1;
    // For 1e21 int_len is 22, so the single digit is followed by 21 zeros; for 1234.5 it is 4,
    // which splits the digits into 1234 and 5.
    if (digits.size() <= int_len) {
      out.append(digits);
      out.append(int_len - digits.size(), '0');
      return false;
    }
    out.append(digits.substr(0, int_len));
    out.push_back('.');
    out.append(digits.substr(int_len));
    return true;
  }
  out.append("0.");
  // 1e-7 has exponent -7, so six zeros stand between the point and its digit.
  out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
  out.append(digits);
  return true;
}

// True means the text is complete and the caller must stop, because the digit code handles finite
// values only.
bool append_special(std::string& out, double x) {
  if (std::isnan(x)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(x)) {
    out.append(x < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view body = text;
  const bool negative = take_sign(body);
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ascii_iequals(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  // Validate the grammar ourselves: from_chars alone would accept "nan(...)"
  // and hexadecimal-looking prefixes in some modes, and stop early silently.
  std::size_t i = 0;
  const std::size_t n = body.size();
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < n && is_ascii_digit(body[i])) ++i, ++int_digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && is_ascii_digit(body[i])) ++i, ++frac_digits;
  }
  // An empty text, a lone point or a bare exponent such as e5 has no mantissa digit and is
  // refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    if (i == n || !is_ascii_digit(body[i])) return std::nullopt;
    for (; i < n && is_ascii_digit(body[i]); ++i) {
      // Saturate far beyond any meaningful exponent.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // from_chars reads a leading "-" but refuses "+".
  const std::string_view number = negative ? text : body;
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc() && end == number.data() + number.size()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range leaves value unset: decide between overflow (an infinity)
  // and underflow (a zero) from the decimal magnitude of the first
  // significant digit.
  std::int64_t first_significant = -1;
  // pos counts digits and skips the point, so it can be set against int_digits: in 0.001 the first
  // significant digit is at 3.
  for (std::size_t k = 0, pos = 0; k < mantissa_end; ++k) {
    if (body[k] == '.') continue;
    if (body[k] != '0') {
      first_significant = static_cast<std::int64_t>(pos);
      break;
    }
    ++pos;
  }
  // A mantissa of zeros is zero whatever its exponent.
  if (first_significant < 0) return negative ? -0.0 : 0.0;
  // 1e400 gives 1 - 1 - 0 + 400 = 400, an overflow; 0.001e-400 gives 1 - 1 - 3 - 400 = -403, an
  // underflow. The sign is enough to decide, since a value out of range lies far from 1.
  const std::int64_t magnitude =
      static_cast<std::int64_t>(int_digits) - 1 - first_significant + exponent;
  const double result = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

void append_float_text(std::string& out, double x) {
  if (append_special(out, x)) return;
  // Unlike x < 0, signbit also sees the minus of -0.0, so it must be asked before the zero case
  // returns.
  if (std::signbit(x)) out.push_back('-');
  if (x == 0.0) {
    out.push_back('0');
    return;
  }
  append_positional(out, shortest_digits(std::fabs(x)));
}

std::string float_text(double x) {
  std::string out;
  append_float_text(out, x);
  return out;
}

std::string fixed_decimal_text(double x, std::size_t decimals) {
  std::string out;
  if (append_special(out, x)) return out;
  const int precision = static_cast<int>(decimals);
  // This first call only measures. Its count leaves out the terminator, so the string gets one
  // more byte for the second call to write it in, dropped afterwards.
  const int length = std::snprintf(nullptr, 0, "%.*f", precision, x);
  out.assign(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", precision, x);
  out.pop_back();
  return out;
}

void append_float_debug_text(std::string& out, double x) {
  if (append_special(out, x)) return;
  if (std::signbit(x)) out.push_back('-');
  const double magnitude = std::fabs(x);
  if (magnitude == 0.0) {
    out.append("0.0");
    return;
  }
  const ShortestDigits d = shortest_digits(magnitude);
  if (magnitude < 1e-4 || magnitude >= 1e16) {
    out.push_back(d.digits[0]);
    if (d.count > 1) {
      out.push_back('.');
      out.append(d.digits.data() + 1, d.count - 1);
    }
    out.push_back('e');
    out.append(std::to_string(d.exponent));
    return;
  }
  // False means no point was written, as for 100, which becomes 100.0 here.
  if (!append_positional(out, d)) out.append(".0");
}

std::string float_debug_text(double x) {
  std::string out;
  append_float_debug_text(out, x);
  return out;
}

Value normalize_number_value(double x) {
  if (auto i = normalized_integer(x)) return Value::integer(*i);
  return Value::floating(x);
}

}  // namespace quarvid
