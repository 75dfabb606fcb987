#include "types/shown_number.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

namespace quarvid {

namespace {

void strip_trailing_zeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

// Keeps the first `keep` digits, rounding half away from zero on the rest.
void round_keeping(ShownDecimal& d, std::int64_t keep) {
  if (d.is_zero() || keep >= static_cast<std::int64_t>(d.digits.size())) return;
  if (keep < 0) {
    d = ShownDecimal{};
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    std::size_t i = d.digits.size();
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    if (i == 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    } else {
      ++d.digits[i - 1];
    }
  }
  strip_trailing_zeros(d.digits);
  if (d.digits.empty()) d = ShownDecimal{};
}

// "1.23457E+11": six significant digits, the exponent with at least two.
std::string scientific_text(ShownDecimal d) {
  round_to_significant(d, 6);
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  const std::int64_t exponent = d.point - 1;
  out += exponent < 0 ? "E-" : "E+";
  const std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
  if (e.size() < 2) out += '0';
  return out + e;
}

std::string positional_text(const ShownDecimal& d) {
  std::string out;
  const std::int64_t whole = d.whole_digits();
  if (whole == 0) out += '0';
  for (std::int64_t place = whole - 1; place >= 0; --place) out += d.digit_at(place);
  const std::int64_t fraction = static_cast<std::int64_t>(d.digits.size()) - d.point;
  if (fraction > 0) {
    out += '.';
    for (std::int64_t place = -1; place >= -fraction; --place) out += d.digit_at(place);
  }
  return out;
}

__extension__ typedef unsigned __int128 WideWhole;

constexpr int kMostFives = 32;
// 5^0 ... 5^32: 5^32 is below 2^75, so a 53-bit significand times any of them
// stays below 2^128.
constexpr std::array<WideWhole, kMostFives + 1> kPowersOfFive = [] {
  std::array<WideWhole, kMostFives + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 5;
  return powers;
}();

constexpr std::uint64_t kFifteenDigitsLow = 100000000000000;    // 10^14
constexpr std::uint64_t kFifteenDigitsHigh = 1000000000000000;  // 10^15

// 10^0 ... 10^22, each held exactly (5^22 is below 2^53).
constexpr std::array<double, 23> kExactPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::optional<ShownDigits> shown_digits(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(std::fabs(x));
  const int biased = static_cast<int>(bits >> 52);
  // Zero and subnormals lie far below the reach; NaN and the infinities have
  // no digits.
  if (biased == 0 || biased == 0x7ff) return std::nullopt;
  // |x| = m / 2^k exactly.
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int k = 1075 - biased;
  // The decade E (10^E <= |x| < 10^(E+1)) from the binary exponent e
  // (2^e <= |x| < 2^(e+1)): floor(e * log10(2)), which the integer product
  // gives exactly for every exponent a double has, is E or one below it. It is
  // raised to the lowest decade within reach (which may be the right one);
  // the loop below settles E by the digits themselves.
  std::int32_t exponent = std::max(((biased - 1023) * 78913) >> 18, 14 - kMostFives);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // z = |x| * 10^n with n = 14 - E holds the 15 digits before its point
    // when E is right. As 10^n = 5^n * 2^n, z = m * 5^n / 2^(k - n) exactly:
    // a whole number over a power of two, so its whole part and the half
    // that decides the rounding are exact shifts and compares.
    const int n = 14 - exponent;
    if (n < 0 || n > kMostFives) return std::nullopt;
    const WideWhole scaled = WideWhole{m} * kPowersOfFive[static_cast<std::size_t>(n)];
    const int shift = k - n;
    // z >= m >= 2^52 > 10^15 (shift <= 0) or z < 1 (shift >= 128): E is off.
    if (shift <= 0) {
      ++exponent;
      continue;
    }
    if (shift >= 128) {
      --exponent;
      continue;
    }
    const WideWhole whole = scaled >> shift;
    if (whole >= kFifteenDigitsHigh) {
      ++exponent;
      continue;
    }
    if (whole < kFifteenDigitsLow) {
      --exponent;
      continue;
    }
    const WideWhole rest = scaled & ((WideWhole{1} << shift) - 1);
    const WideWhole half = WideWhole{1} << (shift - 1);
    auto digits = static_cast<std::uint64_t>(whole);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    // 999999999999999.5 and above carry into a sixteenth digit: the text
    // shows 1.00000000000000 one decade up.
    if (digits == kFifteenDigitsHigh) {
      digits = kFifteenDigitsLow;
      ++exponent;
    }
    return ShownDigits{digits, exponent};
  }
  return std::nullopt;
}

std::optional<double> exact_decimal_value(std::uint64_t significand, std::int64_t exponent) {
  constexpr std::uint64_t kExactWhole = std::uint64_t{1} << 53;
  if (significand >= kExactWhole || exponent < -22 || exponent > 22) return std::nullopt;
  // Both operands are exact, so the one rounding of the multiplication or
  // division (to nearest, a half to even) gives the double nearest to the
  // decimal, as a correctly rounding reader of the text does. The result lies
  // between 10^-22 and 2^53 * 10^22 (or is 0): no overflow, no subnormal.
  const double whole = static_cast<double>(significand);
  const std::size_t power = static_cast<std::size_t>(exponent < 0 ? -exponent : exponent);
  return exponent >= 0 ? whole * kExactPowersOfTen[power] : whole / kExactPowersOfTen[power];
}

ShownDecimal shown_decimal(double x) {
  x = std::fabs(x);
  if (x == 0 || !std::isfinite(x)) return {};
  // "d.dddddddddddddde±x": fifteen significant digits.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  ShownDecimal d;
  d.digits.reserve(15);
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') d.digits += text[i];
  strip_trailing_zeros(d.digits);
  // from_chars reads no "+": the exponent is "e+dd" or "e-dd".
  const bool negative = text[e + 1] == '-';
  int exponent = 0;
  std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
  d.point = (negative ? -exponent : exponent) + 1;
  return d;
}

double shown_value(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  if (const auto shown = shown_digits(x)) {
    if (const auto magnitude = exact_decimal_value(shown->digits, shown->exponent - 14))
      return std::signbit(x) ? -*magnitude : *magnitude;
  }
  // Beyond the exact arithmetic's reach: through the text.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  double shown = x;
  std::from_chars(buf, res.ptr, shown, std::chars_format::scientific);
  return shown;
}

void round_to_decimals(ShownDecimal& d, std::int64_t decimals) { round_keeping(d, d.point + decimals); }

void round_to_significant(ShownDecimal& d, std::int64_t significant) {
  round_keeping(d, significant < 1 ? 1 : significant);
}

std::string general_number_text(double x) {
  const ShownDecimal d = shown_decimal(x);
  std::string sign = x < 0 && !d.is_zero() ? "-" : "";
  if (d.is_zero()) return "0";
  const std::int64_t exponent = d.point - 1;
  if (exponent >= 11 || exponent <= -10) return sign + scientific_text(d);
  ShownDecimal r = d;
  if (exponent >= -4) {
    // Eleven characters: the whole digits, the point and the decimals.
    round_to_decimals(r, exponent >= 0 ? std::max<std::int64_t>(0, 9 - exponent) : 9);
    if (r.whole_digits() > 11) return sign + scientific_text(d);
    return sign + positional_text(r);
  }
  // Below 1E-4 "0.0000" leaves room for few digits: positional only when
  // nothing beyond the ninth decimal is lost.
  round_to_decimals(r, 12);
  if (static_cast<std::int64_t>(r.digits.size()) - r.point > 9) return sign + scientific_text(d);
  return sign + positional_text(r);
}

}  // namespace quarvid
