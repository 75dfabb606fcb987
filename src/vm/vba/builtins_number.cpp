// The numeric and conversion built-ins: Int, Fix, Sgn, Abs, Sqr, Round, Str,
// Val, IsNumeric, CInt, CLng, CDbl, CSng, CStr and CBool.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/checked_math.h"
#include "types/decimal_round.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/vba/builtin_support.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

// One number argument through value_to_number, mapped by `f`, by the number rule.
template <typename F>
Result<Value> mapped_number(BuiltinArgs args, const char* arity_message, F f) {
  QV_TRY(require_args(args, 1, arity_message));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  return number_to_value(f(x));
}

Result<Value> vba_int(BuiltinArgs args) {
  return mapped_number(args, "INT requires 1 argument", [](double x) { return std::floor(x); });
}
Result<Value> vba_fix(BuiltinArgs args) {
  return mapped_number(args, "Fix requires 1 argument", [](double x) { return std::trunc(x); });
}
Result<Value> vba_abs(BuiltinArgs args) {
  return mapped_number(args, "Abs requires 1 argument", [](double x) { return std::fabs(x); });
}

Result<Value> vba_sgn(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Sgn requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  return Value::integer(x > 0 ? 1 : x < 0 ? -1 : 0);  // NaN 0
}

Result<Value> vba_sqr(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Sqr requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  return Value::floating(std::sqrt(x));
}

// Half to even, and no negative digit counts (unlike the worksheet ROUND).
Result<Value> vba_round(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Round requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  std::int32_t digits = 0;
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(const double d, value_to_number(args[1]));
    digits = saturating_i32(d);
  }
  if (digits < 0) return fail("Invalid procedure call or argument");
  return number_to_value(round_to_digits(x, digits, RoundTies::ToEven));
}

// Str keeps a blank where a sign would go: Str(5) is " 5", Str(-5) "-5".
Result<Value> vba_str(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Str requires 1 argument"));
  const Value& v = args[0];
  QV_ASSIGN_OR_RETURN(std::string shown, value_display_string(v));
  if (v.is_number() && v.as_number() >= 0) {
    QV_TRY(check_text_bytes(shown.size() + 1));
    shown.insert(shown.begin(), ' ');
  }
  return Value::str(std::move(shown));
}

// The leading number of a text: blanks skipped, a sign, then digits with an
// optional fraction or "." and digits; no exponent, no blanks inside.
double leading_number(std::string_view text) {
  const std::string_view rest = trim_white_space_start(text);
  std::size_t end = 0;
  if (end < rest.size() && (rest[end] == '+' || rest[end] == '-')) ++end;
  const std::size_t digits_from = end;
  while (end < rest.size() && is_ascii_digit(rest[end])) ++end;
  bool any_digit = end > digits_from;
  if (end < rest.size() && rest[end] == '.' && (any_digit || (end + 1 < rest.size() && is_ascii_digit(rest[end + 1])))) {
    ++end;
    while (end < rest.size() && is_ascii_digit(rest[end])) ++end;
    any_digit = true;
  }
  if (!any_digit) return 0.0;
  return parse_decimal_float(rest.substr(0, end)).value_or(0.0);
}

Result<Value> vba_val(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Val requires 1 argument"));
  const Value& v = args[0];
  if (v.is_str()) return number_to_value(leading_number(v.as_str()));
  QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(v));
  return number_to_value(leading_number(shown));
}

Result<Value> vba_is_numeric(BuiltinArgs args) {
  if (args.empty()) return Value::boolean(false);
  const Value& v = args[0];
  if (v.is_number() || v.is_empty()) return Value::boolean(true);
  if (v.is_str()) return Value::boolean(parse_decimal_float(trim_white_space(v.as_str())).has_value());
  return Value::boolean(false);
}

// CInt and CLng alike: half to even into the 64-bit range, "Overflow"
// beyond it (no 16-bit range for CInt: every whole number is 64 bits wide).
Result<Value> vba_clng(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "CInt/CLng requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const std::int64_t n, value_to_long_or_overflow(args[0]));
  return Value::integer(n);
}

Result<Value> vba_cdbl(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "CDbl requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  return Value::floating(x);
}

Result<Value> vba_cstr(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "CStr requires 1 argument"));
  if (args[0].is_str()) return std::move(args[0]);
  QV_ASSIGN_OR_RETURN(std::string shown, value_display_string(args[0]));
  return Value::str(std::move(shown));
}

Result<Value> vba_cbool(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "CBool requires 1 argument"));
  const Value& v = args[0];
  if (v.is_boolean()) return v;
  if (v.is_str()) {
    const std::string_view word = trim_white_space(v.as_str());
    if (ascii_iequals(word, "true")) return Value::boolean(true);
    if (ascii_iequals(word, "false")) return Value::boolean(false);
  }
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  return Value::boolean(x != 0.0);  // NaN is true
}

}  // namespace

void add_number_builtins(BuiltinTable& table) {
  table.add("int", vba_int);
  table.add("fix", vba_fix);
  table.add("sgn", vba_sgn);
  table.add("abs", vba_abs);
  table.add("sqr", vba_sqr);
  table.add("round", vba_round);
  table.add("str", vba_str);
  table.add("val", vba_val);
  table.add("isnumeric", vba_is_numeric);
  table.add("cint", vba_clng);
  table.add("clng", vba_clng);
  table.add("cdbl", vba_cdbl);
  table.add("csng", vba_cdbl);
  table.add("cstr", vba_cstr);
  table.add("cbool", vba_cbool);
  table.add("format", vba_format);
}

}  // namespace quarvid::vba
