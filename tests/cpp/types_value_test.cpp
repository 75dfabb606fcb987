/*
 * Pins down how a Value prints, compares, copies and moves, along with the error names and array
 * bounds it relies on. The text tests run tables of values through fmt(), the display form, and
 * debug_fmt(), which names the kind as well. The array tests push bounds and subscripts to the
 * limits of 64-bit arithmetic, where a careless extent would wrap. The move tests take values and
 * boxes away from their owners, then go on using what is left as an ordinary Empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "types/unicode.h"
#include "types/value.h"
#include "special_doubles.h"

namespace quarvid {
namespace {


// One table row, used by both the display and the debug test.
struct TextCase {
  Value value;
  std::string expected;
};

// The display form drops the kind: 3.0 prints as "3", and Empty as nothing, which leaves "[1, a,
// ]" with a blank last place. Floats print the shortest digits that read back to the same double
// and never switch to an exponent here, so 1e21 is written out in full. Containers print their
// elements in this same form, so a nested text has no quotes.
TEST(ValueText, Display) {
  const std::vector<TextCase> cases = {
      {Value::integer(-5), "-5"},
      {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::floating(3.0), "3"},
      {Value::floating(-0.0), "-0"},
      {Value::floating(1e-7), "0.0000001"},
      {Value::floating(1e21), "1000000000000000000000"},
      {Value::floating(0.1 + 0.2), "0.30000000000000004"},
      {Value::floating(1.0 / 3.0), "0.3333333333333333"},
      {Value::floating(kNaN), "NaN"},
      {Value::floating(-kInf), "-inf"},
      {Value::str("a\"b"), "a\"b"},
      {Value::boolean(true), "True"},
      {Value::boolean(false), "False"},
      {Value::date(45000), "2023-03-15"},
      {Value::error(ErrorKind::DivZero), "#DIV/0!"},
      {Value::empty(), ""},
      {Value::null(), "Null"},
      {Value::array({Value::integer(1), Value::str("a"), Value::empty()}), "[1, a, ]"},
      {Value::array({}), "[]"},
      {Value::array({Value::array({Value::integer(1)}), Value::record({{"k", Value::null()}})}),
       "[[1], {k: Null}]"},
      {Value::vba_array(VbaArray::from_vec({Value::floating(2.5), Value::boolean(true)})),
       "[2.5, True]"},
      {Value::record({{"b", Value::integer(2)}, {"a", Value::integer(1)}}), "{a: 1, b: 2}"},
      // Whole entry texts sort: the blank of "a b" sorts before the colon of "a".
      {Value::record({{"a", Value::integer(1)}, {"a b", Value::integer(2)}}), "{a b: 2, a: 1}"},
      {Value::record({}), "{}"},
  };
  // The debug form labels a failure because several kinds can share one display text.
  for (const auto& c : cases) EXPECT_EQ(c.value.fmt(), c.expected) << c.value.debug_fmt();
}

// The debug form keeps apart what the display form merges: a whole float keeps its ".0", and dates
// and both array kinds carry their names. Floats stay plain at 1e15 and 0.0001 but take an
// exponent at 1e16 and 0.00001.
TEST(ValueText, Debug) {
  // One dimension from 1 to 2 gives two elements, both Empty until set; the second stays so and
  // prints as Empty.
  auto vba = VbaArray::create({{1, 2}}).value();
  vba.elements[0] = Value::integer(7);
  const std::vector<TextCase> cases = {
      {Value::integer(5), "Integer(5)"},
      {Value::date(45000), "Date(45000)"},
      {Value::floating(1.0), "Float(1.0)"},
      {Value::floating(1e16), "Float(1e16)"},
      {Value::floating(0.00001), "Float(1e-5)"},
      {Value::floating(0.000015), "Float(1.5e-5)"},
      {Value::floating(0.0001), "Float(0.0001)"},
      {Value::floating(1e15), "Float(1000000000000000.0)"},
      {Value::floating(-1.25e300), "Float(-1.25e300)"},
      {Value::floating(-0.0), "Float(-0.0)"},
      {Value::floating(0.5), "Float(0.5)"},
      {Value::floating(kNaN), "Float(NaN)"},
      {Value::floating(kInf), "Float(inf)"},
      {Value::boolean(true), "Boolean(true)"},
      {Value::error(ErrorKind::NA), "Error(NA)"},
      {Value::empty(), "Empty"},
      {Value::null(), "Null"},
      {Value::str("ab\""), "Str(\"ab\\\"\")"},
      {Value::str("it's\\\n\r\t"), "Str(\"it's\\\\\\n\\r\\t\")"},
      {Value::str(std::string("a\0b\x01", 4)), "Str(\"a\\0b\\u{1}\")"},
      // Invisible characters escape; visible non-ASCII text stays.
      {Value::str("\u00e9\u200b\u00a0x\u2028"), "Str(\"\u00e9\\u{200b}\\u{a0}x\\u{2028}\")"},
      // Combining marks escape.
      {Value::str("\u0301a\u0301"), "Str(\"\\u{301}a\\u{301}\")"},
      {Value::str("\xff"), "Str(\"\ufffd\")"},
      {Value::array({Value::integer(1), Value::empty()}), "Array([Integer(1), Empty])"},
      {Value::vba_array(vba),
       "VbaArray(VbaArray { bounds: [ArrayBound { lower: 1, upper: 2 }], elements: "
       "[Integer(7), Empty] })"},
      {Value::record({{"x y", Value::str("v")}}), "Record({\"x y\": Str(\"v\")})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_fmt(), c.expected);
}

TEST(ValueText, ErrorKinds) {
  const std::pair<ErrorKind, const char*> kinds[] = {
      {ErrorKind::DivZero, "#DIV/0!"}, {ErrorKind::NA, "#N/A"},   {ErrorKind::Value, "#VALUE!"},
      {ErrorKind::Ref, "#REF!"},       {ErrorKind::Name, "#NAME?"}, {ErrorKind::Num, "#NUM!"},
      {ErrorKind::Null, "#NULL!"},
      // Newer applications' errors keep codes of their own after the seven.
      {ErrorKind::GettingData, "#GETTING_DATA"}, {ErrorKind::Spill, "#SPILL!"},
      {ErrorKind::Connect, "#CONNECT!"},         {ErrorKind::Blocked, "#BLOCKED!"},
      {ErrorKind::Unknown, "#UNKNOWN!"},         {ErrorKind::Field, "#FIELD!"},
      {ErrorKind::Calc, "#CALC!"},               {ErrorKind::Busy, "#BUSY!"},
  };
  // A kind added to the count stops the build here until the table has a row for it.
  static_assert(std::size(kinds) == kErrorKindCount);
  for (const auto& [kind, text] : kinds) {
    EXPECT_EQ(error_kind_text(kind), text);
    EXPECT_EQ(error_kind_from_text(text), kind);
    // Lower-casing turns "#N/A" into "#n/a", which this lookup accepts and the exact one refuses
    // below.
    EXPECT_EQ(error_kind_from_text_any_case(ascii_lower(text)), kind);
  }
  // The number itself is pinned, so putting a newer kind before Null would fail here.
  EXPECT_EQ(static_cast<int>(ErrorKind::Null), 6);
  // The exact lookup forgives nothing: not case, not a blank on either side, not a missing "!".
  for (const char* text : {"#n/a", " #N/A", "#N/A ", "", "#DIV/0", "#SPILL", "#FOO!"}) {
    EXPECT_FALSE(error_kind_from_text(text).has_value()) << text;
  }
  // Ignoring case does not extend to blanks, a missing "!" or a hyphen in place of the underscore.
  for (const char* text : {" #N/A", "", "#SPILL", "#FOO!", "#GETTING-DATA"}) {
    EXPECT_FALSE(error_kind_from_text_any_case(text).has_value()) << text;
  }
}

// Equality needs the same kind as well as the same content, so integer 1, float 1.0 and date 1 all
// differ. NaN is unequal even to itself, as with plain doubles, so a value holding one cannot be
// checked by comparing it with its copy.
TEST(ValueEquality, StructuralWithNaNUnequal) {
  EXPECT_EQ(Value::integer(1), Value::integer(1));
  EXPECT_NE(Value::integer(1), Value::floating(1.0));
  EXPECT_NE(Value::integer(1), Value::date(1));
  EXPECT_NE(Value::floating(kNaN), Value::floating(kNaN));
  EXPECT_EQ(Value::empty(), Value());
  EXPECT_NE(Value::empty(), Value::null());
  EXPECT_EQ(Value::array({Value::str("a")}), Value::array({Value::str("a")}));
  EXPECT_NE(Value::array({Value::str("a")}), Value::array({Value::str("A")}));
  EXPECT_EQ(Value::record({{"a", Value::integer(1)}}), Value::record({{"a", Value::integer(1)}}));
  // Copies are deep.
  Value original = Value::array({Value::str("x")});
  Value copy = original;
  // Writes through the copy's own box; if the box were shared, the original's element would read
  // "y" as well.
  copy.as_array()[0] = Value::str("y");
  EXPECT_EQ(original.as_array()[0].as_str(), "x");
}

TEST(VbaArrayLimits, CreateAndIndex) {
  // 10,000 by 1,000 is exactly ten million elements, the most that create() allows; one more row
  // makes 10,001,000 and is refused.
  auto big = VbaArray::create({{1, 10000}, {1, 1000}});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->elements.size(), 10'000'000u);
  EXPECT_EQ(VbaArray::create({{1, 10001}, {1, 1000}}).error().message, "Out of memory");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Each extent is the largest 64-bit integer, so their product overflows. The limit has to be
  // tested without first computing a wrapped total that might look small.
  EXPECT_EQ(VbaArray::create({{0, kMax - 1}, {0, kMax - 1}}).error().message, "Out of memory");
  EXPECT_EQ(VbaArray::create({}).error().message, "array must have at least one dimension");
  // An upper bound one below the lower gives 4 - 5 + 1 = 0 elements, which is a valid empty array.
  auto empty = VbaArray::create({{5, 4}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->elements.empty());
  // An extent that wraps is empty, not huge.
  EXPECT_EQ((ArrayBound{kMin, kMax}).len(), 0);
  // The extent is upper - lower + 1: 1 for a single subscript, and the largest integer itself for
  // 0 to kMax - 1. One further and the sum no longer fits.
  EXPECT_EQ((ArrayBound{kMax, kMax}).len(), 1);
  EXPECT_EQ((ArrayBound{0, kMax - 1}).len(), kMax);
  EXPECT_EQ((ArrayBound{0, kMax}).len(), 0);  // wraps to negative

  auto grid = VbaArray::create({{1, 2}, {0, 2}}).value();
  // The last subscript runs fastest. With bounds 1 to 2 and 0 to 2, {2, 1} lies at (2 - 1) * 3 +
  // (1 - 0) = 4.
  EXPECT_EQ(grid.flat_index({2, 1}).value(), 4u);
  EXPECT_EQ(grid.flat_index({1, 0}).value(), 0u);
  // Covers a subscript above and below its bound in the first dimension, one above it in the
  // second, and lists that are too short or too long.
  for (const auto& bad : std::vector<std::vector<std::int64_t>>{{3, 0}, {0, 0}, {1, 3}, {1}, {1, 1, 1}}) {
    EXPECT_EQ(grid.flat_index(bad).error().message, "Subscript out of range");
    EXPECT_EQ(grid.get(bad).error().message, "Subscript out of range");
  }
  // Dimensions are numbered from 1, so 0 is as far out of range as 3 is for this two-dimensional
  // array.
  EXPECT_EQ(grid.lbound(2).value(), 0);
  EXPECT_EQ(grid.ubound(1).value(), 2);
  EXPECT_EQ(grid.lbound(0).error().message, "Subscript out of range");
  EXPECT_EQ(grid.ubound(3).error().message, "Subscript out of range");

  // Hand-built bounds that disagree with the elements never read out of range.
  VbaArray broken;
  // The subscript fits these bounds, but there are no elements, so checking the bounds alone would
  // let the read through.
  broken.bounds = {{0, kMax - 1}};
  EXPECT_EQ(broken.get({kMax - 1}).error().message, "Subscript out of range");
  EXPECT_EQ(broken.flat_index({kMax - 1}).error().message, "Subscript out of range");

  // An array without dimensions (a dynamic array not sized yet) has no
  // element, not one at the empty subscript list.
  const VbaArray dimensionless;
  for (const auto& subscripts : std::vector<std::vector<std::int64_t>>{{}, {0}, {0, 0}}) {
    EXPECT_EQ(dimensionless.flat_index(subscripts).error().message, "Subscript out of range");
    EXPECT_EQ(vba_array_flat_index(dimensionless.bounds, subscripts).error().message, "Subscript out of range");
  }
  EXPECT_EQ(dimensionless.ubound(1).error().message, "Subscript out of range");
}

// from_vec() numbers its elements from 0. An empty vector still gets one dimension, 0 to -1, whose
// length is -1 - 0 + 1 = 0, so asking for its bounds succeeds where a dimensionless array fails.
TEST(VbaArrayLimits, FromVecHasNoLimitAndEmptyBounds) {
  const VbaArray none = VbaArray::from_vec({});
  EXPECT_EQ(none.bounds.size(), 1u);
  EXPECT_EQ(none.bounds[0].len(), 0);
  EXPECT_EQ(none.ubound(1).value(), -1);
  EXPECT_EQ(none.lbound(1).value(), 0);
  const VbaArray two = VbaArray::from_vec({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(two.get({1}).value(), Value::integer(2));
}

TEST(ValueText, DebugQuote) {
  EXPECT_EQ(debug_quote("A1,B2"), "\"A1,B2\"");
  EXPECT_EQ(debug_quote(""), "\"\"");
  EXPECT_EQ(debug_quote("'$A$1'"), "\"'$A$1'\"");
}

// One value of every kind, the boxed ones non-empty.
std::vector<Value> one_of_each_kind() {
  // The float is not NaN because the move test compares each value with a copy of itself.
  return {Value::integer(7),
          Value::floating(2.5),
          Value::str("text"),
          Value::boolean(true),
          Value::date(45000),
          Value::error(ErrorKind::NA),
          Value::empty(),
          Value::null(),
          Value::array({Value::integer(1), Value::array({Value::str("nested")})}),
          Value::vba_array(VbaArray::from_vec({Value::str("a"), Value::integer(2)})),
          Value::record({{"k", Value::array({Value::integer(3)})}})};
}

// A value that was moved from (by construction or assignment) is Empty and
// behaves as one: copying, assigning, comparing and displaying it must not
// read through the box its payload left behind.
TEST(ValueMove, MovedFromIsEmptyForEveryKind) {
  // The first pass moves by construction, the second by assignment; both must leave the source in
  // the same state.
  for (const bool by_assignment : {false, true}) {
    for (Value original : one_of_each_kind()) {
      // The copy and the label are taken before the move, since afterwards the original shows only
      // Empty.
      const Value expected = original;
      const std::string label = expected.debug_fmt() + (by_assignment ? " (assigned)" : " (constructed)");
      Value taken;
      if (by_assignment) {
        taken = Value::array({Value::integer(9)});  // a box of its own to replace
        taken = std::move(original);
      } else {
        Value moved(std::move(original));
        // A copy, because moved ends with this block while taken is checked after it.
        taken = moved;
      }
      EXPECT_EQ(taken, expected) << label;
      EXPECT_TRUE(original.is_empty()) << label;
      EXPECT_EQ(original, Value::empty()) << label;
      EXPECT_EQ(original.fmt(), "") << label;
      EXPECT_EQ(original.debug_fmt(), "Empty") << label;

      const Value copy = original;  // copy construction
      EXPECT_TRUE(copy.is_empty()) << label;
      Value assigned = Value::record({{"x", Value::integer(1)}});
      // The record held before must be released, although the source has no payload to put in its
      // place.
      assigned = original;  // copy assignment over a boxed value
      EXPECT_TRUE(assigned.is_empty()) << label;
      Value into_moved = expected;
      original = into_moved;  // a moved-from value takes new contents
      EXPECT_EQ(original, expected) << label;

      // Moving a moved-from value, and moving a value onto itself, keep it valid.
      Value again = std::move(assigned);
      EXPECT_TRUE(again.is_empty() && assigned.is_empty()) << label;
      // Both names mean one object, so the next line is a self-move. An assignment that took the
      // payload and then emptied its source would leave Empty here.
      Value& self = into_moved;
      into_moved = std::move(self);
      EXPECT_EQ(into_moved, expected) << label;
    }
  }
}

// Values moved out of containers (as the interpreter moves its variables)
// leave Empty elements behind that copy like any other.
TEST(ValueMove, MovedFromElementsOfNestedValuesCopy) {
  // Moving an element out empties its place but does not remove it: outer still has two elements,
  // and they print as two empty texts around a comma.
  Value outer = Value::array({Value::array({Value::str("a")}), Value::record({{"k", Value::null()}})});
  Value first = std::move(outer.as_array()[0]);
  Value second = std::move(outer.as_array()[1]);
  const Value copy = outer;
  EXPECT_EQ(copy.fmt(), "[, ]");
  EXPECT_EQ(copy, Value::array({Value::empty(), Value::empty()}));
  EXPECT_EQ(first.fmt(), "[a]");
  EXPECT_EQ(second.fmt(), "{k: Null}");
}

// The same rule one level down, on Box itself. Making the copies is the check, as one that
// followed the missing slot would fail at that point. Assigning taken to box afterwards copies, so
// both hold {1, 2}.
TEST(ValueMove, BoxCopiesOfAMovedFromBoxAreEmpty) {
  Box<std::vector<int>> box(std::vector<int>{1, 2});
  Box<std::vector<int>> taken(std::move(box));
  const Box<std::vector<int>> copy(box);  // must not read the missing slot
  Box<std::vector<int>> assigned;
  assigned = box;
  box = taken;  // a moved-from box takes new contents
  EXPECT_EQ(*box, (std::vector<int>{1, 2}));
  EXPECT_EQ(*taken, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quarvid
