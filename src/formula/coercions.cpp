// The value coercions every worksheet function shares.
#include <cmath>
#include <string>

#include "formula/eval.h"
#include "types/conversions.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {
Value normalize_number(double x) { return normalize_number_value(x); }

// The formula language's coercions are the general conversions under their
// Formula rules (TRUE is 1 and reads "TRUE", Null is 0).
Result<double> to_number(const Value& v) { return value_to_number(v, ValueDialect::Formula); }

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

Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b) {
  QV_ASSIGN_OR_RETURN(auto x, to_number(a));
  QV_ASSIGN_OR_RETURN(auto y, to_number(b));
  if (std::isnan(x) || std::isnan(y)) return fail("Cannot compare NaN values");
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace quarvid
