// Worksheet functions: the small bodies N, IF, NA, LEFT and ROUNDDOWN.
#include <cmath>
#include <cstdint>
#include <string>

#include "formula/functions/families.h"
#include "types/decimal_round.h"
#include "formula/functions/scalar_args.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

EvalResult ws_n(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("N requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto v, eval_node(args[0], ctx));
  switch (v.kind()) {
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::Error: return v;
    case ValueKind::Date: return Value::integer(v.as_date());
    case ValueKind::Boolean: return Value::integer(v.as_boolean() ? 1 : 0);
    default: return Value::integer(0);
  }
}

EvalResult ws_na(FunctionArgs args, const EvalContext&) {
  if (!args.empty()) return fail_arity("NA takes no arguments");
  return Value::error(ErrorKind::NA);
}

// The branch IF takes (only it is evaluated); nothing when the condition is
// false and there is no third argument (FALSE).
Result<const FormulaExpr*> if_branch(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("IF requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto condition, arg_truthy(args[0], ctx));
  if (condition) return &args[1];
  if (args.size() == 3) return &args[2];
  return nullptr;
}


EvalResult ws_left(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("LEFT requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::uint64_t count = 1;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(auto n, arg_u64(args[1], ctx));
    count = n;
  }
  return Value::str(std::string(utf8_substr(text, 0, count)));
}

// As ROUND and ROUNDUP: the shown decimal number, cut toward zero.
EvalResult ws_rounddown(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("ROUNDDOWN requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto digits, eval_number(args[1], ctx));
  return normalize_number(round_shown_decimal(x, saturating_i32(digits), DecimalRounding::TowardZero));
}

}  // namespace

void register_dispatcher_bodies_functions(FunctionTable& table) {
  table.add("N", ws_n);
  table.add("NA", ws_na);
  table.add("IF", chosen_value<if_branch>);
  table.add_reference("IF", chosen_reference<if_branch>);
  table.add("LEFT", ws_left);
  table.add("ROUNDDOWN", ws_rounddown);
}

}  // namespace quarvid
