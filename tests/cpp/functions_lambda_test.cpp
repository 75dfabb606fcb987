/*
 * Runs formulas that apply a LAMBDA to rows, columns or single items and compares the printed
 * results, covering argument counts, size limits, malformed lambdas and name scoping. Parameters
 * are bound on a scope stack while a body runs, so the last test also compares name_scope_depth()
 * before and after bodies that fail. The fixture's small table is the input nearly throughout.
 */
#include "formula_function_harness.h"

#include "formula/name_scope.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class LambdaFunctions : public FunctionTest {
 protected:
  void SetUp() override {
    // A1:B3 holds rows (1, 10), (2, 20), (3, 30).
    put_column("A1", {I(1), I(2), I(3)});
    // Ten times column A, so a sum shows which cells were read: 11, 22, 33 by row, 6 and 60 by
    // column.
    put_column("B1", {I(10), I(20), I(30)});
  }
};

TEST_F(LambdaFunctions, ByrowPassesEachRowAsOneArgument) {
  // A row arrives whole, so two parameters do not split A1:B2 into cells but give #VALUE!. A
  // single result comes back as a plain value, not as an array of one.
  expect_table({
      {"BYROW(A1:B3, LAMBDA(r, SUM(r)))", "{Int 11; Int 22; Int 33}"},
      {"BYROW(A1:A3, LAMBDA(x, x*2))", "{Int 2; Int 4; Int 6}"},
      {"BYROW(A1:A1, LAMBDA(x, x*2))", "Int 2"},
      {"BYROW(A3:B1, LAMBDA(r, MAX(r)))", "{Int 10; Int 20; Int 30}"},  // reversed corners
      {"BYROW(A1:B2, LAMBDA(a, b, a+b))", "Error #VALUE!"},
      {"BYROW(5, LAMBDA(x, x+1))", "Int 6"},
      {"BYROW(A1:B3)", "ERR: BYROW requires 2 arguments"},
  });
}

TEST_F(LambdaFunctions, BycolPassesEachColumnAsOneArgument) {
  expect_table({
      {"BYCOL(A1:B3, LAMBDA(c, SUM(c)))", "{Int 6; Int 60}"},
      {"BYCOL(A1:B1, LAMBDA(v, v*2))", "{Int 2; Int 20}"},
      {"BYCOL(A1:B3, LAMBDA(a, b, c, a))", "Error #VALUE!"},
      {"BYCOL(A1)", "ERR: BYCOL requires 2 arguments"},
  });
}

// The cell count needs more than 32 bits: 16384 columns by 1048576 rows make 17179869184 cells,
// which would wrap to 0 in 32 bits and slip under the limit.
TEST_F(LambdaFunctions, ByrowBoundsItsWorkBeforeReading) {
  // 2^32 - 1 rows would loop forever with a 32-bit counter wrapping at the end.
  expect_table({
      {"BYROW(A1:A1000001, LAMBDA(x, x))", "ERR: Range too large (1000001 cells); maximum is 1,000,000"},
      {"BYCOL(A1:XFD1048576, LAMBDA(x, x))",
       "ERR: Range too large (17179869184 cells); maximum is 1,000,000"},
  });
  // The sheet's last two rows: the loop must stop after the bottom one. The body ignores x, so the
  // blank cells play no part.
  const std::string whole = eval_formula(sheet, "BYROW(A1048575:A1048576, LAMBDA(x, 1))");
  EXPECT_EQ(whole, "{Int 1; Int 1}");
}

TEST_F(LambdaFunctions, ReduceMapAndScan) {
  // REDUCE keeps only the last accumulator, SCAN every step: from 0, the cells 1, 2, 3 give 1, 3,
  // 6. MAP pairs its lists by position, so three cells against two are #VALUE!.
  expect_table({
      {"REDUCE(0, A1:A3, LAMBDA(acc, x, acc+x))", "Int 6"},
      {"REDUCE(7, A1:A3, LAMBDA(acc, x, acc))", "Int 7"},
      {"REDUCE(10, A1:A3, LAMBDA(a, b, c, a))", "Error #VALUE!"},
      {"REDUCE(0, A1:A3, SUM)", "Error #VALUE!"},
      {"REDUCE(0, A1:A3)", "ERR: REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))"},
      {"SCAN(0, A1:A3, LAMBDA(acc, x, acc+x))", "{Int 1; Int 3; Int 6}"},
      {"SCAN(0, A1:A1, LAMBDA(acc, x, acc+x))", "Int 1"},
      {"SCAN(0, A1:A3)", "ERR: SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))"},
      {"MAP(A1:A3, B1:B3, LAMBDA(a, b, a+b))", "{Int 11; Int 22; Int 33}"},
      {"MAP(SEQUENCE(2), LAMBDA(a, a*10))", "{Int 10; Int 20}"},
      {"MAP(A1:A3, B1:B2, LAMBDA(a, b, a))", "Error #VALUE!"},
      {"MAP(A1:A3, LAMBDA(a, b, a))", "Error #VALUE!"},
      {"MAP(A1:A2, F)", "Error #VALUE!"},
      {"MAP(A1:A2)", "ERR: MAP requires at least 2 arguments"},
  });
}

TEST_F(LambdaFunctions, MalformedLambdasFailAtTheirFirstApplication) {
  // X1 reads as a cell reference and 1 as a number, so neither can name a parameter.
  expect_table({
      {"BYROW(A1:A2, LAMBDA(1, 2))", "Error #VALUE!"},
      {"BYROW(A1:A2, LAMBDA(X1, X1))", "Error #VALUE!"},
      // A LAMBDA without a body is #VALUE! wherever it is used.
      {"BYROW(A1:A2, LAMBDA(x))", "Error #VALUE!"},
      {"BYROW(A2:A1, LAMBDA(x))", "Error #VALUE!"},
      {"BYCOL(A1:B1, LAMBDA(x))", "Error #VALUE!"},
      {"MAP(A1:A2, LAMBDA(x))", "Error #VALUE!"},
      {"REDUCE(0, A1:A2, LAMBDA(a))", "Error #VALUE!"},
      {"SCAN(0, A1:A2, LAMBDA())", "Error #VALUE!"},
      {"LAMBDA(x)", "Error #VALUE!"},
      {"BYROW(A1:A2, LAMBDA(x, x, x+1))", "Error #VALUE!"},
      {"LET(f, LAMBDA(x, x), BYROW(A1:A2, f))", "Error #VALUE!"},
      {"CHOOSE(1, 1, BYROW(A1:A2, LAMBDA(x)))", "Int 1"},  // never applied, never checked
  });
}

TEST_F(LambdaFunctions, ScopingIsDynamicAndDuplicatesBindTheLaterValue) {
  // A body sees names bound around it, such as LET's n. With x named twice, 1 is bound first and
  // 10 after it, and the lookup finds 10. In the nested MAP, the outer x = 1 is added to 10 and
  // 20, giving the inner array 11, 21.
  expect_table({
      {"LET(n, 10, BYROW(A1:A2, LAMBDA(x, x+n)))", "{Int 11; Int 12}"},
      {"LET(K, 10, MAP(A1:A2, LAMBDA(v, v*K)))", "{Int 10; Int 20}"},
      {"MAP(A1:A1, B1:B1, LAMBDA(x, x, x))", "Int 10"},
      {"MAP(A1:A1, LAMBDA(PI, PI))", "Int 1"},          // a parameter shadows a bare name
      {"MAP(A1:A2, LAMBDA(x, BYROW(B1:B2, LAMBDA(y, x+y))))", "{{Int 11; Int 21}; {Int 12; Int 22}}"},
      {"LAMBDA(x, x+1)", "Error #VALUE!"},  // applied to nothing
      {"LAMBDA()", "Error #VALUE!"},
  });
}

TEST_F(LambdaFunctions, FailingBodiesLeaveTheScopeStackAsItWas) {
  const std::size_t depth = name_scope_depth();
  // CHOOSE(3, 1, 2) has no third choice, but this is an error value: it fills its own element and
  // the other two stay.
  EXPECT_EQ(run("MAP(A1:A3, LAMBDA(x, CHOOSE(x, 1, 2)))"), "{Int 1; Int 2; Error #VALUE!}");
  EXPECT_EQ(name_scope_depth(), depth);
  // A failure, unlike an error value, abandons the whole MAP midway through an application, so the
  // parameter scope has to be removed on that path too.
  EXPECT_EQ(run("MAP(A1:A3, LAMBDA(x, ABS()))"), "ERR: ABS requires 1 argument");
  EXPECT_EQ(name_scope_depth(), depth);
  // Here LET's scope and the lambda's are both open when the body goes wrong, since 5 is no table
  // for VLOOKUP. Both must be gone afterwards, or q, a and x would stay visible to later formulas.
  EXPECT_EQ(run("LET(q, 1, REDUCE(0, A1:A3, LAMBDA(a, x, a + VLOOKUP(1, 5, 1))))"),
            "Error #VALUE!");
  EXPECT_EQ(name_scope_depth(), depth);
}

}  // namespace
}  // namespace quarvid
