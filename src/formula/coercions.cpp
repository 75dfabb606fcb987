// The value coercions every worksheet function shares.
#include <cmath>
#include <string>

#include "formula/eval.h"
#include "types/conversions.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {
Value normalize_number(double x) { return normalize_number_value(x); }

Result<double> to_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return static_cast<double>(v.as_integer());
    case ValueKind::Float: return v.as_float();
    case ValueKind::Str: {
      if (auto d = parse_decimal_float(v.as_str())) return *d;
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

namespace {

void append_formula_text(std::string& out, const Value& v);

void append_joined(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_formula_text(out, items[i]);
  }
}

// The general text conversion, except that Booleans read "TRUE"/"FALSE" as
// in every text a formula builds.
void append_formula_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Boolean: out += v.as_boolean() ? "TRUE" : "FALSE"; return;
    case ValueKind::Array: append_joined(out, v.as_array()); return;
    case ValueKind::VbaArray: append_joined(out, v.as_vba_array().elements); return;
    default: append_value_to_text(out, v); return;
  }
}

}  // namespace

std::string to_text(const Value& v) {
  if (v.is_str()) return v.as_str();
  std::string out;
  append_formula_text(out, v);
  return out;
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
  QV_ASSIGN_OR_RETURN(auto x, to_number(a));
  QV_ASSIGN_OR_RETURN(auto y, to_number(b));
  if (std::isnan(x) || std::isnan(y)) return fail("Cannot compare NaN values");
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace quarvid
