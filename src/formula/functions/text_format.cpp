// Worksheet function TEXT(value, format_text). Not an interpreter of number
// format codes: a format ending in "%" gives a percentage, one holding YY or
// DD (any case) a date, one with a "." a fixed-point number and any other the
// whole-number part.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/text_shared.h"
#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

constexpr std::size_t kMaxDecimals = 65535;

// The bytes between the first "." and the second (or the end); 0 without ".".
std::size_t decimal_count(std::string_view format) {
  const std::size_t dot = format.find('.');
  if (dot == std::string_view::npos) return 0;
  const std::size_t next = format.find('.', dot + 1);
  return (next == std::string_view::npos ? format.size() : next) - dot - 1;
}

std::string padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

std::string date_text(double x, std::string format) {
  const YearMonthDay date = serial_to_ymd(saturating_i64(x));
  const std::string year4 = padded(date.year, 4);
  const std::string year2 = padded(((date.year % 100) + 100) % 100, 2);
  const std::string month = padded(date.month, 2);
  const std::string day = padded(date.day, 2);
  replace_all(format, "YYYY", year4);
  replace_all(format, "yyyy", year4);
  replace_all(format, "YY", year2);
  replace_all(format, "yy", year2);
  replace_all(format, "MM", month);
  replace_all(format, "mm", month);
  replace_all(format, "DD", day);
  replace_all(format, "dd", day);
  return format;
}

EvalResult ws_text(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("TEXT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto format, arg_text(args[1], ctx));
  if (!format.empty() && format.back() == '%') {
    std::string_view body = format;
    while (!body.empty() && body.back() == '%') body.remove_suffix(1);
    const std::size_t decimals = decimal_count(body);
    if (decimals > kMaxDecimals) return fail("TEXT: more than 65535 decimal places in format");
    return Value::str(fixed_decimal_text(x * 100, decimals) + "%");
  }
  const std::string upper = to_upper(format);
  if (upper.find("YY") != std::string::npos || upper.find("DD") != std::string::npos) {
    return Value::str(date_text(x, std::move(format)));
  }
  if (format.find('.') == std::string::npos) return Value::str(std::to_string(saturating_i64(x)));
  const std::size_t decimals = decimal_count(format);
  if (decimals > kMaxDecimals) return fail("TEXT: more than 65535 decimal places in format");
  return Value::str(fixed_decimal_text(x, decimals));
}

}  // namespace

void register_text_format_functions(FunctionTable& table) { table.add("TEXT", ws_text); }

}  // namespace quarvid
