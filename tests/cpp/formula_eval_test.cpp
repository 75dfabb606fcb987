/*
 * Evaluates formula text against a small in-memory sheet and compares what comes back, printed
 * with its kind, with an expected text. Most tests fill cells of the fixture's sheet and hand a
 * table of formulas to one helper, which parses, evaluates, prints and compares row by row. Tests
 * that need a context setting, an argument list or a coercion by itself call the evaluator's
 * functions directly. Names bound by LET live on a scope stack outside the evaluation context, so
 * the LET tests also check that the stack is empty afterwards. The last test checks the function
 * table, its registration rules and its lookups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula/name_scope.h"
#include "formula/parser.h"
#include "types/typed_number.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// Evaluates formula text against a sheet; a failure comes back as "ERR: msg".
struct Outcome {
  // Set whenever evaluation gives a value, and an error such as #DIV/0! is a value too. It is
  // empty when the text does not parse or the evaluator refuses the formula.
  std::optional<Value> value;
  // The bare message; describe() puts "ERR: " in front. A parse failure already carries "PARSE: ",
  // so an unclosed SUM prints as "ERR: PARSE: Expected ')' ...".
  std::string error;
};

// Parses first and evaluates the tree only if that succeeds. The two ways to fail stay apart by
// the "PARSE: " prefix, which the parser's message gets here and the evaluator's does not.
Outcome eval_text(const Sheet& sheet, const std::string& text) {
  auto tree = parse_formula(text);
  if (!tree) return {std::nullopt, "PARSE: " + tree.error().message};
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto r = eval_node(*tree, ctx);
  if (!r) return {std::nullopt, r.error().message};
  return {std::move(*r), {}};
}

// The kind and payload of a value, for one-line expectations.
std::string describe(const Outcome& o) {
  // Must come before the dereference below: reading an empty optional is undefined.
  if (!o.value) return "ERR: " + o.error;
  const Value& v = *o.value;
  // The kind is printed with the payload because values of different kinds can have the same text:
  // 12 as a number is "Int 12", while "=1&2" gives "Str 12". Floats, errors and arrays go through
  // to_text, so a change there also changes these expectations. A kind without a case prints
  // "other" and hides its payload.
  switch (v.kind()) {
    case ValueKind::Integer: return "Int " + std::to_string(v.as_integer());
    case ValueKind::Float: return "Float " + to_text(v);
    case ValueKind::Str: return "Str " + v.as_str();
    case ValueKind::Boolean: return v.as_boolean() ? "Bool TRUE" : "Bool FALSE";
    case ValueKind::Error: return "Error " + to_text(v);
    case ValueKind::Empty: return "Empty";
    case ValueKind::Array: return "Array " + to_text(v);
    default: return "other";
  }
}

// GoogleTest builds a new fixture for each test, so cells written in one test are not seen by
// another. Within a test they stay, and later tables read them.
class FormulaEval : public ::testing::Test {
 protected:
  // Starts with no cells. Many cases count on that: a cell the test has not written, such as A1 in
  // "=1/A1", reads as empty and so as 0 in arithmetic.
  Sheet sheet;
  std::string run(const std::string& text) { return describe(eval_text(sheet, text)); }
  // Uses EXPECT rather than ASSERT, so a failing row does not hide the rows after it, and the
  // formula is printed with the failure. The comparison is by content, since run() returns a
  // std::string.
  void expect_table(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [text, expected] : cases) EXPECT_EQ(run(text), expected) << text;
  }
};

// A whole result comes back as an integer even when its operands were fractions: 1.5+1.5 is Int 3,
// while 7/2 stays Float 3.5. An empty cell, FALSE and -0 as divisors all count as zero.
TEST_F(FormulaEval, ArithmeticNormalisesNumbers) {
  // The literal 9223372036854775808 is 2^63, one past the largest 64-bit integer, and reads as
  // that largest integer. Negating it therefore gives -9223372036854775807. Subtracting it from 0
  // works in doubles, where it rounds back to 2^63, so the result is the smallest integer, ending
  // in 808. The very long literal lies past the largest double and reads as infinity, not as an
  // error.
  expect_table({
      {"=1+2", "Int 3"},
      {"=7/2", "Float 3.5"},
      {"=6/2", "Int 3"},
      {"=1.5+1.5", "Int 3"},
      {"=0.1+0.2", "Float 0.30000000000000004"},
      {"=1/0", "Error #DIV/0!"},
      {"=0/0", "Error #DIV/0!"},
      {"=1/FALSE", "Error #DIV/0!"},
      {"=1/A1", "Error #DIV/0!"},
      {"=1/-0", "Error #DIV/0!"},
      {"=10000000000000000000", "Float 10000000000000000000"},
      {"=9223372036854775808", "Int 9223372036854775807"},
      {"=-9223372036854775808", "Int -9223372036854775807"},
      {"=0-9223372036854775808", "Int -9223372036854775808"},
      {"=2*3-4", "Int 2"},
      {"=99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999999999999999999999999999999999999999999999999",
       "Float inf"},
  });
}

// An error operand is passed on before text is converted: "=A2+B1" gives B1's #N/A although the
// "a" on its left is no number. In "=(A2+1)+B1" the left side has already become #VALUE!, so that
// error comes first. With errors on both sides the left one wins.
TEST_F(FormulaEval, ErrorsPropagateLeftFirstAndFailuresWin) {
  sheet.put_value(1, 1, Value::error(ErrorKind::Ref));
  sheet.put_value(1, 2, Value::error(ErrorKind::NA));
  sheet.put_value(2, 1, Value::str("a"));
  expect_table({
      {"=A1+B1", "Error #REF!"},
      {"=B1+A1", "Error #N/A"},
      {"=B1+1", "Error #N/A"},
      {"=B1&\"x\"", "Error #N/A"},
      {"=1=B1", "Error #N/A"},
      {"=B1<A2", "Error #N/A"},
      {"=A2+B1", "Error #N/A"},
      {"=(A2+1)+B1", "Error #VALUE!"},
      {"=B1+(A2+1)", "Error #N/A"},
  });
}

// A text in arithmetic reads as a number typed into a cell reads; what does
// not read so stays #VALUE!.
TEST_F(FormulaEval, TextReadsAsANumberTypedIntoACell) {
  // The first member is a std::string because one text is built at run time: "1" and 309 zeros,
  // which is 1e309. Times are fractions of a day: 1:30 PM is 13.5/24 = 0.5625, and 25:00 is 25/24,
  // past one day. "1e310%" is refused although a hundredth of it would fit a double, so the size
  // is judged before the percent sign applies.
  const std::pair<std::string, const char*> texts[] = {
      {"1e3", "Int 1000"}, {"-.5", "Float -0.5"}, {"5.", "Int 5"}, {"+7", "Int 7"},
      {"1E-2", "Float 0.01"}, {"1e-999", "Int 0"},
      // Past the largest double: no number, however it is written.
      {"1e999", "Error #VALUE!"}, {"-1e999", "Error #VALUE!"}, {"1.7976931348623159e308", "Error #VALUE!"},
      {"(1e999)", "Error #VALUE!"}, {"$1e400", "Error #VALUE!"}, {"1e310%", "Error #VALUE!"},
      {"1" + std::string(309, '0'), "Error #VALUE!"},
      // Blanks around, "$", thousands separators, "%", parentheses.
      {" 1", "Int 1"}, {" 10 ", "Int 10"}, {"1,000", "Int 1000"}, {"-$1,234.5", "Float -1234.5"},
      {"1%", "Float 0.01"}, {"40 %", "Float 0.4"}, {"(5)", "Int -5"}, {"($1,000)", "Int -1000"},
      // ISO dates and times, as their serial and fraction of a day.
      {"2024-01-15", "Int 45306"}, {"2024-1-5", "Int 45296"}, {"1:30", "Float 0.0625"},
      {"1:30 PM", "Float 0.5625"}, {"12:00 AM", "Int 0"}, {"25:00", "Float 1.0416666666666667"},
      {"1:30:15", "Float 0.06267361111111111"}, {"2024-01-15 13:30", "Float 45306.5625"},
      // Not numbers: words, misplaced separators and signs, other date forms.
      {"NaN", "Error #VALUE!"}, {"-Infinity", "Error #VALUE!"}, {"inf", "Error #VALUE!"},
      {"TRUE", "Error #VALUE!"}, {"", "Error #VALUE!"}, {" ", "Error #VALUE!"}, {".", "Error #VALUE!"},
      {"1e", "Error #VALUE!"}, {"0x10", "Error #VALUE!"}, {"nan(1)", "Error #VALUE!"},
      {"1.2.3", "Error #VALUE!"}, {"++1", "Error #VALUE!"}, {"1,00", "Error #VALUE!"},
      {",100", "Error #VALUE!"}, {"5-", "Error #VALUE!"}, {"$-5", "Error #VALUE!"},
      {"(-5)", "Error #VALUE!"}, {"(5%)", "Error #VALUE!"}, {"-(5)", "Error #VALUE!"},
      {"5%%", "Error #VALUE!"}, {"€5", "Error #VALUE!"}, {"1/15/2024", "Error #VALUE!"},
      {"2024-13-01", "Error #VALUE!"}, {"2023-02-29", "Error #VALUE!"}, {"1899-12-31", "Error #VALUE!"},
      {"1:75", "Error #VALUE!"}, {"13:00 PM", "Error #VALUE!"}, {"-1:30", "Error #VALUE!"},
      {"2024-01-1513:30", "Error #VALUE!"},
  };
  for (const auto& [text, expected] : texts) {
    // The same cell is overwritten for each text. The "+0" sends the text through arithmetic
    // conversion; "=A1" alone would give the text back. The sum is normalised too, which is why
    // "5." is expected as Int 5.
    sheet.put_value(1, 1, Value::str(text));
    EXPECT_EQ(run("=A1+0"), expected) << text;
  }
  // The largest double itself still reads, and so does a percentage of it.
  EXPECT_EQ(typed_number("1.7976931348623157e308"), std::numeric_limits<double>::max());
  // 1e308 is still below the largest double, so the division by 100 takes place and gives 1e306,
  // unlike "1e310%" in the table above.
  EXPECT_EQ(typed_number("1e308 %"), 1e306);
}

// "&" binds looser than "+" and tighter than "=": "=1&2+3&4" joins 1, 5 and 4 to "154", and
// "=1&2&3=\"123\"" compares the joined text. Large and small floats are written out in plain
// digits, without an exponent. An error anywhere in the chain becomes the result.
TEST_F(FormulaEval, ConcatUsesFormulaTextOfEachValue) {
  sheet.put_value(1, 3, Value::floating(2.5));
  sheet.put_value(1, 4, Value::floating(1e21));
  sheet.put_value(1, 5, Value::floating(1e-7));
  expect_table({
      {"=TRUE&1", "Str TRUE1"},
      {"=1&2", "Str 12"},
      {"=A1&B1", "Str "},
      {"=C1&\"|\"&D1&\"|\"&E1", "Str 2.5|1000000000000000000000|0.0000001"},
      {"=\"a\"&FALSE()", "Str aFALSE"},
      {"=1&2&3=\"123\"", "Bool TRUE"},
      {"=1&2+3&4", "Str 154"},
      {"=\"a\"&1/0&\"b\"", "Error #DIV/0!"},
      {"=(1/0)&\"a\"&\"b\"", "Error #DIV/0!"},
      {"=\"a\"&\"b\"&-\"c\"", "Error #VALUE!"},
  });
  // A long chain of "&" grows one text; it ends in #VALUE! as soon as the
  // text would pass the cell text limit, without building the rest.
  sheet.put_value(9, 9, Value::str(std::string(33, 'x')));
  // Two copies already make 60,000 characters; all 991 would make 29,730,000, which the evaluation
  // is meant not to build.
  sheet.put_value(9, 10, Value::str(std::string(30000, 'x')));
  std::string chain = "=I9";
  // One operand before the loop and 990 added in it make 991. With 33 characters each the text has
  // 32,703, which must still fit the limit.
  for (int i = 0; i < 990; ++i) chain += "&I9";
  auto big = eval_text(sheet, chain);
  ASSERT_TRUE(big.value && big.value->is_str());
  EXPECT_EQ(big.value->as_str().size(), 991u * 33u);
  std::string too_long = "=J9";
  for (int i = 0; i < 990; ++i) too_long += "&J9";
  auto refused = eval_text(sheet, too_long);
  // Passing the limit gives an error value inside the formula's result, not a failed evaluation,
  // so the optional is set. The ASSERTs stop the test before as_error() is asked of another kind.
  ASSERT_TRUE(refused.value);
  ASSERT_TRUE(refused.value->is_error());
  EXPECT_EQ(refused.value->as_error(), ErrorKind::Value);
}

// Rows 3 and 4 are filled and A1 and A2 left alone, since the cases on empty cells need them
// unwritten. Equality does not carry across number kinds: the integer 5 equals the date 5 and the
// float 5.0, yet that float does not equal that date. Letter case is ignored for "A" and "a" but
// not for "É" and "é".
TEST_F(FormulaEval, ComparisonsFollowFormulaEquality) {
  sheet.put_value(3, 1, Value::str("a"));
  sheet.put_value(3, 2, Value::str("b"));
  sheet.put_value(4, 1, Value::integer(5));
  sheet.put_value(4, 2, Value::date(5));
  sheet.put_value(4, 3, Value::floating(5.0));
  expect_table({
      {"=\"A\"=\"a\"", "Bool TRUE"},
      {"=\"é\"=\"É\"", "Bool FALSE"},
      {"=1=1.0", "Bool TRUE"},
      // An empty cell equals the other side's blank value: 0, "" or FALSE.
      {"=A1=0", "Bool TRUE"},
      {"=A1=\"\"", "Bool TRUE"},
      {"=\"\"=A1", "Bool TRUE"},
      {"=A1=FALSE", "Bool TRUE"},
      {"=A1<>0", "Bool FALSE"},
      {"=A1=1", "Bool FALSE"},
      {"=A1=\"x\"", "Bool FALSE"},
      {"=A1=TRUE", "Bool FALSE"},
      {"=A1=A2", "Bool TRUE"},
      {"=IF(A1=\"\",\"empty\",\"full\")", "Str empty"},
      {"=IF(A3=\"\",\"empty\",\"full\")", "Str full"},
      {"=\"1\"=1", "Bool FALSE"},
      {"=TRUE=1", "Bool FALSE"},
      {"=A4=B4", "Bool TRUE"},
      {"=C4=B4", "Bool FALSE"},
      {"=A4<>C4", "Bool FALSE"},
      {"=A3<B3", "Bool TRUE"},
      {"=TRUE>0", "Bool TRUE"},
      {"=A1<1", "Bool TRUE"},
      {"=2<=2", "Bool TRUE"},
      {"=2>=3", "Bool FALSE"},
      {"=\"nan\"<1", "Bool FALSE"},
  });
}

TEST_F(FormulaEval, UnaryMinus) {
  // The smallest 64-bit integer has no positive counterpart in that type, and the expected result
  // of negating it is the same number. A3 stays unwritten and negates to Int 0.
  sheet.put_value(1, 1, Value::integer(std::numeric_limits<std::int64_t>::min()));
  sheet.put_value(2, 1, Value::str("5"));
  sheet.put_value(4, 1, Value::error(ErrorKind::NA));
  sheet.put_value(5, 1, Value::floating(0.0));
  expect_table({
      {"=-A1", "Int -9223372036854775808"},
      {"=-A2", "Int -5"},
      {"=-TRUE", "Int -1"},
      {"=-A3", "Int 0"},
      {"=-A4", "Error #N/A"},
      {"=-2.5", "Float -2.5"},
  });
  // Negating a float zero keeps a float with its sign, where normalize_number would turn -0.0 into
  // an integer. The sign bit is tested because -0.0 compares equal to 0.0.
  auto neg_zero = eval_text(sheet, "=-A5");
  ASSERT_TRUE(neg_zero.value && neg_zero.value->is_float());
  EXPECT_TRUE(std::signbit(neg_zero.value->as_float()));
}

// Arithmetic and the number arguments of functions read every kind a cell
// holds alike, whether or not the context vouches that its trees name no
// sheet (as a recalculation's does), and a reference naming a sheet is
// refused where the context does not.
TEST_F(FormulaEval, ArithmeticReadsEveryKindOfCell) {
  sheet.put_value(1, 1, Value::boolean(true));
  sheet.put_value(2, 1, Value::date(45306));
  sheet.put_value(4, 1, Value::str("5"));
  sheet.put_value(5, 1, Value::error(ErrorKind::NA));
  // 2^53 + 1 is the first whole number a double cannot hold. "=A6+0" is expected to give
  // 9007199254740992, one less, which shows that addition works in doubles. The shift starts from
  // a 64-bit one because 53 places do not fit an int.
  sheet.put_value(6, 1, Value::integer((std::int64_t{1} << 53) + 1));
  sheet.put_value(7, 1, Value::floating(2.5));
  sheet.put_value(8, 1, Value::str("x"));
  sheet.put_value(9, 1, Value::null());
  // Large enough for finite operands to overflow: 2.5 times it is past the largest double, as is
  // -1e308 - 1e308, and both give #NUM! instead of an infinity.
  sheet.put_value(10, 1, Value::floating(1e308));
  // A3 is not written and reads as 0, like the null in A9. ROUND takes halves away from zero:
  // A9-A7 is -2.5 and becomes -3, and 2.5*1.07 = 2.675 becomes 2.68.
  const std::pair<const char*, const char*> cases[] = {
      {"=A1*2", "Int 2"},
      {"=A2+1", "Int 45307"},
      {"=A3*2+1", "Int 1"},
      {"=A4*2", "Int 10"},
      {"=A5*2", "Error #N/A"},
      {"=A8*2", "Error #VALUE!"},
      {"=A9+1", "Int 1"},
      {"=A6+0", "Int 9007199254740992"},
      {"=-A7*2", "Int -5"},
      {"=A7/(A3*2)", "Error #DIV/0!"},
      {"=A7*A10*10", "Error #NUM!"},
      {"=-A10-A10", "Error #NUM!"},
      {"=ROUND(A1*1.07,2)", "Float 1.07"},
      {"=ROUND(A2,0)", "Int 45306"},
      {"=ROUND(A3,0)", "Int 0"},
      {"=ROUND(A4*1.07,2)", "Float 5.35"},
      {"=ROUND(A5*1.07,2)", "Error #N/A"},
      {"=ROUND(A7*1.07,2)", "Float 2.68"},
      {"=ROUND(A8,2)", "Error #VALUE!"},
      {"=ROUND(A9-A7,0)", "Int -3"},
      {"=ROUND(1/A3,0)", "Error #DIV/0!"},
      {"=ROUND(-A1,0)", "Int -1"},
  };
  // The expected texts are the same for both settings, so a shortcut taken when the flag is set
  // must not change a result. No formula in this table may name a sheet, as the flag promises that
  // none does.
  for (const bool names_no_sheet : {false, true}) {
    for (const auto& [text, expected] : cases) {
      auto tree = parse_formula(text);
      ASSERT_TRUE(tree) << text;
      EvalContext ctx{sheet, nullptr, worksheet_functions()};
      ctx.names_no_sheet = names_no_sheet;
      auto r = eval_node(*tree, ctx);
      // Built by hand because run() gives no way to set the flag. Wrapping the result in an
      // Outcome lets describe() print it as it prints the other tests' results.
      EXPECT_EQ(describe(r ? Outcome{std::move(*r), {}} : Outcome{std::nullopt, r.error().message}), expected)
          << text << (names_no_sheet ? " (no sheet named)" : "");
    }
  }
  // These go through run(), which leaves the flag at its default. The refusal must come out of
  // nested arithmetic and ROUND as a failure, not as an error value.
  expect_table({
      {"=Sheet1!A7*2", "ERR: a reference naming a sheet is not supported"},
      {"=ROUND(Sheet1!A7*2,0)", "ERR: a reference naming a sheet is not supported"},
      {"=ROUND(-Sheet1!A7,0)", "ERR: a reference naming a sheet is not supported"},
  });
}

// An unknown function does not evaluate its arguments: "=FOO(1/0)" is #NAME? and not #DIV/0!, and
// an oversized range passes unnoticed. A reference naming a sheet is still refused there. A range
// of several cells where one value is wanted gives #VALUE!.
TEST_F(FormulaEval, ReferencesRangesAndSheets) {
  sheet.put_value(1, 1, Value::integer(1));
  sheet.put_value(2, 2, Value::integer(4));
  expect_table({
      {"=SUM(Sheet1!A1)", "ERR: a reference naming a sheet is not supported"},
      {"=FOO(Sheet1!A1)", "ERR: a reference naming a sheet is not supported"},
      {"=A1:B2", "Error #VALUE!"},
      {"=FOO", "Error #NAME?"},
      {"=FOO(1/0)", "Error #NAME?"},
      {"=FOO(A1:A2000000)", "Error #NAME?"},
      {"=FOO+1", "Error #NAME?"},
      {"=IFNA(1,2)", "Error #NAME?"},
  });
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto ordered = parse_formula("A1:B2");
  auto reversed = parse_formula("B2:A1");
  // A range spreads from its top left cell to its bottom right one however its corners are
  // written: A1 comes first and B2 last for "B2:A1" too. Empty cells keep their places, so the
  // size is 4 with two cells filled.
  auto a = eval_arg_values(*ordered, ctx);
  auto b = eval_arg_values(*reversed, ctx);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 4u);
  EXPECT_EQ(a->at(0).as_integer(), 1);
  EXPECT_TRUE(a->at(1).is_empty() && a->at(2).is_empty());
  EXPECT_EQ(a->at(3).as_integer(), 4);
  ASSERT_EQ(b->size(), 4u);
  EXPECT_EQ(b->at(3).as_integer(), 4);

  // Ten columns by 100,000 rows is exactly the limit and passes; one more row makes 1,000,010
  // cells and is refused.
  auto limit = eval_arg_values(*parse_formula("A1:J100000"), ctx);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->size(), 1'000'000u);
  // The whole sheet is 16,384 by 1,048,576 = 17,179,869,184 cells. That is more than 32 bits hold,
  // so the count has to be made in a wider type for this message to be right.
  const std::pair<const char*, const char*> too_large[] = {
      {"A1:J100001", "Range too large (1000010 cells); maximum is 1,000,000"},
      {"A1:A1048576", "Range too large (1048576 cells); maximum is 1,000,000"},
      {"A1:XFD1048576", "Range too large (17179869184 cells); maximum is 1,000,000"},
  };
  for (const auto& [text, message] : too_large) {
    auto r = eval_arg_values(*parse_formula(text), ctx);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
  }
}

// One cell holding an array counts as its three elements inside an argument list, hence SUM gives
// 6. As the result of "=A1" the array stays whole.
TEST_F(FormulaEval, ArrayValuesSpreadInArgumentLists) {
  sheet.put_value(1, 1, Value::array({Value::integer(1), Value::integer(2), Value::integer(3)}));
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto values = eval_arg_values(*parse_formula("A1"), ctx);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 3u);
  EXPECT_EQ(run("=SUM(A1)"), "Int 6");
  EXPECT_EQ(run("=MAX(A1,0)"), "Int 3");
  EXPECT_EQ(run("=A1"), "Array 1, 2, 3");
}

TEST(FormulaCoercions, ToTextIsTruthyAndNormalisation) {
  EXPECT_EQ(to_text(Value::boolean(true)), "TRUE");
  EXPECT_EQ(to_text(Value::floating(-0.0)), "-0");
  EXPECT_EQ(to_text(Value::floating(123456.789)), "123456.789");
  EXPECT_EQ(to_text(Value::floating(-1.5e-10)), "-0.00000000015");
  EXPECT_EQ(to_text(Value::floating(std::numeric_limits<double>::infinity())), "inf");
  EXPECT_EQ(to_text(Value::floating(-std::numeric_limits<double>::infinity())), "-inf");
  EXPECT_EQ(to_text(Value::integer(-42)), "-42");
  EXPECT_EQ(to_text(Value::error(ErrorKind::Num)), "#NUM!");
  EXPECT_EQ(to_text(Value::null()), "");
  EXPECT_EQ(to_text(Value::array({Value::integer(1), Value::boolean(false)})), "1, FALSE");
  EXPECT_EQ(to_text(Value::record({})), "[Record]");

  // Some results differ from what the printed text or number suggests: NaN, the text "FALSE" and
  // the date 0 are true, while an error and an empty array are false.
  EXPECT_TRUE(is_truthy(Value::floating(std::nan(""))));
  EXPECT_FALSE(is_truthy(Value::floating(-0.0)));
  EXPECT_TRUE(is_truthy(Value::str("FALSE")));
  EXPECT_TRUE(is_truthy(Value::date(0)));
  EXPECT_FALSE(is_truthy(Value::array({})));
  EXPECT_FALSE(is_truthy(Value::error(ErrorKind::NA)));
  EXPECT_FALSE(is_truthy(Value::null()));

  EXPECT_TRUE(normalize_number(-0.0).is_integer());
  // 2^63 as a double is one past the largest integer and is clamped to it; -2^63 fits exactly.
  // From there up, 1e19 stays a float, as do NaN and infinity.
  EXPECT_EQ(normalize_number(9223372036854775808.0).as_integer(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(normalize_number(-9223372036854775808.0).as_integer(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(normalize_number(1e19).is_float());
  EXPECT_TRUE(normalize_number(std::nan("")).is_float());
  EXPECT_TRUE(normalize_number(std::numeric_limits<double>::infinity()).is_float());

  // Stricter than the "=" operator: an empty cell equals "" in a formula but not here, and two
  // nulls do not match. A date matches an integer of the same number but not a float.
  EXPECT_FALSE(lookup_equal(Value::null(), Value::null()));
  EXPECT_FALSE(lookup_equal(Value::floating(std::nan("")), Value::floating(std::nan(""))));
  EXPECT_FALSE(lookup_equal(Value::empty(), Value::str("")));
  EXPECT_TRUE(lookup_equal(Value::date(3), Value::integer(3)));
  EXPECT_FALSE(lookup_equal(Value::date(3), Value::floating(3)));
  // Compared as numbers, 2 is less than 10; compared as texts, "2" would come after "10".
  auto ord = compare_numbers(Value::str("2"), Value::integer(10));
  ASSERT_TRUE(ord);
  EXPECT_EQ(*ord, std::strong_ordering::less);
  auto rec = to_number(Value::record({}));
  EXPECT_EQ(rec.error().message, "Cannot convert record to number");
  EXPECT_EQ(to_number(Value::array({})).error().message, "Cannot convert array to number");
  // An error value does not convert either, and its own text becomes the message.
  EXPECT_EQ(to_number(Value::error(ErrorKind::DivZero)).error().message, "#DIV/0!");
}

// In cells, booleans and texts are skipped but dates count: B1:B4 is 100+1+2 = 103 without the
// TRUE. Written as arguments they are converted: SUM("5",TRUE,2) is 5+1+2 = 8. MAX and MIN pass
// over a NaN when another number is present, and give #NUM! when it stands alone.
TEST_F(FormulaEval, SumMaxMin) {
  sheet.put_value(1, 1, Value::integer(1));
  sheet.put_value(2, 1, Value::floating(2.5));
  sheet.put_value(3, 1, Value::floating(3.5));
  sheet.put_value(1, 2, Value::boolean(true));
  sheet.put_value(2, 2, Value::date(100));
  sheet.put_value(3, 2, Value::integer(1));
  sheet.put_value(4, 2, Value::integer(2));
  sheet.put_value(1, 3, Value::integer(5));
  sheet.put_value(2, 3, Value::error(ErrorKind::DivZero));
  sheet.put_value(3, 3, Value::integer(7));
  sheet.put_value(1, 4, Value::str("5"));
  sheet.put_value(2, 4, Value::str("x"));
  sheet.put_value(1, 5, Value::floating(0.1));
  sheet.put_value(2, 5, Value::floating(0.2));
  sheet.put_value(1, 6, Value::floating(std::nan("")));
  sheet.put_value(2, 6, Value::integer(-3));
  // Some sums are repeated with an extra 0 or with reversed corners, because a lone range and a
  // list of arguments must agree. They differ in size: a lone range may pass 1,000,000 cells, as
  // A1:A1048576 does, while the same kind of range beside another argument is refused.
  expect_table({
      {"=SUM()", "Int 0"},
      {"=SUM(A1:A3)", "Int 7"},
      {"=SUM(E1:E2)", "Float 0.30000000000000004"},
      {"=SUM(B1:B4)", "Int 103"},
      {"=SUM(B1:B4,0)", "Int 103"},
      {"=SUM(C1:C3)", "Error #DIV/0!"},
      {"=MAX(C1:C3)", "Error #DIV/0!"},
      {"=SUM(A3:A1)", "Int 7"},
      {"=MAX(A3:A1)", "Float 3.5"},
      {"=SUM(A3:A1,0)", "Int 7"},
      {"=MAX(D1:D2)", "Int 0"},
      {"=MAX(D1)", "Int 0"},
      {"=MIN()", "Int 0"},
      {"=SUM(D1)", "Int 0"},
      {"=SUM(D1:D2)", "Int 0"},
      {"=SUM(\"5\",TRUE,2)", "Int 8"},
      {"=MIN(3, 2.5)", "Float 2.5"},
      {"=MAX(2.0, 1)", "Int 2"},
      {"=MAX(F1:F2)", "Int -3"},
      {"=MIN(F1,F2)", "Int -3"},
      {"=MAX(F1)", "Error #NUM!"},
      {"=SUM(1/0)", "Error #DIV/0!"},
      {"=SUM(A1:A1048576)", "Int 7"},
      {"=MAX(A1:XFD1048576)", "Error #DIV/0!"},
      {"=SUM(A1,A1:J100001)", "ERR: Range too large (1000010 cells); maximum is 1,000,000"},
      {"=SUM(1,2", "ERR: PARSE: Expected ')' after arguments of 'SUM'"},
  });
}

// A name spelled like a cell is refused, as is one with arguments; empty parentheses after it are
// accepted. A bound name also answers when called with empty parentheses, so PI() gives the bound
// 3, but SUM(1, 2) with arguments remains the function. An even number of arguments fails the
// evaluation instead of giving an error value.
TEST_F(FormulaEval, LetScopes) {
  sheet.put_value(1, 1, Value::integer(10));
  expect_table({
      {"=LET(X, 2, X*3)", "Int 6"},
      {"=LET(X, 2, Y, X+1, Y)", "Int 3"},
      {"=LET(X, 1, X, 2, X)", "Int 2"},
      {"=LET(A1, 1, A1)", "Error #VALUE!"},
      {"=LET(X(), 1, X)", "Int 1"},
      {"=LET(X(1), 1, X)", "Error #VALUE!"},
      {"=LET(X, 1)", "ERR: LET requires an odd number of arguments: LET(name, val, ..., result)"},
      {"=LET(X)", "ERR: LET requires an odd number of arguments: LET(name, val, ..., result)"},
      {"=LET(X, 1, Y, 2)", "ERR: LET requires an odd number of arguments: LET(name, val, ..., result)"},
      {"=LET(PI, 3, PI())", "Int 3"},
      {"=LET(SUM, 5, SUM(1, 2))", "Int 3"},
      // A name bound to a range is read as its cells' values where a value is wanted.
      {"=LET(X, A1:A3, X)", "Array 10, , "},
      {"=LET(X, A1:A3, COUNTA(X)+SUM(X))", "Int 11"},
      {"=LET(X, A1:A3, ROW(X))", "Int 1"},
      {"=LET(X, 2, LET(Y, X+1, X*Y))", "Int 6"},
      {"=LET(X, 2, LET(X, 5, X)+X)", "Int 7"},
      {"=LET(X, A1, X+1)", "Int 11"},
      {"=LET(X, 1, 1+\"a\")", "Error #VALUE!"},
  });
  // The formulas above include ones that fail or end in errors. A scope left open by any of them
  // would be seen by later evaluations, as the stack is not part of the context.
  EXPECT_EQ(name_scope_depth(), 0u);
  EXPECT_FALSE(lookup_scoped_name("X"));
  {
    // The guards close their scopes when the block ends, last opened first. The lookup has to pass
    // the scope of Y and the empty one to reach X, and it takes the name in the exact letter case
    // it was bound with.
    NameScopeGuard outer(NameScope{{"X", NameBinding{Value::integer(1)}}});
    NameScopeGuard empty{NameScope{}};
    NameScopeGuard inner(NameScope{{"Y", NameBinding{Value::integer(2)}}});
    EXPECT_EQ(lookup_scoped_name("X")->value.as_integer(), 1);
    EXPECT_FALSE(lookup_scoped_name("x"));
    // The formula sees scopes opened outside it: Y becomes 1+2 = 3, from the X and Y of the
    // guards, and the result is 3*10.
    EXPECT_EQ(run("=LET(Y, X+Y, Y*10)"), "Int 30");
  }
  EXPECT_EQ(name_scope_depth(), 0u);
  pop_name_scope();  // on an empty stack: nothing
  EXPECT_EQ(name_scope_depth(), 0u);
}

// Each value of a LET sees the names bound before it in the same LET
// (innermost first, then the enclosing LETs), never those bound after it.
TEST_F(FormulaEval, LetBindsItsNamesInOrder) {
  // Each cell holds its own row number, so a result shows which cells were read.
  for (std::uint32_t r = 1; r <= 6; ++r) sheet.put_value(r, 1, Value::integer(r));
  // In the nested case the inner x is 2*10 = 20 and y is 21, while the outer x is still 2, giving
  // 23. In the REDUCE case the rebound a and r last for one step: the running value goes 1+1 = 2,
  // then 4+2 = 6, then 9+3 = 12.
  expect_table({
      {"=LET(x,1,y,x+1,y)", "Int 2"},
      {"=LET(a,2,b,a*3,c,b+a,c)", "Int 8"},
      {"=LET(r,A1:A6,s,SUM(r),s/COUNT(r))", "Float 3.5"},
      {"=LET(x,5,LET(x,1,y,x+1,y))", "Int 2"},
      {"=LET(x,5,y,LET(z,x+1,z*2),y)", "Int 12"},
      // Not the function N: the name bound just before.
      {"=LET(n,2,m,n*10,m)", "Int 20"},
      // A name given twice holds the later value, which may use the earlier.
      {"=LET(x,1,x,x+1,x*10)", "Int 20"},
      // An inner LET's value sees the outer name until it rebinds it.
      {"=LET(x,2,y,LET(x,x*10,x+1),x+y)", "Int 23"},
      // A value never sees its own name nor the ones bound after it.
      {"=LET(x,x,x)", "Error #NAME?"},
      {"=LET(x,y,y,1,x)", "Error #NAME?"},
      // Names read while scopes open, grow and close under them: a name
      // bound to a range given a value made from itself, a scope growing
      // name by name past the room it starts with (eighteen names), and
      // LAMBDA bodies that bind the outer names anew.
      {"=LET(x,A1:A3,x,SUM(x),x)", "Int 6"},
      {"=LET(a,A1:A3,b,a,c,b,d,c,e,d,f,e,g,f,h,g,i,h,j,i,k,j,l,k,m,l,n,m,o,n,p,o,q,p,r,q,SUM(r)+ROW(r)+SUM(a))", "Int 13"},
      {"=LET(r,A2:A4,SUM(MAP(r,LAMBDA(x,LET(r,x*2,q,r,q+LET(r,A1,r))))))", "Int 21"},
      {"=LET(r,A1:A3,REDUCE(0,r,LAMBDA(a,x,LET(a,a+x,r,INDEX(r,x),a+r))))", "Int 12"},
      {"=LET(r,A1:A2,SCAN(0,r,LAMBDA(a,x,LET(s,r,a+SUM(s)+x))))", "Array 4, 9"},
      {"=LET(r,A1:B2,s,BYROW(A1:A2,LAMBDA(x,LET(r,x,r*10))),SUM(s)+SUM(r))", "Int 33"},
      {"=LET(r,A1:A2,BYCOL(r,LAMBDA(c,LET(r,OFFSET(A1,SUM(c),0),r+ROW(r)))))", "Int 8"},
  });
  EXPECT_EQ(name_scope_depth(), 0u);
}

// A LET name bound to a reference behaves as that reference written in its
// place wherever a function takes a reference, and as its cells' values
// where a value is wanted; a name bound to a computed value stays a value.
TEST_F(FormulaEval, LetNameBoundToAReferenceIsThatReference) {
  // Column A holds the row number and column B ten times it, so a result tells the column as well
  // as the row.
  for (std::uint32_t r = 1; r <= 6; ++r) {
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::integer(10 * r));
  }
  sheet.put_value(1, 7, Value::str("5"));
  // A database in D1:E4 and its criteria in H1:H2.
  sheet.put_block(1, 4, {{Value::str("k"), Value::str("v")},
                         {Value::str("a"), Value::integer(1)},
                         {Value::str("b"), Value::integer(2)},
                         {Value::str("a"), Value::integer(4)}});
  sheet.put_block(1, 8, {{Value::str("k")}, {Value::str("a")}});
  // Several formulas put the position in the hundreds and the value below, to check both at once:
  // A2:A3 gives 2*100 + (2+3) = 205, and B2 gives 2*100 + 20 = 220. DSUM adds v where k is "a":
  // 1+4 = 5.
  expect_table({
      {"=LET(r,A5,ROW(r))", "Int 5"},
      {"=LET(r,B3,COLUMN(r))", "Int 2"},
      {"=LET(r,OFFSET(A1,2,0),ROW(r))", "Int 3"},
      {"=LET(r,A4,CELL(\"row\",r))", "Int 4"},
      {"=LET(r,A1:A6,INDEX(r,2))", "Int 2"},
      {"=LET(t,A1:B6,VLOOKUP(3,t,2,FALSE))", "Int 30"},
      {"=LET(r,A1:A6,SUM(OFFSET(r,1,0,2,1)))", "Int 5"},
      {"=LET(r,A1:A6,COUNTIF(r,\">3\"))", "Int 3"},
      {"=LET(r,A1:A6,s,B1:B6,SUMIF(r,\">3\",s))", "Int 150"},
      {"=LET(t,A1:B6,MATCH(40,INDEX(t,0,2),0))", "Int 4"},
      {"=LET(db,D1:E4,c,H1:H2,DSUM(db,\"v\",c))", "Int 5"},
      // What INDIRECT, CHOOSE and IF give, and an OFFSET past the edge.
      {"=LET(r,INDIRECT(\"A2:A3\"),ROW(r)*100+SUM(r))", "Int 205"},
      {"=LET(r,CHOOSE(2,A1,B2),COLUMN(r)*100+r)", "Int 220"},
      {"=LET(r,IF(A1>0,B3),ROW(r))", "Int 3"},
      {"=LET(r,OFFSET(A1,-1,0),ROW(r))", "Error #REF!"},
      // Passed on through a nested LET, a LAMBDA body and MAP or BYROW.
      {"=LET(r,A1:A6,LET(q,r,INDEX(q,3)))", "Int 3"},
      {"=LET(r,A1:A6,MAP(A1:A2,LAMBDA(i,INDEX(r,i+1))))", "Array 2, 3"},
      {"=LET(r,A1:A3,MAP(r,LAMBDA(x,x*2)))", "Array 2, 4, 6"},
      {"=LET(t,A1:B2,BYROW(t,LAMBDA(x,SUM(x))))", "Array 11, 22"},
      {"=ROW(LET(r,A4,r))", "Int 4"},
      // Where a value is wanted: the cells' values.
      {"=LET(x,A1:A3,x)", "Array 1, 2, 3"},
      {"=LET(r,A2,r*10)", "Int 20"},
      // A cell's text is no number to COUNT through a reference; a computed
      // value stays a value.
      {"=LET(r,G1,COUNT(r))", "Int 0"},
      {"=LET(r,G1&\"\",COUNT(r))", "Int 1"},
      {"=LET(r,MAP(A1:A6,LAMBDA(v,v)),SUM(r))", "Int 21"},
  });
  EXPECT_EQ(name_scope_depth(), 0u);
}

TEST(FunctionDispatch, NameTableAndRegistration) {
  const auto names = worksheet_function_names();
  EXPECT_EQ(names.size(), 217u);
  // Indexed by name length, so the longest name it can count has 16 letters. A longer one needs a
  // larger array here and below. The expected counts add up to the 217 above, so a new function
  // changes both.
  std::size_t by_length[17] = {};
  for (std::string_view n : names) ++by_length[n.size()];
  const std::size_t expected[17] = {0, 1, 7, 30, 41, 30, 32, 26, 12, 13, 11, 7, 4, 0, 1, 1, 1};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(by_length[i], expected[i]) << "length " << i;
  for (const char* name : {"SUM", "MAX", "MIN", "LET"}) EXPECT_NE(worksheet_functions().find(name), nullptr) << name;
  // Every registered body is one of the table's names (add() enforces it).
  FunctionTable table(worksheet_function_names());
  // A null body is enough here, since it is the name that is refused. The second add of SUM below
  // also throws, although the body stored first was null.
  EXPECT_THROW(table.add("SUMSQ", nullptr), InternalError);
  table.add("SUM", nullptr);
  EXPECT_THROW(table.add("SUM", nullptr), InternalError);

  // Every name finds the body (and the reference body) registered for it,
  // also names that share their first lookup's place with another.
  const FunctionBody bodies[] = {
      [](FunctionArgs, const EvalContext&) -> EvalResult { return Value::integer(1); },
      [](FunctionArgs, const EvalContext&) -> EvalResult { return Value::integer(2); },
  };
  const ReferenceBody reference = [](FunctionArgs, const EvalContext&) -> Result<ArgReference> {
    return ArgReference{};
  };
  // Bodies alternate by two and reference bodies come at every third name, so a lookup that lands
  // on a neighbouring name returns something different. All names are added before any is looked
  // up, which also checks that later additions leave earlier ones reachable.
  FunctionTable every(worksheet_function_names());
  for (std::size_t i = 0; i < names.size(); ++i) {
    every.add(names[i], bodies[i % 2]);
    if (i % 3 == 0) every.add_reference(names[i], reference);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(every.find(names[i]), bodies[i % 2]) << names[i];
    EXPECT_EQ(every.find_reference(names[i]), i % 3 == 0 ? reference : nullptr) << names[i];
  }
  // Near misses: no text, lower case, one letter too many, one too few, and a text longer than the
  // longest name in the table.
  for (const char* other : {"", "sum", "SUMX", "SU", "NETWORKDAYS.INTL.X"}) {
    EXPECT_EQ(every.find(other), nullptr) << other;
    EXPECT_EQ(every.find_reference(other), nullptr) << other;
  }

  Sheet sheet;
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  // An unknown name gives an error value, not a failed result, which is why the arrow can be used
  // directly. The name is matched in upper case here, so "sum" is unknown.
  EXPECT_TRUE(call_function("", {}, ctx)->is_error());
  EXPECT_TRUE(call_function("NETWORKDAYS.INTL.X", {}, ctx)->is_error());
  EXPECT_TRUE(call_function("sum", {}, ctx)->is_error());
  EXPECT_EQ(call_function("SUM", {}, ctx)->as_integer(), 0);
}

}  // namespace
}  // namespace quarvid
