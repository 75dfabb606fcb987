/*
 * Turns values into text and numbers, and orders pairs of values on top of those conversions. Text
 * comes from one recursive appender that walks into arrays and hands most scalars to the value's
 * own formatting. The length functions follow the same recursion with saturating sums, so a change
 * to the text form has to be made in both places. Numbers come from one function that returns
 * nothing on failure, and its failing variant adds the message afterwards. Both orderings convert
 * in the General dialect.
 */
#include "types/conversions.h"

#include <cmath>

#include "types/checked_math.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// Calls back into append_value_to_text, so nested arrays come out flat. An Empty element adds no
// text but keeps its separator: 1, Empty, 2 gives "1, , 2".
void append_joined_texts(std::string& out, const std::vector<Value>& items, ValueDialect dialect) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    append_value_to_text(out, items[i], dialect);
  }
}

std::weak_ordering from_strong(std::strong_ordering order) {
  return order < 0 ? std::weak_ordering::less
                   : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Byte-wise comparison of the full lower-case forms, without allocating when
// both texts are ASCII.
std::weak_ordering compare_lowered(std::string_view a, std::string_view b) {
  // The shortcut must order exactly as the general path below: bytes compare as unsigned, and when
  // one text is a prefix of the other the shorter comes first.
  if (is_ascii(a) && is_ascii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
      const auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
      if (ca != cb) return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return from_strong(a.size() <=> b.size());
  }
  return from_strong(to_lower(a).compare(to_lower(b)) <=> 0);
}

std::weak_ordering compare_doubles_nan_equal(double x, double y) {
  if (x < y) return std::weak_ordering::less;
  if (x > y) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;  // equal, or either is NaN
}

}  // namespace

void append_value_to_text(std::string& out, const Value& v, ValueDialect dialect) {
  switch (v.kind()) {
    case ValueKind::Empty:
    case ValueKind::Null: return;
    case ValueKind::Boolean:
      if (dialect == ValueDialect::Formula) {
        out.append(v.as_boolean() ? "TRUE" : "FALSE");
        return;
      }
      // A General Boolean leaves the switch here and is written by append_fmt, like the kinds
      // under default.
      break;
    case ValueKind::Array: append_joined_texts(out, v.as_array(), dialect); return;
    case ValueKind::VbaArray: append_joined_texts(out, v.as_vba_array().elements, dialect); return;
    case ValueKind::Record: out.append("[Record]"); return;
    default: break;
  }
  v.append_fmt(out);
}

std::string value_to_text(const Value& v, ValueDialect dialect) {
  if (v.is_str()) return v.as_str();
  std::string out;
  append_value_to_text(out, v, dialect);
  return out;
}

// The view is good only while both v and buffer stay alive and unchanged. For a Str the buffer is
// not touched, so it may still hold an earlier text.
std::string_view value_text_view(const Value& v, std::string& buffer, ValueDialect dialect) {
  if (v.is_str()) return v.as_str();
  buffer.clear();
  append_value_to_text(buffer, v, dialect);
  return buffer;
}

namespace {

// The separators of a list of n joined parts: ", " between each two.
std::uint64_t separators_length(std::size_t n) { return n > 1 ? 2 * static_cast<std::uint64_t>(n - 1) : 0; }

// Takes the measuring function as a parameter so that nested arrays recurse with the caller's own
// rule. Parts of 3, 0 and 5 bytes give 4 for two separators plus 8, so 12.
template <typename PartLength>
std::uint64_t joined_length(const std::vector<Value>& items, PartLength part_length) {
  std::uint64_t total = separators_length(items.size());
  for (const Value& item : items) total = saturating_add(total, part_length(item));
  return total;
}

}  // namespace

std::uint64_t value_to_text_length(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Str: return v.as_str().size();
    case ValueKind::Empty:
    case ValueKind::Null: return 0;
    case ValueKind::Array: return joined_length(v.as_array(), value_to_text_length);
    case ValueKind::VbaArray: return joined_length(v.as_vba_array().elements, value_to_text_length);
    case ValueKind::Record: return 8;  // "[Record]"
    // One dialect is enough for measuring, since "TRUE" and "True" differ only in case.
    default: return value_to_text(v).size();  // a short scalar text
  }
}

std::uint64_t display_text_length(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Str: return v.as_str().size();
    case ValueKind::Empty: return 0;
    case ValueKind::Array: return saturating_add<std::uint64_t>(joined_length(v.as_array(), display_text_length), 2);
    case ValueKind::VbaArray:
      return saturating_add<std::uint64_t>(joined_length(v.as_vba_array().elements, display_text_length), 2);
    case ValueKind::Record: {
      // "{name: value, ...}"
      std::uint64_t total = 2 + separators_length(v.as_record().size());
      for (const auto& [name, field] : v.as_record()) {
        // The 2 counts the ": " after the name. A record with the single field "ab" and a 3-byte
        // value totals 2 + 4 + 3 = 9.
        total = saturating_add<std::uint64_t>(total, name.size() + 2);
        total = saturating_add(total, display_text_length(field));
      }
      return total;
    }
    default: return v.fmt().size();  // a short scalar text
  }
}

std::optional<double> value_number(const Value& v, ValueDialect dialect) {
  switch (v.kind()) {
    case ValueKind::Integer: return static_cast<double>(v.as_integer());
    case ValueKind::Float: return v.as_float();
    case ValueKind::Date: return static_cast<double>(v.as_date());
    case ValueKind::Str: return parse_decimal_float(v.as_str());
    case ValueKind::Boolean:
      if (!v.as_boolean()) return 0.0;
      return dialect == ValueDialect::Formula ? 1.0 : -1.0;
    case ValueKind::Empty: return 0.0;
    case ValueKind::Null:
      if (dialect == ValueDialect::Formula) return 0.0;
      return std::nullopt;
    case ValueKind::Error:
    case ValueKind::Array:
    case ValueKind::VbaArray:
    case ValueKind::Record: return std::nullopt;
  }
  return std::nullopt;
}

Result<double> value_to_number(const Value& v, ValueDialect dialect) {
  if (const auto x = value_number(v, dialect)) return *x;
  return fail(no_number_message(v, dialect));
}

std::string no_number_message(const Value& v, ValueDialect dialect) {
  switch (v.kind()) {
    case ValueKind::Str:
      return "Cannot convert '" + v.as_str() + (dialect == ValueDialect::Formula ? "' to a number" : "' to number");
    case ValueKind::Error: return std::string(error_kind_text(v.as_error()));
    // value_to_number gets here only in the General dialect, because Formula reads Null as 0.
    case ValueKind::Null: return "Invalid use of Null";
    case ValueKind::Array:
    case ValueKind::VbaArray: return "Cannot convert array to number";
    case ValueKind::Record: return "Cannot convert record to number";
    default: return "Cannot convert value to number";
  }
}

// Two Str values skip the numeric attempt, so "10" comes before "9", while "10" against the number
// 9 compares as numbers and is greater. True reads as -1 here and so is less than 0.
Result<std::weak_ordering> values_compare(const Value& a, const Value& b) {
  if (!a.is_str() || !b.is_str()) {
    auto x = value_to_number(a);
    auto y = value_to_number(b);
    if (x && y) {
      if (std::isnan(*x) || std::isnan(*y)) return fail("Cannot compare NaN values");
      return compare_doubles_nan_equal(*x, *y);
    }
  }
  // Reached for two texts, or when a side has no number; the conversion failure is dropped and
  // does not reach the caller.
  const std::string ta = to_upper(a.is_str() ? a.as_str() : a.debug_fmt());
  const std::string tb = to_upper(b.is_str() ? b.as_str() : b.debug_fmt());
  return from_strong(ta.compare(tb) <=> 0);
}

std::weak_ordering value_ordering(const Value& a, const Value& b) {
  if (a.is_empty() || b.is_empty()) {
    if (a.is_empty() && b.is_empty()) return std::weak_ordering::equivalent;
    return a.is_empty() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (a.is_number() && b.is_number()) {
    // Integers are not passed through double, which can merge neighbouring values beyond 2^53.
    if (a.is_integer() && b.is_integer()) return from_strong(a.as_integer() <=> b.as_integer());
    // NaN ties with both 1 and 2 although 1 sorts below 2, so equivalence is not transitive here.
    return compare_doubles_nan_equal(a.as_number(), b.as_number());
  }
  if (a.is_str() && b.is_str()) return compare_lowered(a.as_str(), b.as_str());
  return compare_lowered(value_to_text(a), value_to_text(b));
}

}  // namespace quarvid
