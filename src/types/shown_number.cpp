#include "types/shown_number.h"

#include <charconv>
#include <cmath>
#include <algorithm>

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

}  // namespace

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
