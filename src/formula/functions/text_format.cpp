// Worksheet function TEXT(value, format_text): the value shown under a
// number-format code, as a cell with that format shows it.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "formula/functions/families.h"
#include "formula/functions/number_format_code.h"
#include "formula/functions/number_format_render.h"
#include "formula/functions/scalar_args.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// The number a text stands for, read as applications read a number typed
// into a cell: blanks around it, an optional sign, a "$" before the digits,
// thousands separators between digits and a trailing "%" are allowed. The
// words "inf" and "nan" are text here.
std::optional<double> numeric_text(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double scale = 1;
  if (!text.empty() && text.back() == '%') {
    scale = 0.01;
    text.remove_suffix(1);
  }
  std::string body;
  body.reserve(text.size());
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    body += text.front();
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  if (text.empty() || !(is_ascii_digit(text.front()) || text.front() == '.')) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = text[i] == ',' && i > 0 && is_ascii_digit(text[i - 1]) && i + 1 < text.size() &&
                           is_ascii_digit(text[i + 1]);
    if (!separator) body += text[i];
  }
  const auto x = parse_decimal_float(body);
  if (!x) return std::nullopt;
  return *x * scale;
}

EvalResult ws_text(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("TEXT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(const Value value, eval_scalar(args[0], ctx));
  QV_ASSIGN_OR_RETURN(const std::string code, arg_text(args[1], ctx));
  QV_ASSIGN_OR_RETURN(const NumberFormat format, parse_number_format(code));
  // A logical value is shown as its name under every code.
  if (value.is_boolean()) return Value::str(value.as_boolean() ? "TRUE" : "FALSE");
  std::optional<double> x;
  if (value.is_str()) {
    x = numeric_text(value.as_str());
    if (!x) {
      QV_ASSIGN_OR_RETURN(auto shown, render_text(format, value.as_str()));
      return Value::str(std::move(shown));
    }
  } else {
    QV_ASSIGN_OR_RETURN(x, to_number(value));
  }
  if (!std::isfinite(*x)) return Value::error(ErrorKind::Num);
  QV_ASSIGN_OR_RETURN(auto shown, render_number(format, *x));
  return Value::str(std::move(shown));
}

}  // namespace

void register_text_format_functions(FunctionTable& table) { table.add("TEXT", ws_text); }

}  // namespace quarvid
