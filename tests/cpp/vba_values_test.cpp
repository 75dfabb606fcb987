// The VBA engine's conversions and comparisons of values, its error-number
// tables and its limit on built texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vba_expression_cases.h"
#include "vm/vba/error_numbers.h"
#include "vm/vba/values.h"
#include "special_doubles.h"

namespace quarvid::vba {
namespace {

using vba_cases::describe;

// The largest 64-bit integer, 2^63 - 1, has no exact double: the nearest one is 2^63. The tables
// therefore write the edge as the literal 9223372036854775808.0 and compare against the text of
// kMax.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Builds a VbaArray value, a different kind from the one Value::array makes. Both kinds appear in
// the tables below, since each has to be handled.
Value arr(std::vector<Value> items) { return Value::vba_array(VbaArray::from_vec(std::move(items))); }

// Folds success and failure into one text so that a single table column can hold either. The "! "
// prefix keeps an error message apart from a converted number.
template <typename T>
std::string outcome(const Result<T>& r) {
  if (!r) return "! " + r.error().message;
  return std::to_string(*r);
}

// Text and arrays are judged by whether they hold anything, not by what they hold: "0", "False"
// and an array of one Empty are all true. Numbers are false only at zero, so NaN is true. A date
// is true even at day 0, and a record even without fields.
TEST(VbaValues, Truthiness) {
  const struct {
    Value v;
    bool truthy;
  } cases[] = {
      {Value::integer(0), false},  {Value::integer(-3), true},        {Value::floating(0.0), false},
      {Value::floating(kNaN), true}, {Value::str(""), false},         {Value::str("False"), true},
      {Value::str("0"), true},     {Value::boolean(false), false},    {Value::date(0), true},
      {Value::error(ErrorKind::NA), false}, {Value::empty(), false},  {Value::null(), false},
      {Value::array({}), false},   {Value::array({Value::empty()}), true}, {arr({}), false},
      {arr({Value::integer(0)}), true}, {Value::record({}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(value_truthy(c.v), c.truthy) << describe(c.v);
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The two conversions agree inside
// the 64-bit range and on input that is no number; they part only beyond the range, where one
// clamps to the nearer end and the other fails. -2^63 is itself in range and passes both, while
// +2^63 is one too many.
TEST(VbaValues, WholeNumbersRoundHalfToEvenAndSaturateOrOverflow) {
  const struct {
    Value v;
    std::string saturating;   // value_to_long (And, Or, Xor, Not)
    std::string overflowing;  // value_to_long_or_overflow (CInt, CLng, Mod, \)
  } cases[] = {
      {Value::floating(2.5), "2", "2"},
      {Value::floating(3.5), "4", "4"},
      {Value::floating(-2.5), "-2", "-2"},
      {Value::str("2.5"), "2", "2"},
      {Value::boolean(true), "-1", "-1"},
      {Value::empty(), "0", "0"},
      {Value::floating(kNaN), "0", "0"},
      {Value::floating(1e30), std::to_string(kMax), "! Overflow"},
      {Value::floating(-1e30), std::to_string(kMin), "! Overflow"},
      {Value::floating(9223372036854775808.0), std::to_string(kMax), "! Overflow"},  // 2^63
      {Value::floating(-9223372036854775808.0), std::to_string(kMin), std::to_string(kMin)},
      {Value::floating(kInf), std::to_string(kMax), "! Overflow"},
      {Value::integer(kMax), std::to_string(kMax), std::to_string(kMax)},
      {Value::integer(9007199254740993), "9007199254740993", "9007199254740993"},  // not via a double
      {Value::str("x"), "! Cannot convert 'x' to number", "! Cannot convert 'x' to number"},
      {Value::null(), "! Invalid use of Null", "! Invalid use of Null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(value_to_long(c.v)), c.saturating) << describe(c.v);
    // Same input through the failing variant. Its message is "Overflow" only for range errors; "x"
    // and Null fail with the same messages as above.
    EXPECT_EQ(outcome(value_to_long_or_overflow(c.v)), c.overflowing) << describe(c.v);
  }
}

// An index must be a whole number of at least 1. Numeric text is accepted, and True is refused
// because it converts to -1. A finite value that is too large is clamped to 4294967295, the
// largest 32-bit unsigned number, but infinity is refused.
TEST(VbaValues, CellIndices) {
  const struct {
    Value v;
    // Names the axis in the "must be a positive integer" message. A value that fails to convert,
    // or that is an error, reports its own message without the label.
    const char* label;
    std::string expected;
  } cases[] = {
      {Value::str("3"), "row", "3"},
      {Value::floating(3.0), "col", "3"},
      {Value::integer(0), "row", "! Cell row must be a positive integer, got 0"},
      {Value::integer(-1), "row", "! Cell row must be a positive integer, got -1"},
      {Value::floating(2.5), "col", "! Cell col must be a positive integer, got 2.5"},
      {Value::floating(kNaN), "row", "! Cell row must be a positive integer, got NaN"},
      {Value::floating(kInf), "row", "! Cell row must be a positive integer, got inf"},
      {Value::boolean(true), "row", "! Cell row must be a positive integer, got -1"},
      {Value::floating(1e10), "row", "4294967295"},
      {Value::str("x"), "row", "! Cannot convert 'x' to number"},
      {Value::error(ErrorKind::Ref), "col", "! #REF!"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(value_to_index(c.v, c.label)), c.expected) << describe(c.v);
}

// Equality here can't be chained: an Integer can equal both a Float and a Date of the same number,
// yet Float 45000.0 differs from Date 45000. Empty equals the zero of each number kind, False, day
// 0 and the empty text. Null, errors, arrays and records don't even equal a value of their own
// kind with the same content.
TEST(VbaValues, Equality) {
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value::integer(5), Value::floating(5.0), true},
      {Value::floating(kNaN), Value::floating(kNaN), false},
      {Value::integer(45000), Value::date(45000), true},
      {Value::date(45000), Value::date(45000), true},
      {Value::floating(45000.0), Value::date(45000), false},  // a Float never equals a Date
      {Value::str("abc"), Value::str("ABC"), true},
      {Value::str("stra\u00dfe"), Value::str("STRASSE"), true},  // full upper-casing
      {Value::str("\u00e9"), Value::str("\u00c9"), true},
      {Value::integer(5), Value::str("5"), false},
      {Value::boolean(true), Value::integer(-1), false},
      {Value::boolean(false), Value::boolean(false), true},
      {Value::empty(), Value::empty(), true},
      {Value::empty(), Value::str(""), true},
      {Value::str("x"), Value::empty(), false},
      {Value::empty(), Value::integer(0), true},
      {Value::floating(-0.0), Value::empty(), true},
      {Value::empty(), Value::boolean(false), true},
      {Value::empty(), Value::date(0), true},
      {Value::empty(), Value::null(), false},
      {Value::empty(), Value::error(ErrorKind::NA), false},
      {Value::empty(), Value::array({}), false},
      {Value::error(ErrorKind::NA), Value::error(ErrorKind::NA), false},
      {Value::null(), Value::null(), false},
      {Value::array({}), Value::array({}), false},
      {Value::record({}), Value::record({}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_equal(c.a, c.b), c.equal) << describe(c.a) << " = " << describe(c.b);
    // The same pair with its sides swapped. A rule written for only one order of the two kinds
    // would pass the line above and fail here.
    EXPECT_EQ(values_equal(c.b, c.a), c.equal) << describe(c.b) << " = " << describe(c.a);
  }
}

// Traced through the input: True gives 1, "2" gives 2, "x" is skipped and Empty gives 0. The first
// array adds 4 and 0 (for False) but skips the array inside it; the second adds 0.5 and skips
// Null. The error and the record add nothing. True counts 1 here, although value_to_long makes it
// -1.
TEST(VbaValues, FlattenNumbersOpensOneLevel) {
  const std::vector<Value> values = {
      Value::boolean(true), Value::str("2"), Value::str("x"), Value::empty(),
      Value::array({Value::integer(4), Value::array({Value::integer(9)}), Value::boolean(false)}),
      arr({Value::floating(0.5), Value::null()}), Value::error(ErrorKind::NA), Value::record({})};
  EXPECT_EQ(flatten_numbers(values).value(), (std::vector<double>{1, 2, 0, 4, 0, 0.5}));
}

// A whole double within reach of the 64-bit range becomes an Integer; fractions, infinity, NaN and
// larger numbers stay Floats.
TEST(VbaValues, NumberRule) {
  EXPECT_EQ(describe(number_to_value(3.0)), "Int 3");
  // An Integer has no negative zero, so the sign is lost.
  EXPECT_EQ(describe(number_to_value(-0.0)), "Int 0");
  // 2^63 is one above the largest Integer, yet it is still taken as an Integer and clamped to 2^63
  // - 1. 1e19 lies further out and stays a Float.
  EXPECT_EQ(describe(number_to_value(9223372036854775808.0)), "Int 9223372036854775807");
  EXPECT_EQ(describe(number_to_value(-9223372036854775808.0)), "Int -9223372036854775808");
  EXPECT_EQ(describe(number_to_value(1e19)), "Float 1e19");
  EXPECT_EQ(describe(number_to_value(3.5)), "Float 3.5");
  EXPECT_EQ(describe(number_to_value(kInf)), "Float inf");
  EXPECT_EQ(describe(number_to_value(kNaN)), "Float NaN");
}

// The display names Null and puts brackets around a list, while the text form writes Null as
// nothing and leaves the brackets out. A Null inside a list still keeps its separators, hence "1,
// , a".
TEST(VbaValues, TextFormsDifferFromTheDisplay) {
  const Value list = Value::array({Value::integer(1), Value::null(), Value::str("a")});
  EXPECT_EQ(value_display_string(list).value(), "[1, Null, a]");
  EXPECT_EQ(value_to_text_checked(list).value(), "1, , a");
  EXPECT_EQ(value_display_string(Value::null()).value(), "Null");
  EXPECT_EQ(value_to_text_checked(Value::null()).value(), "");
  // Fields are displayed in order of their names, not in the order given: b is passed first but a
  // is shown first.
  EXPECT_EQ(value_display_string(Value::record({{"b", Value::integer(2)}, {"a", Value::str("x")}})).value(),
            "{a: x, b: 2}");
  EXPECT_EQ(value_to_text_checked(Value::record({})).value(), "[Record]");
  EXPECT_EQ(value_display_string(Value::date(45000)).value(), "2023-03-15");
}

// An array may hold one shared text many times over: its display would be
// far beyond the limit while the array itself is small. It is refused
// before anything is allocated.
TEST(VbaValues, TextsBeyondTheLimitAreRefused) {
  const Value big = Value::str(std::string(3'000'000, 'x'));
  const Value many = arr(std::vector<Value>(1000, big));  // 3 GB of display, one text in memory
  // Both text forms have to apply the limit, so each result is checked for the same message and
  // code.
  for (const auto& r : {value_display_string(many), value_to_text_checked(many)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Out of memory");
    EXPECT_EQ(r.error().code, ErrorCode::Memory);
  }
  // The limit is inclusive: exactly kMaxTextBytes passes and one byte more fails. The check takes
  // only a count, so no text of that size is built here.
  EXPECT_TRUE(check_text_bytes(kMaxTextBytes).has_value());
  EXPECT_EQ(check_text_bytes(kMaxTextBytes + 1).error().message, "Out of memory");
}

// Messages are looked up by their exact text, and whatever the table lacks, the empty message
// included, gives 1004. Number 6 belongs to "Integer division overflow", not to the bare
// "Overflow".
TEST(VbaErrorNumbers, MessagesToNumbers) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"Type mismatch", 13},
      {"Division by zero", 11},
      {"Invalid use of Null", 94},
      {"Subscript out of range", 9},
      {"Integer division overflow", 6},
      {"Invalid procedure call or argument", 5},
      {"Object variable or With block variable not set", 91},
      {"type mismatch", 1004},  // exact text only
      {"Overflow", 1004},       // the texts table is not the inverse
      {"", 1004},
      {"Undefined variable: 'x'", 1004},
  };
  for (const auto& [message, number] : cases) EXPECT_EQ(error_number_for_message(message), number) << message;
}

// Going from number to text and back need not return the same number: 6 gives "Overflow", which
// the other table maps to 1004. Numbers without a text of their own, zero and negative ones
// included, share one general text.
TEST(VbaErrorNumbers, NumbersToTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {5, "Invalid procedure call or argument"},
      {6, "Overflow"},
      {9, "Subscript out of range"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {91, "Object variable or With block variable not set"},
      {94, "Invalid use of Null"},
      {1000, "Application-defined or object-defined error"},
      {0, "Application-defined or object-defined error"},
      {-6, "Application-defined or object-defined error"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(vba_error_text(number), text) << number;
}

}  // namespace
}  // namespace quarvid::vba
