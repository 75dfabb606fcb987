/*
 * Turns cell and VBA values into display and debug text, compares them, and does the bounds
 * arithmetic of VBA arrays. Both text forms append to a string supplied by the caller and recurse
 * through the joining helpers for nested lists, so one buffer serves a whole tree of values; fmt
 * and debug_fmt merely start with an empty one. Subscripts become a position in a flat element
 * list through vba_array_flat_index, and VbaArray::flat_index then checks that position against
 * the real list before get reads it. Bad subscripts and sizes come back as failed Results with a
 * message.
 */
#include "types/value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "types/checked_math.h"
#include "types/merge_sort.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

struct ErrorKindInfo {
  std::string_view text;
  std::string_view name;
};

// Indexed by the numeric value of ErrorKind, and the reverse lookups cast a row number back to a
// kind, so the rows must stand in enum order. A swapped pair would compile and give both errors
// the wrong text.
constexpr std::array<ErrorKindInfo, kErrorKindCount> kErrorKinds{{
    {"#DIV/0!", "DivZero"},
    {"#N/A", "NA"},
    {"#VALUE!", "Value"},
    {"#REF!", "Ref"},
    {"#NAME?", "Name"},
    {"#NUM!", "Num"},
    {"#NULL!", "Null"},
    {"#GETTING_DATA", "GettingData"},
    {"#SPILL!", "Spill"},
    {"#CONNECT!", "Connect"},
    {"#BLOCKED!", "Blocked"},
    {"#UNKNOWN!", "Unknown"},
    {"#FIELD!", "Field"},
    {"#CALC!", "Calc"},
    {"#BUSY!", "Busy"},
}};
// Ties the table size to the last enumerator. It checks the count only, not the order or content
// of the rows; a kind added at the end needs its row, the new count and its own name here.
static_assert(static_cast<std::size_t>(ErrorKind::Busy) + 1 == kErrorKindCount);

constexpr std::string_view kSubscriptOutOfRange = "Subscript out of range";

// An Empty item adds no text but keeps its separator, so the number of items can still be read
// from the commas.
void append_joined_fmt(std::string& out, const std::vector<Value>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    items[i].append_fmt(out);
  }
  out.push_back(']');
}

// Writes no brackets, because the two callers put different text around the list.
void append_joined_debug(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    items[i].append_debug_fmt(out);
  }
}

void append_hex_escape(std::string& out, char32_t c) {
  char digits[8];
  std::size_t count = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    digits[count++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out.append("\\u{");
  while (count > 0) out.push_back(digits[--count]);
  out.push_back('}');
}

}  // namespace

// The index is unchecked, so `kind` must be one of the enumerators. The view points at a string
// literal and stays valid for the whole run.
std::string_view error_kind_text(ErrorKind kind) {
  return kErrorKinds[static_cast<std::size_t>(kind)].text;
}

std::string_view error_kind_name(ErrorKind kind) {
  return kErrorKinds[static_cast<std::size_t>(kind)].name;
}

// The whole text must match: a surrounding blank or a missing "!" gives nullopt.
std::optional<ErrorKind> error_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kErrorKinds.size(); ++i) {
    if (kErrorKinds[i].text == text) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

std::optional<ErrorKind> error_kind_from_text_any_case(std::string_view text) {
  for (std::size_t i = 0; i < kErrorKinds.size(); ++i) {
    if (ascii_iequals(kErrorKinds[i].text, text)) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

std::int64_t ArrayBound::len() const {
  // Wrapping arithmetic, done in unsigned to stay defined.
  const auto extent = static_cast<std::int64_t>(static_cast<std::uint64_t>(upper) -
                                                static_cast<std::uint64_t>(lower) + 1u);
  // Bounds 1 to 10 give 10, and 0 to -1 give 0. The full 64-bit range wraps to 0 and so counts as
  // empty.
  return extent > 0 ? extent : 0;
}

Result<VbaArray> VbaArray::create(const std::vector<ArrayBound>& bounds) {
  if (bounds.empty()) return fail("array must have at least one dimension");
  std::int64_t count = 1;
  for (const ArrayBound& bound : bounds) {
    const auto product = checked_mul(count, bound.len());
    // Checked after each dimension, before anything is allocated: 5000 by 3000 makes 15,000,000
    // and is refused. The order matters with an empty dimension, since a leading extent of 0 keeps
    // the product at 0, while one placed after those two comes too late.
    if (!product || *product > kMaxElements) return fail("Out of memory");
    count = *product;
  }
  VbaArray array;
  array.bounds = bounds;
  array.elements.resize(static_cast<std::size_t>(count));
  return array;
}

VbaArray VbaArray::from_vec(std::vector<Value> values) {
  VbaArray array;
  // The size must be read before `values` is moved from on the next line. An empty list gets the
  // bounds 0 to -1, whose extent is 0.
  array.bounds.push_back(ArrayBound{0, static_cast<std::int64_t>(values.size()) - 1});
  array.elements = std::move(values);
  return array;
}

Result<std::size_t> vba_array_flat_index(const std::vector<ArrayBound>& bounds,
                                         const std::vector<std::int64_t>& subscripts) {
  // An array without dimensions (a dynamic array not sized yet) has no
  // element at all, not one at the empty subscript list.
  if (bounds.empty() || subscripts.size() != bounds.size()) return fail(std::string(kSubscriptOutOfRange));
  // Each step multiplies the index so far by the extent of the next dimension and adds the offset
  // there. With bounds 0 to 1 and 1 to 3, subscripts (1, 2) give 1, then 1 * 3 + 1 = 4.
  std::uint64_t index = 0;
  for (std::size_t d = 0; d < bounds.size(); ++d) {
    const ArrayBound& bound = bounds[d];
    const std::int64_t s = subscripts[d];
    if (s < bound.lower || s > bound.upper) return fail(std::string(kSubscriptOutOfRange));
    // In bounds, so the extent is positive and the offset below it; arrays
    // made by create() keep the product within kMaxElements. Wrapping
    // unsigned arithmetic keeps hand-built bound lists defined.
    const auto offset = static_cast<std::uint64_t>(s) - static_cast<std::uint64_t>(bound.lower);
    index = index * static_cast<std::uint64_t>(bound.len()) + offset;
  }
  return static_cast<std::size_t>(index);
}

Result<std::size_t> VbaArray::flat_index(const std::vector<std::int64_t>& subscripts) const {
  QV_ASSIGN_OR_RETURN(auto index, vba_array_flat_index(bounds, subscripts));
  // An array whose element list disagrees with its bounds (built by hand)
  // must not be read or written out of range.
  if (index >= elements.size()) return fail(std::string(kSubscriptOutOfRange));
  return index;
}

Result<Value> VbaArray::get(const std::vector<std::int64_t>& subscripts) const {
  QV_ASSIGN_OR_RETURN(auto index, flat_index(subscripts));
  return elements[index];
}

Result<std::int64_t> VbaArray::lbound(std::uint32_t dimension) const {
  // Dimensions count from 1. Zero needs its own test, as it would pass the size test and then wrap
  // in `dimension - 1`.
  if (dimension == 0 || dimension > bounds.size()) return fail(std::string(kSubscriptOutOfRange));
  return bounds[dimension - 1].lower;
}

Result<std::int64_t> VbaArray::ubound(std::uint32_t dimension) const {
  if (dimension == 0 || dimension > bounds.size()) return fail(std::string(kSubscriptOutOfRange));
  return bounds[dimension - 1].upper;
}

bool VbaArray::operator==(const VbaArray& other) const {
  // Bounds count too: the same three elements under 0 to 2 and under 1 to 3 are unequal arrays.
  return bounds == other.bounds && elements == other.elements;
}

void append_debug_quote(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // Advances `pos` itself, which is why the loop header has no step. The `continue` statements
    // below go on to the next character, past the printable test.
    const char32_t c = utf8_next(text, pos);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    // Combining marks are escaped too: on their own they would merge into the
    // character before them (or the quote) and be hard to see.
    if (!is_printable(c) || is_grapheme_extend(c)) {
      append_hex_escape(out, c);
    } else {
      utf8_append(out, c);
    }
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  append_debug_quote(out, text);
  return out;
}

std::vector<std::string> record_entry_texts(const Record& record) {
  std::vector<std::string> out;
  out.reserve(record.size());
  for (const auto& [name, value] : record) {
    std::string entry = name;
    entry.append(": ");
    value.append_fmt(entry);
    out.push_back(std::move(entry));
  }
  return out;
}

void Value::append_fmt(std::string& out) const {
  switch (kind()) {
    case ValueKind::Integer: {
      // The longest 64-bit integer takes 20 characters with its sign, so the conversion always
      // fits and its error code needs no check.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, as_integer()).ptr;
      out.append(digits, end);
      return;
    }
    case ValueKind::Float: append_float_text(out, as_float()); return;
    case ValueKind::Str: out.append(as_str()); return;
    case ValueKind::Boolean: out.append(as_boolean() ? "True" : "False"); return;
    case ValueKind::Date: out.append(serial_to_date_text(as_date())); return;
    case ValueKind::Error: out.append(error_kind_text(as_error())); return;
    case ValueKind::Empty: return;
    case ValueKind::Null: out.append("Null"); return;
    case ValueKind::Array: append_joined_fmt(out, as_array()); return;
    // The dimensions do not show here: a 2 by 2 array reads as one flat list of four items.
    case ValueKind::VbaArray: append_joined_fmt(out, as_vba_array().elements); return;
    case ValueKind::Record: {
      // Map order goes by name alone and can differ from the order of whole entries. Names "a" and
      // "a1" are in that order in the map, but "a1: 2" sorts before "a: 1" because "1" is a lower
      // byte than ":".
      std::vector<std::string> entries = record_entry_texts(as_record());
      // Whole entry texts sort by bytes.
      merge_sort(entries, [](const std::string& a, const std::string& b) { return a < b; });
      out.push_back('{');
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out.append(", ");
        out.append(entries[i]);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Value::fmt() const {
  std::string out;
  append_fmt(out);
  return out;
}

void Value::append_debug_fmt(std::string& out) const {
  switch (kind()) {
    case ValueKind::Integer:
      out.append("Integer(").append(std::to_string(as_integer())).push_back(')');
      return;
    case ValueKind::Float:
      out.append("Float(");
      append_float_debug_text(out, as_float());
      out.push_back(')');
      return;
    case ValueKind::Str:
      out.append("Str(");
      append_debug_quote(out, as_str());
      out.push_back(')');
      return;
    case ValueKind::Boolean: out.append(as_boolean() ? "Boolean(true)" : "Boolean(false)"); return;
    case ValueKind::Date:
      // The raw serial, not the calendar date that the display text shows.
      out.append("Date(").append(std::to_string(as_date())).push_back(')');
      return;
    case ValueKind::Error:
      out.append("Error(").append(error_kind_name(as_error())).push_back(')');
      return;
    case ValueKind::Empty: out.append("Empty"); return;
    case ValueKind::Null: out.append("Null"); return;
    case ValueKind::Array:
      out.append("Array([");
      append_joined_debug(out, as_array());
      out.append("])");
      return;
    case ValueKind::VbaArray: {
      const VbaArray& array = as_vba_array();
      out.append("VbaArray(VbaArray { bounds: [");
      for (std::size_t i = 0; i < array.bounds.size(); ++i) {
        if (i) out.append(", ");
        out.append("ArrayBound { lower: ")
            .append(std::to_string(array.bounds[i].lower))
            .append(", upper: ")
            .append(std::to_string(array.bounds[i].upper))
            .append(" }");
      }
      out.append("], elements: [");
      append_joined_debug(out, array.elements);
      out.append("] })");
      return;
    }
    case ValueKind::Record: {
      out.append("Record({");
      bool first = true;
      // Fields stay in map order here, unlike in the display text, which sorts whole entries.
      for (const auto& [name, value] : as_record()) {
        if (!first) out.append(", ");
        first = false;
        append_debug_quote(out, name);
        out.append(": ");
        value.append_debug_fmt(out);
      }
      out.append("})");
      return;
    }
  }
}

std::string Value::debug_fmt() const {
  std::string out;
  append_debug_fmt(out);
  return out;
}

bool Value::operator==(const Value& other) const {
  // Must come first: the accessors below throw when `other` holds another variant. It also makes
  // Integer 1 and Float 1.0 unequal.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case ValueKind::Integer: return as_integer() == other.as_integer();
    // Plain double comparison, so 0.0 equals -0.0. A NaN inside an array or record makes that
    // container unequal even to its own copy.
    case ValueKind::Float: return as_float() == other.as_float();
    case ValueKind::Str: return as_str() == other.as_str();
    case ValueKind::Boolean: return as_boolean() == other.as_boolean();
    case ValueKind::Date: return as_date() == other.as_date();
    case ValueKind::Error: return as_error() == other.as_error();
    case ValueKind::Empty:
    case ValueKind::Null: return true;
    case ValueKind::Array: return as_array() == other.as_array();
    case ValueKind::VbaArray: return as_vba_array() == other.as_vba_array();
    case ValueKind::Record: return as_record() == other.as_record();
  }
  return false;
}

}  // namespace quarvid
