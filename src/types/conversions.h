// The general conversions of values to text and number, and the two
// orderings of values: the VBA comparison and the sort order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "types/value.h"

namespace quarvid {

// The two sets of conversion rules. They differ only in Booleans and Null:
// - General, the rule of the display text and of VBA: Booleans read "True" /
//   "False" and True counts as -1; Null has no number ("Invalid use of Null").
// - Formula, the formula language's coercions: Booleans read "TRUE" / "FALSE"
//   (in every text a formula builds) and TRUE counts as 1; Null counts as 0;
//   a text that is no number fails "Cannot convert '{}' to a number".
enum class ValueDialect : std::uint8_t { General, Formula };

// Never fails: Integer and Float as displayed, Str itself, Boolean
// "True"/"False" (Formula: "TRUE"/"FALSE"), Date "YYYY-MM-DD", Error its
// text, Empty and Null "", Array and VbaArray their elements' texts joined by
// ", " (no brackets), Record "[Record]".
std::string value_to_text(const Value& v, ValueDialect dialect = ValueDialect::General);
void append_value_to_text(std::string& out, const Value& v, ValueDialect dialect = ValueDialect::General);
// The same text without copying a Str: a view of the value's own text, or of
// `buffer` holding the converted text.
std::string_view value_text_view(const Value& v, std::string& buffer,
                                 ValueDialect dialect = ValueDialect::General);

// The byte lengths of value_to_text(v) and of v.fmt(), found without building
// the text and saturating at the largest uint64: a caller can refuse a text
// too large to build before allocating it (an array may repeat one shared
// text millions of times). Both dialects give the same lengths.
std::uint64_t value_to_text_length(const Value& v);
std::uint64_t display_text_length(const Value& v);

// The number a value reads as, or none: Integer and Date (the serial) as
// doubles, Float itself, Str by the strict decimal grammar, Boolean true -1
// (Formula: 1) and false 0, Empty 0, Null none (Formula: 0); Error, arrays and
// Record none.
std::optional<double> value_number(const Value& v, ValueDialect dialect = ValueDialect::General);
// value_number, failing with no_number_message where it gives none.
Result<double> value_to_number(const Value& v, ValueDialect dialect = ValueDialect::General);
// Why a value has no number: a Str "Cannot convert '{}' to number" (Formula:
// "to a number"), Error its text, Null "Invalid use of Null", arrays "Cannot
// convert array to number", Record "Cannot convert record to number".
std::string no_number_message(const Value& v, ValueDialect dialect);

// The VBA comparison: when either side is not a Str and both convert to
// numbers, the numbers ("Cannot compare NaN values" when unordered);
// otherwise the upper-cased texts (a Str its text, anything else its debug
// text) byte by byte.
Result<std::weak_ordering> values_compare(const Value& a, const Value& b);

// The sort order of values: Empty first; numbers numerically (NaN equal to
// every number); texts by their full Unicode lower-case forms, byte by byte;
// every other pair by the lower-cased value_to_text of both sides (so the
// number 10 sorts before the text "9"). Not a strict weak order (NaN, mixed
// kinds): sort with merge_sort only.
std::weak_ordering value_ordering(const Value& a, const Value& b);
inline bool value_less(const Value& a, const Value& b) { return value_ordering(a, b) < 0; }

}  // namespace quarvid
