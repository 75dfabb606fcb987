// The WorksheetFunction subset of macros: its own rules for opening ranges,
// counting, rounding, matching and criteria, and its messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "types/number_text.h"
#include "vba_expression_cases.h"
#include "vm/vba/worksheet_functions.h"

namespace quarvid::vba {
namespace {

using vba_cases::expect_cases;

using vba_cases::describe;

// A range argument arrives as the flat Array of its cells (Empty for blanks).
Value range_of(std::vector<Value> cells) { return Value::array(std::move(cells)); }

std::string call(std::string_view name, std::vector<Value> args) {
  return vba_cases::outcome(call_worksheet_function(name, args));
}

TEST(VbaWorksheetFunctions, MessagesForMissingArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"abs", "Abs: no arg"},
      {"sqrt", "Sqrt: no arg"},
      {"log", "Log: no arg"},
      {"power", "Power requires 2 arguments"},
      {"round", "WorksheetFunction.Round requires arguments"},
      {"match", "Match: requires at least 2 arguments"},
      {"index", "Index: requires at least 2 arguments"},
      {"sumif", "WorksheetFunction.SumIf requires at least 2 arguments"},
      {"countif", "WorksheetFunction.CountIf requires 2 arguments"},
      {"max", "WorksheetFunction.Max: no values"},
      {"min", "WorksheetFunction.Min: no values"},
      {"average", "WorksheetFunction.Average: no values"},
  };
  for (const auto& [name, message] : cases) EXPECT_EQ(call(name, {}), std::string("! ") + message) << name;
  EXPECT_EQ(call("power", {Value::integer(2)}), "! Power requires 2 arguments");
  EXPECT_EQ(call("max", {Value::str("x")}), "! WorksheetFunction.Max: no values");
  EXPECT_EQ(call("sum", {}), "Int 0");
  EXPECT_EQ(call("vlookup", {}), "! WorksheetFunction.vlookup is not implemented");
}

TEST(VbaWorksheetFunctions, Aggregates) {
  const Value texts = range_of({Value::integer(1), Value::str("2"), Value::str("x")});
  const Value with_blank = range_of({Value::integer(1), Value::empty(), Value::str("x")});
  EXPECT_EQ(call("sum", {texts}), "Int 3");
  EXPECT_EQ(call("sum", {with_blank}), "Int 1");
  EXPECT_EQ(call("max", {range_of({Value::integer(-5), Value::empty()})}), "Int 0");  // the blank counts 0
  EXPECT_EQ(call("min", {range_of({Value::integer(5), Value::empty()})}), "Int 0");
  EXPECT_EQ(call("average", {range_of({Value::integer(2), Value::empty()})}), "Int 1");
  // Only one level is opened: arrays inside arrays are skipped.
  EXPECT_EQ(call("sum", {Value::array({Value::array({Value::integer(5)}), Value::array({Value::integer(6)})})}), "Int 0");
  EXPECT_EQ(call("sum", {Value::error(ErrorKind::NA), Value::integer(2)}), "Int 2");  // errors skipped
  expect_cases({
      {"WorksheetFunction.Sum(1, True)", "Int 2"},  // True counts 1 here
      {"WorksheetFunction.Sum(1, \"2\", Array(3, \"4\", \"x\"))", "Int 10"},
      {"WorksheetFunction.Sum(0.1, 0.2)", "Float 0.30000000000000004"},
      {"WorksheetFunction.Max(Array(3, \"nan\", 7, 1))", "Int 7"},  // NaN ignored
      {"WorksheetFunction.Min(Array(3, 1, 2), -4)", "Int -4"},
      {"WorksheetFunction.Average(1, 2)", "Float 1.5"},
  });
}

TEST(VbaWorksheetFunctions, Counting) {
  const Value mixed = range_of({Value::integer(1), Value::str("2"), Value::boolean(true), Value::empty(),
                                Value::str(""), Value::error(ErrorKind::NA), Value::null(), Value::floating(2.5),
                                Value::date(45000)});
  EXPECT_EQ(call("count", {mixed}), "Int 2");       // Integers and Floats only
  EXPECT_EQ(call("counta", {mixed}), "Int 8");      // all but the one Empty
  EXPECT_EQ(call("countblank", {mixed}), "Int 1");  // the empty text is not blank
  EXPECT_EQ(call("count", {Value::integer(1), Value::array({Value::integer(2), Value::array({Value::integer(3)})})}),
            "Int 2");
}

TEST(VbaWorksheetFunctions, ScalarFunctions) {
  expect_cases({
      {"WorksheetFunction.Abs(-3)", "Int 3"},
      {"WorksheetFunction.Abs(True)", "Int 1"},  // True is 1 here, not -1
      {"WorksheetFunction.Abs(\"x\")", "! Cannot convert 'x' to number"},
      {"WorksheetFunction.Sqrt(16)", "Float 4.0"},
      {"WorksheetFunction.Sqrt(-4)", "Float NaN"},
      {"WorksheetFunction.Log(100, 10)", "Float 2.0"},
      {"WorksheetFunction.Log(1)", "Float 0.0"},
      {"WorksheetFunction.Power(2, 10)", "Int 1024"},
      {"WorksheetFunction.Power(2, 0.5)", "Float 1.4142135623730951"},
      {"WorksheetFunction.Power(\"2\", True)", "Int 2"},
  });
  EXPECT_EQ(call("log", {Value::integer(100)}).substr(0, 11), "Float 4.605");  // natural logarithm
}

TEST(VbaWorksheetFunctions, RoundHalfAwayFromZeroWithNegativeDigits) {
  expect_cases({
      {"WorksheetFunction.Round(2.5)", "Int 3"},
      {"WorksheetFunction.Round(-2.5)", "Int -3"},
      {"WorksheetFunction.Round(1234, -2)", "Int 1200"},
      {"WorksheetFunction.Round(1.005, 2)", "Int 1"},  // 100.49999999999999 is below the tie
      {"WorksheetFunction.Round(2.345, 2)", "Float 2.35"},
      {"WorksheetFunction.Round(True, 0)", "Int 1"},
      // Extreme digit counts: never NaN.
      {"WorksheetFunction.Round(1.5, 400)", "Float 1.5"},
      {"WorksheetFunction.Round(123.456, -400)", "Int 0"},
      {"WorksheetFunction.Round(123.456, -1E+300)", "Int 0"},
  });
  // Already whole at the scale asked for: unchanged, not pushed past the double range.
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(call("round", {Value::floating(largest), Value::integer(-1)}), "Float " + float_debug_text(largest));
}

TEST(VbaWorksheetFunctions, MatchAndIndexAreExactAndFlat) {
  expect_cases({
      {"WorksheetFunction.Match(\"B\", Array(\"a\", \"b\"))", "Int 2"},
      {"WorksheetFunction.Match(3, Array(\"3\"))", "Error #N/A"},
      {"WorksheetFunction.Match(2, Array(1, 2.0, 2), 1)", "Int 2"},  // the match type is not read
      {"WorksheetFunction.Match(Empty, Array(1, 0))", "Int 2"},
      {"WorksheetFunction.Match(1, 1)", "Int 1"},
      {"WorksheetFunction.Index(Array(10, 20), 0)", "Int 10"},
      {"WorksheetFunction.Index(Array(10, 20), 2)", "Int 20"},
      {"WorksheetFunction.Index(Array(10, 20), 2.9)", "Int 20"},
      {"WorksheetFunction.Index(Array(10, 20), 3)", "Error #REF!"},
      {"WorksheetFunction.Index(Array(10, 20), -5)", "Int 10"},
      {"WorksheetFunction.Index(Array(10, 20), \"x\")", "! Cannot convert 'x' to number"},
      {"WorksheetFunction.Index(Array(10, 20, 30, 40), 2, 2)", "Int 20"},  // the column is not read
  });
}

TEST(VbaWorksheetFunctions, CriteriaOfCountIfAndSumIf) {
  const Value cells = range_of({Value::integer(1), Value::integer(2), Value::str("3"), Value::empty()});
  const struct {
    Value criterion;
    const char* count;
  } cases[] = {
      {Value::str(">1"), "Int 2"},      // 2 and "3"
      {Value::str("<1"), "Int 1"},      // the blank counts as 0
      {Value::str(">=2"), "Int 2"},
      {Value::str("<=1"), "Int 2"},
      {Value::str("<>2"), "Int 3"},
      {Value::str(" >1 "), "Int 2"},    // trimmed at both ends
      {Value::str(">= 5"), "Int 0"},    // the rest is not trimmed again: compared as text
      {Value::str("=1"), "Int 0"},      // no special "="
      {Value::str("3"), "Int 1"},       // text criterion: the text "3"
      {Value::integer(3), "Int 0"},     // a number never equals a text
      {Value::integer(1), "Int 1"},
      {Value::str(""), "Int 1"},        // matches the blank
      {Value::str("<>x"), "Int 4"},     // text inequality
      {Value::str(">a"), "Int 0"},      // no number after ">": the whole text
  };
  for (const auto& c : cases) EXPECT_EQ(call("countif", {cells, c.criterion}), c.count) << describe(c.criterion);

  const Value words = range_of({Value::str("abc"), Value::str("ABC"), Value::str(" abc"), Value::str("a*"),
                                Value::null(), Value::boolean(true)});
  EXPECT_EQ(call("countif", {words, Value::str("abc")}), "Int 2");
  EXPECT_EQ(call("countif", {words, Value::str("a*")}), "Int 1");  // no wildcards
  EXPECT_EQ(call("countif", {words, Value::str("")}), "Int 1");    // Null's text is empty
  EXPECT_EQ(call("countif", {words, Value::str("true")}), "Int 1");
  EXPECT_EQ(call("countif", {words, Value::str("<0")}), "Int 1");  // True is -1 in comparisons

  const Value a = range_of({Value::integer(1), Value::integer(2), Value::integer(3)});
  const Value b = range_of({Value::integer(10), Value::integer(20)});
  EXPECT_EQ(call("sumif", {a, Value::str(">0"), b}), "Int 30");  // the shorter list decides
  EXPECT_EQ(call("sumif", {a, Value::str(">1")}), "Int 5");
  EXPECT_EQ(call("sumif", {range_of({Value::str("x"), Value::str("x")}), Value::str("x"),
                           range_of({Value::boolean(true), Value::str("y")})}),
            "Int 1");  // True adds 1; a text that is no number is skipped
  EXPECT_EQ(call("sumif", {a, Value::str(">0"), range_of({Value::floating(0.5), Value::str("2"), Value::empty()})}),
            "Float 2.5");
}

}  // namespace
}  // namespace quarvid::vba
