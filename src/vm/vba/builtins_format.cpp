// Format(x [, format]): numbers with a fixed count of decimals and optional
// thousands grouping. Not an interpreter of format codes: only whether the
// format holds a "," and how many "#" and "0" follow its first "." count.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/vba/builtin_support.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

// Beyond this many decimals the format is refused (a text of that many
// digits is of no use and would only be large).
constexpr std::size_t kMaxDecimals = 65535;

struct NumberFormat {
  bool grouping = false;
  std::size_t decimals = 0;
};

NumberFormat read_format(std::string_view format) {
  NumberFormat f;
  f.grouping = format.find(',') != std::string_view::npos;
  const std::size_t dot = format.find('.');
  if (dot != std::string_view::npos) {
    for (const char c : format.substr(dot + 1)) {
      if (c == '#' || c == '0') ++f.decimals;
    }
  }
  return f;
}

// "1234567" -> "1,234,567" (digits only, no sign).
std::string grouped(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// A written number "-1234.5" with its whole-number digits grouped.
std::string group_whole_part(const std::string& number) {
  const std::size_t sign = !number.empty() && number[0] == '-' ? 1 : 0;
  std::size_t whole_end = number.find('.');
  if (whole_end == std::string::npos) whole_end = number.size();
  return number.substr(0, sign) + grouped(std::string_view(number).substr(sign, whole_end - sign)) +
         number.substr(whole_end);
}

std::string format_integer(std::int64_t n, const NumberFormat& f) {
  std::string out = n < 0 ? "-" : "";
  // The magnitude in unsigned arithmetic: the smallest Integer has no positive twin.
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  out += f.grouping ? grouped(digits) : digits;
  if (f.decimals > 0) {
    out.push_back('.');
    out.append(f.decimals, '0');
  }
  return out;
}

std::string format_float(double x, const NumberFormat& f) {
  if (!std::isfinite(x)) return float_text(x);  // NaN, inf, -inf
  if (!f.grouping) return fixed_decimal_text(x, f.decimals);
  if (f.decimals == 0) {
    // Truncated, not rounded, when grouping without decimals; "-0" keeps its sign.
    std::string whole = fixed_decimal_text(std::trunc(x), 0);
    if (x < 0 && whole[0] != '-') whole.insert(whole.begin(), '-');
    return group_whole_part(whole);
  }
  return group_whole_part(fixed_decimal_text(x, f.decimals));
}

}  // namespace

Result<Value> vba_format(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Format requires at least 1 argument"));
  const Value& x = args[0];
  TextArg format_arg;
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(format_arg, text_arg(args[1]));
  }
  const std::string_view format = format_arg.view();
  const bool general = format.empty() || ascii_iequals(format, "general") || ascii_iequals(format, "general number");
  if (general || !x.is_number()) {
    QV_ASSIGN_OR_RETURN(std::string text, value_to_text_checked(x));
    return Value::str(std::move(text));
  }
  const NumberFormat f = read_format(format);
  if (f.decimals > kMaxDecimals) return fail("Format: more than 65535 decimal places in format");
  return Value::str(x.is_integer() ? format_integer(x.as_integer(), f) : format_float(x.as_float(), f));
}

}  // namespace quarvid::vba
