/*
 * Converts run-time values to texts, truths, integers, cell indexes and lists of numbers, and
 * decides when two values are equal. Conversions that can fail return a Result, while truth and
 * equality give an answer for every kind. Both text conversions share one builder that measures
 * first and appends second. Boolean is handled ahead of the general numeric path, and its number
 * depends on the use: True is -1 as a Long but 1 when counted among numbers.
 */
#include "vm/vba/values.h"

#include <cmath>

#include "types/checked_math.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/vba/interruptible_text.h"

namespace quarvid::vba {
namespace {

// Exactly 2^63, one more than the largest int64. That largest value has no double of its own and
// would round up to this one.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool texts_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) return ascii_iequals(a, b);
  return to_upper(a) == to_upper(b);
}

}  // namespace

Failure out_of_memory() { return Failure{ErrorCode::Memory, "Out of memory"}; }

// The limit is inclusive: a text of exactly kMaxTextBytes passes.
Status check_text_bytes(std::uint64_t bytes) {
  if (bytes > kMaxTextBytes) return std::unexpected(out_of_memory());
  return {};
}

Value number_to_value(double x) { return normalize_number_value(x); }

namespace {

// A text measured by `length` and built by `append`, both a slice or a few
// thousand elements at a time (interrupt points between them). A Str is
// copied as it is, whatever its size.
Result<std::string> interruptible_text(const Value& v, Result<std::uint64_t> (*length)(const Value&),
                                       Status (*append)(std::string&, const Value&)) {
  // Stays 0 for a Str, which is not measured; the reserve below takes its real size instead.
  std::uint64_t bytes = 0;
  if (!v.is_str()) {
    QV_ASSIGN_OR_RETURN(bytes, length(v));
  }
  return build_text(bytes, [&]() -> Result<std::string> {
    std::string out;
    out.reserve(static_cast<std::size_t>(v.is_str() ? v.as_str().size() : bytes));
    QV_TRY(append(out, v));
    return out;
  });
}

}  // namespace

Result<std::string> value_display_string(const Value& v) {
  return interruptible_text(v, display_length, append_display);
}

Result<std::string> value_to_text_checked(const Value& v) { return interruptible_text(v, text_length, append_text); }

// Only emptiness counts for a text, so "0" and "False" are both true. A Date is true whatever its
// serial.
bool value_truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return v.as_integer() != 0;
    case ValueKind::Float: return v.as_float() != 0.0;  // NaN is not 0
    case ValueKind::Str: return !v.as_str().empty();
    case ValueKind::Boolean: return v.as_boolean();
    case ValueKind::Date:
    case ValueKind::Record: return true;
    case ValueKind::Error:
    case ValueKind::Empty:
    case ValueKind::Null: return false;
    case ValueKind::Array: return !v.as_array().empty();
    case ValueKind::VbaArray: return !v.as_vba_array().elements.empty();
  }
  return false;
}

// Halves round to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
// A number out of range is saturated here, where value_to_long_or_overflow fails.
Result<std::int64_t> value_to_long(const Value& v) {
  if (v.is_boolean()) return v.as_boolean() ? -1 : 0;
  if (v.is_integer()) return v.as_integer();  // exact, also beyond 2^53
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  return saturating_i64(std::nearbyint(x));
}

Result<std::int64_t> value_to_long_or_overflow(const Value& v) {
  if (v.is_boolean()) return v.as_boolean() ? -1 : 0;
  if (v.is_integer()) return v.as_integer();
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  // Has to precede the range test, which NaN would fail and so be reported as an overflow.
  if (std::isnan(x)) return 0;
  const double whole = std::nearbyint(x);
  // -2^63 fits; 2^63 and everything beyond either end does not.
  if (!(whole >= -kTwoTo63 && whole < kTwoTo63)) return fail("Overflow");
  return static_cast<std::int64_t>(whole);
}

Result<std::uint32_t> value_to_index(const Value& v, std::string_view label) {
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  // Written as !(x >= 1.0) so that NaN is refused as well; 0 and 2.5 fail too, as nothing is
  // rounded here.
  if (!(x >= 1.0) || !std::isfinite(x) || x != std::trunc(x)) {
    return fail("Cell " + std::string(label) + " must be a positive integer, got " + float_text(x));
  }
  return saturating_u32(x);
}

// The order of the branches matters: Empty is settled first, as it equals 0, the empty text and
// another Empty. Kinds that no branch pairs up are unequal, so the text "1" does not equal the
// number 1.
bool values_equal(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::Empty || kb == ValueKind::Empty) {
    const Value& other = ka == ValueKind::Empty ? b : a;
    if (other.is_empty()) return true;
    if (other.is_str()) return other.as_str().empty();
    // Null, Error, arrays and records fail to convert and equal nothing.
    const auto x = value_number(other);
    return x && *x == 0.0;
  }
  if (a.is_number() && b.is_number()) {
    // Two Integers are compared exactly; as doubles, 9007199254740993 and 9007199254740992 would
    // come out equal.
    if (ka == ValueKind::Integer && kb == ValueKind::Integer) return a.as_integer() == b.as_integer();
    return a.as_number() == b.as_number();
  }
  const bool a_date = ka == ValueKind::Date;
  const bool b_date = kb == ValueKind::Date;
  if (a_date || b_date) {
    // Integer and Date compare by serial; a Float never equals a Date.
    const auto serial_of = [](const Value& v) -> std::optional<std::int64_t> {
      if (v.is_date()) return v.as_date();
      if (v.is_integer()) return v.as_integer();
      return std::nullopt;
    };
    const auto x = serial_of(a);
    const auto y = serial_of(b);
    return x && y && *x == *y;
  }
  if (ka == ValueKind::Str && kb == ValueKind::Str) {
    return texts_equal_ignoring_case(a.as_str(), b.as_str());
  }
  if (ka == ValueKind::Boolean && kb == ValueKind::Boolean) return a.as_boolean() == b.as_boolean();
  return false;
}

std::optional<double> counted_number(const Value& v) {
  if (v.is_boolean()) return v.as_boolean() ? 1.0 : 0.0;
  return value_number(v);
}

// Opens arrays one level deep and drops whatever has no number instead of counting it as 0, so the
// result can be shorter than the input: Null, 2 and an Array of True and 3 give 2, 1, 3.
Result<std::vector<double>> flatten_numbers(std::span<const Value> values) {
  std::vector<double> out;
  std::uint64_t seen = 0;
  const auto add = [&](const Value& v) -> Status {
    // The count runs on across all arguments, so many short arrays reach interrupt points just as
    // one long array does.
    QV_TRY(interrupt_every(seen++));
    if (const auto x = counted_number(v)) out.push_back(*x);
    return {};
  };
  for (const Value& v : values) {
    if (v.is_array()) {
      for (const Value& item : v.as_array()) QV_TRY(add(item));
    } else if (v.is_vba_array()) {
      for (const Value& item : v.as_vba_array().elements) QV_TRY(add(item));
    } else {
      QV_TRY(add(v));
    }
  }
  return out;
}

}  // namespace quarvid::vba
