// The value coercions every worksheet function shares.
#include <cmath>
#include <optional>
#include <string>

#include "formula/eval.h"
#include "formula/text_limit.h"
#include "types/conversions.h"
#include "types/number_text.h"
#include "types/typed_number.h"
#include "types/unicode.h"

namespace quarvid {
Value normalize_number(double x) { return normalize_number_value(x); }

std::unexpected<Failure> fail_cell(ErrorKind kind, std::string message) {
  if (message.empty()) message = std::string(error_kind_text(kind));
  Failure f{ErrorCode::CellError, std::move(message)};
  f.cell_error = static_cast<std::uint8_t>(kind);
  return std::unexpected<Failure>(std::move(f));
}

std::unexpected<Failure> fail_arity(std::string message) {
  return fail(ErrorCode::FormulaRefused, std::move(message));
}

std::unexpected<Failure> fail_too_large(std::string message) {
  return fail(ErrorCode::Memory, std::move(message));
}

std::unexpected<Failure> fail_with_error(const Value& error) { return fail_cell(error.as_error()); }

std::optional<Value> error_value_of(const Failure& failure) {
  switch (failure.code) {
    case ErrorCode::CellError: return Value::error(static_cast<ErrorKind>(failure.cell_error));
    case ErrorCode::Value: return Value::error(ErrorKind::Value);
    default: return std::nullopt;
  }
}

namespace {

// The serial of 9999-12-31, the last day a cell can show.
constexpr std::int64_t kLastDateSerial = 2958465;

// The error value a cell holds in place of `v`, or nothing when it can hold
// `v` itself.
std::optional<ErrorKind> unstorable(const Value& v) {
  if (v.is_float() && !std::isfinite(v.as_float())) return ErrorKind::Num;
  if (v.is_date() && v.as_date() > kLastDateSerial) return ErrorKind::Num;
  if (v.is_str() && !fits_formula_text(v.as_str())) return ErrorKind::Value;
  return std::nullopt;
}

}  // namespace

Value storable_result(Value v) {
  if (const auto error = unstorable(v)) return Value::error(*error);
  if (v.is_array()) {
    for (Value& item : v.as_array())
      if (const auto error = unstorable(item)) item = Value::error(*error);
  }
  return v;
}

namespace {

// One value of a formula cell's result: blank is 0, a whole Float is Integer.
void settle_cell_value(Value& v) {
  if (v.is_empty()) v = Value::integer(0);
  else if (v.is_float()) v = normalize_number(v.as_float());
}

}  // namespace

Value formula_cell_value(Value v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) settle_cell_value(item);
  } else {
    settle_cell_value(v);
  }
  return v;
}

// The formula language's coercions are the general conversions under their
// Formula rules (TRUE is 1 and reads "TRUE", Null is 0), except that a text
// is read as applications read a number typed into a cell (typed_number:
// " 10 ", "$1,000", "40%", "2024-01-15", "1:30"), and what is no number
// stands for an error value: an Error passes itself on, and anything else
// (a text that is no number, an array) is #VALUE!.
Result<double> to_number(const Value& v) {
  if (v.is_error()) return fail_cell(v.as_error());
  if (v.is_str()) {
    if (const auto x = typed_number(v.as_str())) return *x;
  } else if (const auto x = value_number(v, ValueDialect::Formula)) {
    return *x;
  }
  return fail_cell(ErrorKind::Value, no_number_message(v, ValueDialect::Formula));
}

std::string to_text(const Value& v) { return value_to_text(v, ValueDialect::Formula); }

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

Result<bool> condition_truth(const Value& v) {
  if (v.is_error()) return fail_with_error(v);
  if (v.is_str()) {
    if (ascii_iequals(v.as_str(), "TRUE")) return true;
    if (ascii_iequals(v.as_str(), "FALSE")) return false;
    return fail_cell(ErrorKind::Value, "a text is no truth value");
  }
  return is_truthy(v);
}

namespace {

// Rank of a kind in the operators' order: numbers, texts, Booleans.
int order_rank(const Value& v) {
  if (v.is_str()) return 1;
  if (v.is_boolean()) return 2;
  return 0;
}

// An empty side takes the other side's kind: 0, the empty text or FALSE.
Value empty_as(const Value& other) {
  if (other.is_str()) return Value::str("");
  if (other.is_boolean()) return Value::boolean(false);
  return Value::integer(0);
}

double order_number(const Value& v) {
  if (v.is_date()) return static_cast<double>(v.as_date());
  if (v.is_number()) return v.as_number();
  return 0.0;
}

}  // namespace

bool operator_equal(const Value& a, const Value& b) {
  if (a.is_empty() && !b.is_empty()) return lookup_equal(empty_as(b), b);
  if (b.is_empty() && !a.is_empty()) return lookup_equal(a, empty_as(a));
  return lookup_equal(a, b);
}

std::partial_ordering compare_values(const Value& a, const Value& b) {
  if (a.is_empty() && !b.is_empty()) return compare_values(empty_as(b), b);
  if (b.is_empty() && !a.is_empty()) return compare_values(a, empty_as(a));
  const int ra = order_rank(a), rb = order_rank(b);
  if (ra != rb) return ra <=> rb;
  if (ra == 1) {
    const int c = ascii_icompare(a.as_str(), b.as_str());
    return c <=> 0;
  }
  if (ra == 2) return static_cast<int>(a.as_boolean()) <=> static_cast<int>(b.as_boolean());
  return order_number(a) <=> order_number(b);
}

Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b) {
  QV_ASSIGN_OR_RETURN(auto x, to_number(a));
  QV_ASSIGN_OR_RETURN(auto y, to_number(b));
  if (std::isnan(x) || std::isnan(y)) return fail("Cannot compare NaN values");
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace quarvid
