/*
 * Evaluates one VBA binary operator on two values. The entry point settles a Null operand first
 * for all operators but the joining one, then hands both values to the helper of the operator's
 * family: whole-number division, joining, logic, comparison or arithmetic. The joining helper is
 * thus the only one of these that must deal with Null itself. Where a helper converts its
 * operands, the left goes first, so when both are bad the left one's failure is reported.
 */
#include "vm/vba/operators.h"

#include <cmath>
#include <limits>

#include "types/checked_math.h"
#include "types/number_text.h"
#include "vm/vba/interruptible_text.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

bool is_comparison(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Le:
    case BinaryOp::Gt: case BinaryOp::Ge: return true;
    default: return false;
  }
}

// True only for a real Boolean of the given value. The number 0 does not count as False here, so
// Null And 0 stays Null.
bool is_boolean(const Value& v, bool which) { return v.is_boolean() && v.as_boolean() == which; }

// Expects at least one operand to be Null. And and Or still have an answer when the other side
// alone decides it: False And Null is False, True Or Null is True, but True And Null is Null.
Value null_operand_result(BinaryOp op, const Value& left, const Value& right) {
  switch (op) {
    case BinaryOp::And:
      return is_boolean(left, false) || is_boolean(right, false) ? Value::boolean(false) : Value::null();
    case BinaryOp::Or:
      return is_boolean(left, true) || is_boolean(right, true) ? Value::boolean(true) : Value::null();
    default: return Value::null();  // arithmetic, comparisons, Xor
  }
}

// An operand of + - * / ^: a text that is not a number is a type mismatch
// (not the conversion message); every other failure passes through.
Result<double> arithmetic_operand(const Value& v) {
  if (v.is_str() && !parse_decimal_float(v.as_str())) return fail("Type mismatch");
  return value_to_number(v);
}

Result<Value> arithmetic(BinaryOp op, const Value& left, const Value& right) {
  QV_ASSIGN_OR_RETURN(const double x, arithmetic_operand(left));
  QV_ASSIGN_OR_RETURN(const double y, arithmetic_operand(right));
  switch (op) {
    case BinaryOp::Add: return number_to_value(x + y);
    case BinaryOp::Sub: return number_to_value(x - y);
    case BinaryOp::Mul: return number_to_value(x * y);
    case BinaryOp::Div:
      if (y == 0.0) return fail("Division by zero");  // -0 too, also 0 / 0
      return number_to_value(x / y);
    default: return number_to_value(std::pow(x, y));
  }
}

Result<Value> whole_division(BinaryOp op, const Value& left, const Value& right) {
  QV_ASSIGN_OR_RETURN(const std::int64_t x, value_to_long_or_overflow(left));
  QV_ASSIGN_OR_RETURN(const std::int64_t y, value_to_long_or_overflow(right));
  if (y == 0) return fail("Division by zero");
  // The quotient would be 2^63, one more than 64 bits hold. C++ leaves both / and % undefined for
  // this pair, so Mod is refused too.
  if (x == std::numeric_limits<std::int64_t>::min() && y == -1) return fail("Integer division overflow");
  return Value::integer(op == BinaryOp::Mod ? x % y : x / y);
}

// Equality is settled without values_compare, so only the four orderings can fail with its error.
Result<Value> comparison(BinaryOp op, const Value& left, const Value& right) {
  if (op == BinaryOp::Eq) return Value::boolean(values_equal(left, right));
  if (op == BinaryOp::Ne) return Value::boolean(!values_equal(left, right));
  QV_ASSIGN_OR_RETURN(const std::weak_ordering order, values_compare(left, right));
  switch (op) {
    case BinaryOp::Lt: return Value::boolean(order < 0);
    case BinaryOp::Le: return Value::boolean(order <= 0);
    case BinaryOp::Gt: return Value::boolean(order > 0);
    default: return Value::boolean(order >= 0);
  }
}

Result<Value> concatenation(const Value& left, const Value& right) {
  if (left.is_null() && right.is_null()) return Value::null();
  // A single Null joins as the empty text.
  std::uint64_t left_length = 0, right_length = 0;
  if (!left.is_null()) {
    QV_ASSIGN_OR_RETURN(left_length, display_length(left));
  }
  if (!right.is_null()) {
    QV_ASSIGN_OR_RETURN(right_length, display_length(right));
  }
  // Both lengths are measured first, so the total is known before any text is made. The saturating
  // sum keeps two huge lengths from wrapping round to a small total.
  QV_ASSIGN_OR_RETURN(std::string text, build_text(saturating_add(left_length, right_length),
                                                   [&]() -> Result<std::string> {
    std::string out;
    out.reserve(static_cast<std::size_t>(left_length + right_length));
    if (!left.is_null()) QV_TRY(append_display(out, left));
    if (!right.is_null()) QV_TRY(append_display(out, right));
    return out;
  }));
  return Value::str(std::move(text));
}

// Two Booleans give a Boolean. Any other pair, also a Boolean beside a number, is converted and
// combined bit by bit: 6 And 3 is 2, 6 Or 3 is 7, 6 Xor 3 is 5.
Result<Value> logical(BinaryOp op, const Value& left, const Value& right) {
  if (left.is_boolean() && right.is_boolean()) {
    const bool x = left.as_boolean();
    const bool y = right.as_boolean();
    return Value::boolean(op == BinaryOp::And ? x && y : op == BinaryOp::Or ? x || y : x != y);
  }
  QV_ASSIGN_OR_RETURN(const std::int64_t x, value_to_long(left));
  QV_ASSIGN_OR_RETURN(const std::int64_t y, value_to_long(right));
  return Value::integer(op == BinaryOp::And ? x & y : op == BinaryOp::Or ? x | y : x ^ y);
}

}  // namespace

Result<Value> binary_op(BinaryOp op, Value left, Value right) {
  if ((left.is_null() || right.is_null()) && op != BinaryOp::Concat) {
    return null_operand_result(op, left, right);
  }
  switch (op) {
    case BinaryOp::Mod:
    case BinaryOp::IntDiv: return whole_division(op, left, right);
    case BinaryOp::Concat: return concatenation(left, right);
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: return logical(op, left, right);
    default: break;
  }
  if (is_comparison(op)) return comparison(op, left, right);
  return arithmetic(op, left, right);
}

}  // namespace quarvid::vba
