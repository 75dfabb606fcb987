// How the VBA engine reads values: as numbers, texts, truth values, whole
// numbers and cell indices, how it tests two values for equality and orders
// them, and the number rule for computed results. Every part of the engine
// converts and compares values only through these.
//
// Three of them are the foundation's own rules, shared with the workbook
// model and used here unchanged: value_to_number, value_to_text and
// values_compare (types/conversions.h). The rest are the dialect's.
#pragma once

#include <compare>
#include <new>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/conversions.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid::vba {

using quarvid::value_to_number;
using quarvid::value_to_text;
using quarvid::values_compare;

// The longest text the engine builds: 2^31 - 1 bytes. Every text an operator
// or a built-in assembles is measured against it before it is allocated.
inline constexpr std::uint64_t kMaxTextBytes = 2147483647;

// Fails with "Out of memory" (a Memory failure) when a text of `bytes` bytes
// would exceed kMaxTextBytes.
Status check_text_bytes(std::uint64_t bytes);
// The failure check_text_bytes gives, for allocations that fail on their own.
Failure out_of_memory();

// The text `build()` makes, `length` bytes long: refused before anything is
// allocated when that is beyond the limit, and an allocation that fails all
// the same is the "Out of memory" failure too, never the end of the process.
template <typename Build>
Result<std::string> build_text(std::uint64_t length, Build build) {
  QV_TRY(check_text_bytes(length));
  try {
    return build();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

// The number rule: an integral result of magnitude at most 2^63 becomes an
// Integer (2^63 saturating), anything else (a fraction, a larger magnitude,
// an infinity, NaN) a Float.
Value number_to_value(double x);

// The shared display text of the value (Value::fmt: Null "Null", arrays in
// brackets), refused with "Out of memory" beyond kMaxTextBytes.
Result<std::string> value_display_string(const Value& v);
// value_to_text (Null and Empty empty, arrays without brackets, a record
// "[Record]"), refused with "Out of memory" beyond kMaxTextBytes.
Result<std::string> value_to_text_checked(const Value& v);

// Integer and Float when not 0 (NaN counts), Str when not empty ("False" is
// true), Boolean itself, Date and Record always, arrays with an element;
// Error, Empty and Null never.
bool value_truthy(const Value& v);

// Boolean True -1 and False 0; an Integer itself (exactly, also beyond
// 2^53); anything else through value_to_number (its failure passes
// through), rounded half to even and saturated to 64 bits (NaN 0). The
// conversion of And, Or, Xor and Not.
Result<std::int64_t> value_to_long(const Value& v);
// As value_to_long, but a rounded number outside the 64-bit range (the
// infinities included) fails with "Overflow" instead of saturating. The
// conversion of CInt, CLng, Mod and \.
Result<std::int64_t> value_to_long_or_overflow(const Value& v);

// A 1-based row or column: value_to_number (failure passes through), then a
// whole number of at least 1, else "Cell {label} must be a positive integer,
// got {number}"; numbers above 4,294,967,295 saturate.
Result<std::uint32_t> value_to_index(const Value& v, std::string_view label);

// The dialect's =: a number never equals a text ("5" = 5 is False), texts
// compare without regard to case (full Unicode upper-casing), Integer equals
// Date by serial but Float never equals Date, Empty equals the empty text and
// anything whose number is 0; Errors, Null, arrays and records equal nothing.
bool values_equal(const Value& a, const Value& b);

// The number a value counts as in the aggregating functions: a Boolean 1 or
// 0 (not -1), anything else its value_to_number, or none where that fails.
std::optional<double> counted_number(const Value& v);

// The numbers of the aggregating functions: arrays are opened one level, each
// value counted_number; values that do not convert (non-numeric text,
// errors, Null, records, nested arrays) are skipped. Empty counts as 0.
// Fails only when the host stops the work (interrupt points along the way).
Result<std::vector<double>> flatten_numbers(std::span<const Value> values);

}  // namespace quarvid::vba
