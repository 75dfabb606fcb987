/*
 * Evaluates N, NA, IF, LEFT, RIGHT and ROUNDDOWN on small inputs and compares the printed type and
 * value, including error values and argument-count messages. Cells a formula reads are filled
 * before the table runs.
 */
#include <gtest/gtest.h>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

using DispatcherBodies = formula_table_support::FunctionTest;

TEST_F(DispatcherBodies, NConvertsByKind) {
  sheet.put_value(1, 1, Value::date(45306));
  expect_table({
      {"N(TRUE)", "Int 1"},
      {"N(FALSE)", "Int 0"},
      {"N(A1)", "Int 45306"},
      {"N(\"12\")", "Int 0"},
      {"N(\"x\")", "Int 0"},
      {"N(2.5)", "Float 2.5"},
      {"N(4)", "Int 4"},
      {"N(B1)", "Int 0"},
      {"N(NA())", "Error #N/A"},
      {"N(A1:A2)", "Error #VALUE!"},
      {"N()", "ERR: N requires 1 argument"},
      {"NA()", "Error #N/A"},
      {"NA(1)", "ERR: NA takes no arguments"},
  });
}

// A range is no usable condition, yet it does no harm in the branch not taken; 1/0 in the chosen
// branch does surface.
TEST_F(DispatcherBodies, IfEvaluatesOnlyTheBranchTaken) {
  expect_table({
      {"IF(NA(),1,2)", "Error #N/A"},
      {"IF(0,1)", "Bool FALSE"},
      {"IF(1,2,A1:A2)", "Int 2"},
      {"IF(0,A1:A2,3)", "Int 3"},
      {"IF(\"x\",1,2)", "Error #VALUE!"},
      {"IF(1,1/0,2)", "Error #DIV/0!"},
      {"IF(A1:A2,1,2)", "Error #VALUE!"},
      {"IF(1)", "ERR: IF requires 2 or 3 arguments"},
      {"IF(1,2,3,4)", "ERR: IF requires 2 or 3 arguments"},
  });
}

// The accented letter is two bytes in UTF-8, so two characters are three bytes here. A count of
// -0.5 is refused, although cutting it first would give a harmless 0.
TEST_F(DispatcherBodies, LeftCountsCharacters) {
  sheet.put_value(1, 1, Value::str("h\xC3\xA9llo"));
  expect_table({
      {"LEFT(A1,2)", "Str h\xC3\xA9"},
      {"LEFT(A1,-1)", "Error #VALUE!"},
      {"LEFT(A1,-0.5)", "Error #VALUE!"},
      {"RIGHT(A1,-1)", "Error #VALUE!"},
      {"LEFT(A1,0)", "Str "},
      {"LEFT(A1)", "Str h"},
      {"LEFT(A1,100)", "Str h\xC3\xA9llo"},
      {"LEFT(123.5,2)", "Str 12"},
      {"LEFT(TRUE,1.9)", "Str T"},
      {"LEFT(A1,\"x\")", "Error #VALUE!"},
      {"LEFT()", "ERR: LEFT requires 1 or 2 arguments"},
  });
}

// Cutting differs from flooring below zero: -2.7 becomes -2, not -3. The digit count is cut too,
// so 1.9 keeps one decimal.
TEST_F(DispatcherBodies, RounddownCutsTowardZero) {
  expect_table({
      {"ROUNDDOWN(2.7,0)", "Int 2"},
      {"ROUNDDOWN(-2.7,0)", "Int -2"},
      {"ROUNDDOWN(1234.5678,-2)", "Int 1200"},
      {"ROUNDDOWN(3.14159,2)", "Float 3.14"},
      {"ROUNDDOWN(5.55,1.9)", "Float 5.5"},
      {"ROUNDDOWN(-0.5,0)", "Int 0"},
      // Digit counts beyond a double's range neither overflow nor give NaN.
      {"ROUNDDOWN(2.5,400)", "Float 2.5"},
      {"ROUNDDOWN(2.5,-400)", "Int 0"},
      {"ROUNDDOWN(1)", "ERR: ROUNDDOWN requires 2 arguments"},
  });
}

}  // namespace
}  // namespace quarvid
