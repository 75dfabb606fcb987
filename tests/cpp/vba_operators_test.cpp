// The VBA binary operators: Null first, numeric + - * / ^ by the number
// rule, whole-number Mod and \, the two comparisons, & and the logical
// operators.
#include <gtest/gtest.h>

#include <string>

#include "vba_expression_cases.h"
#include "vm/vba/operators.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

using vba_cases::expect_cases;

TEST(VbaOperators, NullComesFirst) {
  expect_cases({
      {"Null + 1", "Null"},
      {"1 \\ Null", "Null"},
      {"Null Mod 0", "Null"},     // no division by zero: Null wins
      {"\"x\" * Null", "Null"},   // no type mismatch either
      {"Null = Null", "Null"},
      {"Null < 1", "Null"},
      {"\"a\" & Null", "Str \"a\""},
      {"Null & 1", "Str \"1\""},
      {"Null & Null", "Null"},
      {"Null And False", "Bool False"},
      {"False And Null", "Bool False"},
      {"Null And True", "Null"},
      {"Null And 0", "Null"},     // only the Boolean False decides
      {"Null Or True", "Bool True"},
      {"Null Or False", "Null"},
      {"Null Or -1", "Null"},
      {"Null Xor True", "Null"},
  });
}

TEST(VbaOperators, ArithmeticIsNumericAndFollowsTheNumberRule) {
  expect_cases({
      {"1 + 2", "Int 3"},
      {"\"2\" + \"3\"", "Int 5"},  // + never joins texts
      {"\"\" + 1", "! Type mismatch"},
      {"\"a\" + 1", "! Type mismatch"},
      {"1 - \"x\"", "! Type mismatch"},
      {"Empty + 1", "Int 1"},
      {"True + True", "Int -2"},
      {"#2023-03-15# + 1", "Int 45001"},  // a number, not a Date
      {"1.5 + 2.5", "Int 4"},
      {"0.1 + 0.2", "Float 0.30000000000000004"},
      {"7 / 2", "Float 3.5"},
      {"6 / 2", "Int 3"},
      {"0 / 0", "! Division by zero"},
      {"1 / 0.0", "! Division by zero"},
      {"1 / -0.0", "! Division by zero"},
      {"2 ^ 10", "Int 1024"},
      {"2 ^ -1", "Float 0.5"},
      {"(-8) ^ (1 / 3)", "Float NaN"},
      {"1E+308 * 10", "Float inf"},
      {"3 * \"1e3\"", "Int 3000"},
      {"Array(1) + 1", "! Cannot convert array to number"},  // not a text: the conversion's own message
  });
}

TEST(VbaOperators, ModAndIntegerDivisionRoundHalfToEven) {
  expect_cases({
      {"-7 Mod 3", "Int -1"},
      {"7 Mod -3", "Int 1"},
      {"-7 \\ 2", "Int -3"},
      {"5.5 Mod 2", "Int 0"},   // 5.5 rounds to 6
      {"6.5 \\ 1", "Int 6"},    // 6.5 rounds to 6
      {"10 Mod 0.4", "! Division by zero"},  // 0.4 rounds to 0
      {"10 \\ 0.6", "Int 10"},
      {"\"abc\" Mod 2", "! Cannot convert 'abc' to number"},
      {"True \\ 1", "Int -1"},
      {"(-9223372036854775807 - 1) \\ -1", "! Integer division overflow"},
      {"(-9223372036854775807 - 1) Mod -1", "! Integer division overflow"},
      {"9223372036854775807 \\ 1", "Int 9223372036854775807"},
      {"9007199254740993 Mod 2", "Int 1"},  // whole numbers stay exact
      {"1E+20 \\ 1", "! Overflow"},
      {"7 Mod 1E+20", "! Overflow"},
  });
}

TEST(VbaOperators, Comparisons) {
  expect_cases({
      {"5 = \"5\"", "Bool False"},
      {"\"abc\" = \"ABC\"", "Bool True"},
      {"\"abc\" <> \"ABC\"", "Bool False"},
      {"Empty = \"\"", "Bool True"},
      {"Empty = 0", "Bool True"},
      {"Empty = False", "Bool True"},
      {"1 = 1.0", "Bool True"},
      {"\"10\" < \"9\"", "Bool True"},   // both texts: text order
      {"\"10\" < 9", "Bool False"},      // one number: numeric order
      {"\"abc\" < 5", "Bool True"},      // "ABC" against "INTEGER(5)"
      {"\"zzz\" > 5", "Bool True"},
      {"\"nan\" < 1", "! Cannot compare NaN values"},
      {"True < 0", "Bool True"},         // True is -1
      {"#2023-03-15# >= 45000", "Bool True"},
      {"\"a\" <= \"A\"", "Bool True"},
  });
}

TEST(VbaOperators, ConcatenationJoinsDisplayTexts) {
  expect_cases({
      {"1 & 2.5", "Str \"12.5\""},
      {"1.5 & \"\"", "Str \"1.5\""},
      {"True & \"\"", "Str \"True\""},
      {"Empty & Empty", "Str \"\""},
      {"Array(1, 2) & \"\"", "Str \"[1, 2]\""},
      {"#2023-03-15# & \"\"", "Str \"2023-03-15\""},
      {"1E+21 & \"\"", "Str \"1000000000000000000000\""},
  });
}

TEST(VbaOperators, LogicalOnBooleansBitwiseOnNumbers) {
  expect_cases({
      {"True And False", "Bool False"},
      {"True Or False", "Bool True"},
      {"True Xor True", "Bool False"},
      {"True And 5", "Int 5"},
      {"12 Or 3", "Int 15"},
      {"True Xor 0", "Int -1"},
      {"2.5 And 3", "Int 2"},  // 2.5 rounds to 2
      {"\"x\" Or 1", "! Cannot convert 'x' to number"},
      {"1E+30 And -1", "Int 9223372036854775807"},  // saturates: no overflow check here
  });
}

// A joined text is measured before it is built: beyond 2^31 - 1 bytes it is
// refused, whatever memory the machine has.
TEST(VbaOperators, ConcatenationBeyondTheTextLimitIsRefused) {
  // 1000 elements of 2,147,000 bytes show as 2,147,002,000 bytes ("[", "]"
  // and 999 ", "); 481,648 more make exactly 2^31.
  const Value many = Value::vba_array(VbaArray::from_vec(std::vector<Value>(1000, Value::str(std::string(2'147'000, 'y')))));
  const auto joined = binary_op(BinaryOp::Concat, many, Value::str(std::string(481'648, 'z')));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "Out of memory");
  EXPECT_EQ(joined.error().code, ErrorCode::Memory);
  EXPECT_EQ(binary_op(BinaryOp::Concat, Value::str("a"), Value::str("b")).value().as_str(), "ab");
}

}  // namespace
}  // namespace quarvid::vba
