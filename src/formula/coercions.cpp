// The value coercions every worksheet function shares.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "formula/eval.h"

namespace quarvid {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The strict decimal grammar: an optional sign, then digits with at most one
// "." (at least one digit) and an optional exponent, or inf / infinity / nan.
std::optional<double> parse_strict_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++digits; }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++digits; }
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++exp_digits; }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    // Overflow or underflow: strtod saturates to inf or rounds to zero.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

// Shortest round-trip digits, always positional.
std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)XX
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') { out.push_back('-'); i = 1; }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // value = 0.d1d2d3... * 10^(exponent + 1)
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace

Value normalize_number(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x - std::trunc(x) == 0 && std::fabs(x) <= kTwo63) {
    if (x >= kTwo63) return Value::integer(std::numeric_limits<std::int64_t>::max());
    return Value::integer(static_cast<std::int64_t>(x));
  }
  return Value::floating(x);
}

Result<double> to_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return static_cast<double>(v.as_integer());
    case ValueKind::Float: return v.as_float();
    case ValueKind::Str: {
      if (auto d = parse_strict_decimal(v.as_str())) return *d;
      return fail("Cannot convert '" + v.as_str() + "' to a number");
    }
    case ValueKind::Boolean: return v.as_boolean() ? 1.0 : 0.0;
    case ValueKind::Date: return static_cast<double>(v.as_date());
    case ValueKind::Error: return fail(std::string(error_kind_text(v.as_error())));
    case ValueKind::Empty:
    case ValueKind::Null: return 0.0;
    case ValueKind::Array:
    case ValueKind::VbaArray: return fail("Cannot convert array to number");
    case ValueKind::Record: return fail("Cannot convert record to number");
  }
  return 0.0;
}

std::string to_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return std::to_string(v.as_integer());
    case ValueKind::Float: return float_text(v.as_float());
    case ValueKind::Str: return v.as_str();
    case ValueKind::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Date: return serial_to_date_text(v.as_date());
    case ValueKind::Error: return std::string(error_kind_text(v.as_error()));
    case ValueKind::Empty:
    case ValueKind::Null: return {};
    case ValueKind::Array:
    case ValueKind::VbaArray: {
      const auto& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
      std::string out;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += to_text(items[i]);
      }
      return out;
    }
    case ValueKind::Record: return "[Record]";
  }
  return {};
}

bool is_truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return v.as_integer() != 0;
    case ValueKind::Float: return v.as_float() != 0.0;
    case ValueKind::Str: return !v.as_str().empty();
    case ValueKind::Boolean: return v.as_boolean();
    case ValueKind::Date:
    case ValueKind::Record: return true;
    case ValueKind::Array: return !v.as_array().empty();
    case ValueKind::VbaArray: return !v.as_vba_array().elements.empty();
    case ValueKind::Error:
    case ValueKind::Empty:
    case ValueKind::Null: return false;
  }
  return false;
}

bool lookup_equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Integer:
      if (b.is_integer()) return a.as_integer() == b.as_integer();
      if (b.is_date()) return a.as_integer() == b.as_date();
      if (b.is_float()) return static_cast<double>(a.as_integer()) == b.as_float();
      return false;
    case ValueKind::Float:
      if (b.is_float()) return a.as_float() == b.as_float();
      if (b.is_integer()) return a.as_float() == static_cast<double>(b.as_integer());
      return false;
    case ValueKind::Str: return b.is_str() && ascii_iequals(a.as_str(), b.as_str());
    case ValueKind::Boolean: return b.is_boolean() && a.as_boolean() == b.as_boolean();
    case ValueKind::Date:
      if (b.is_integer()) return a.as_date() == b.as_integer();
      if (b.is_date()) return a.as_date() == b.as_date();
      return false;
    case ValueKind::Empty: return b.is_empty();
    case ValueKind::Error:
    case ValueKind::Null:
    case ValueKind::Array:
    case ValueKind::VbaArray:
    case ValueKind::Record: return false;
  }
  return false;
}

Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b) {
  auto x = to_number(a);
  if (!x) return fail(std::move(x.error()));
  auto y = to_number(b);
  if (!y) return fail(std::move(y.error()));
  if (std::isnan(*x) || std::isnan(*y)) return fail("Cannot compare NaN values");
  if (*x < *y) return std::strong_ordering::less;
  if (*x > *y) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace quarvid
