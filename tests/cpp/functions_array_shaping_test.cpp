/*
 * Evaluates worksheet formulas that reshape, pick or generate lists and compares each result with
 * its expected text. The fixture refills the same small sheet before each test, and a test may add
 * cells of its own. Results are flat lists in braces without rows or columns, so the order of the
 * values is what shows the shape; a single value stands without braces. "Error #VALUE!" is a value
 * a formula returns, while "ERR:" marks an evaluation that failed with a message.
 */
#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class ArrayShaping : public FunctionTest {
 protected:
  void SetUp() override {
    put_column("A1", {I(1), I(2), I(3), I(4), I(5)});
    // Text, an empty cell and an error in one column, to tell the ignore codes apart. B5 is never
    // set, so B1:B5 holds two empties.
    put_column("B1", {S("x"), Value(), E(ErrorKind::NA), S("y")});
    // C1:D2 reads 10, 20, 30, 40 by row but 10, 30, 20, 40 by column, so a wrong scan order shows.
    put("C1", I(10));
    put("D1", I(20));
    put("C2", I(30));
    put("D2", I(40));
  }
};

TEST_F(ArrayShaping, TocolAndTorowDropByIgnoreCode) {
  // Code 0, the default, keeps everything, 1 drops empties, 2 drops errors and 3 drops both.
  // Fractions are cut off, so 1.9 acts as 1.
  expect_table({
      {"TOCOL(C1:D2)", "{Int 10; Int 20; Int 30; Int 40}"},
      {"TOROW(C1:D2)", "{Int 10; Int 20; Int 30; Int 40}"},
      {"TOCOL(B1:B5)", "{Str x; Empty; Error #N/A; Str y; Empty}"},
      {"TOCOL(B1:B5, 1)", "{Str x; Error #N/A; Str y}"},
      {"TOCOL(B1:B5, 2)", "{Str x; Empty; Str y; Empty}"},
      {"TOCOL(B1:B5, 3)", "{Str x; Str y}"},
      {"TOCOL(B1:B5, 1.9)", "{Str x; Error #N/A; Str y}"},
      // Codes other than 0 to 3 name nothing.
      {"TOCOL(B1:B5, 300)", "Error #VALUE!"},
      {"TOCOL(B1:B5, 4)", "Error #VALUE!"},
      {"TOCOL(B1:B5, -1)", "Error #VALUE!"},
      {"TOCOL(SEQUENCE(3))", "{Int 1; Int 2; Int 3}"},
      {"TOCOL(B2)", "Empty"},
      {"TOCOL()", "ERR: TOCOL requires 1 to 3 arguments"},
      {"TOCOL(B1:B5, 0, FALSE, 1)", "ERR: TOCOL requires 1 to 3 arguments"},
      {"TOROW(A1, \"q\")", "Error #VALUE!"},
  });
}

// Scanning by column reads a range's columns one after the other; an array
// has no columns, so only one of a single value may be scanned so.
TEST_F(ArrayShaping, TocolAndTorowScanByColumn) {
  // Corners given in reverse, as in D2:C1, do not change the order, and a range made by OFFSET
  // still has its columns. Dropping works along with the scan: A1:B3 by column is 1, 2, 3, x,
  // empty, #N/A, and code 3 leaves 1, 2, 3, x.
  expect_table({
      {"TOCOL(C1:D2, 0, TRUE)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TOROW(D2:C1, 0, TRUE)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TOCOL(C1:D2, 0, FALSE)", "{Int 10; Int 20; Int 30; Int 40}"},
      {"TOCOL(C1:D2, 0, 1)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TOCOL(A1:B3, 3, TRUE)", "{Int 1; Int 2; Int 3; Str x}"},
      {"TOCOL(A1:B3, 1, TRUE)", "{Int 1; Int 2; Int 3; Str x; Error #N/A}"},
      {"TOCOL(OFFSET(C1, 0, 0, 2, 2), 0, TRUE)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TOCOL(A1:A3, 0, TRUE)", "{Int 1; Int 2; Int 3}"},
      {"TOCOL(C1, 0, TRUE)", "Int 10"},
      {"TOCOL(SEQUENCE(2, 2), 0, TRUE)", "Error #VALUE!"},
      {"TOROW(SEQUENCE(1), 0, TRUE)", "Int 1"},
      {"TOCOL(C1:D2, 0, \"x\")", "Error #VALUE!"},
  });
}

TEST_F(ArrayShaping, StacksJoinTheirLists) {
  // With flat results both functions give the same list. The size limit is on the joined total:
  // two ranges of 600,000 cells each fit alone but fail together.
  expect_table({
      {"HSTACK(C1:D1, C2:D2)", "{Int 10; Int 20; Int 30; Int 40}"},
      {"VSTACK(C1:D1, C2:D2)", "{Int 10; Int 20; Int 30; Int 40}"},
      {"HSTACK(5)", "Int 5"},
      {"HSTACK(SEQUENCE(3), 4)", "{Int 1; Int 2; Int 3; Int 4}"},
      {"VSTACK()", "ERR: VSTACK requires at least 1 argument"},
      {"VSTACK(A1:A600000, A1:A600000)", "ERR: VSTACK: result too large (1200000 values); maximum is 1,000,000"},
  });
}

TEST_F(ArrayShaping, WrapRowsAndColumns) {
  // Five values wrapped by 2 need six slots, the last padded with Empty or the third argument.
  // WRAPCOLS fills the columns 1 2, 3 4 and 5 Empty, then lists them row by row: 1, 3, 5, 2, 4,
  // Empty. A count of 0.5 is refused like 0. The count in the last case is the largest unsigned
  // 64-bit number, so a huge wrap count is capped there and does not wrap around to a small one.
  expect_table({
      {"WRAPROWS(A1:A5, 2)", "{Int 1; Int 2; Int 3; Int 4; Int 5; Empty}"},
      {"WRAPROWS(A1:A5, 2, 0)", "{Int 1; Int 2; Int 3; Int 4; Int 5; Int 0}"},
      {"WRAPCOLS(A1:A5, 2)", "{Int 1; Int 3; Int 5; Int 2; Int 4; Empty}"},
      {"WRAPCOLS(A1:A5, 5)", "{Int 1; Int 2; Int 3; Int 4; Int 5}"},
      {"WRAPROWS(A1:A5, 0)", "Error #VALUE!"},
      {"WRAPROWS(A1:A5, 0.5)", "Error #VALUE!"},
      {"WRAPCOLS(A1:A5, -1)", "Error #VALUE!"},
      {"WRAPROWS(A1:A5)", "ERR: WRAPROWS requires 2 or 3 arguments"},
      {"WRAPCOLS(A1:A5, 2, 0, 1)", "ERR: WRAPCOLS requires 2 or 3 arguments"},
      // The padded block follows the wrap count, however short the vector.
      {"WRAPROWS(A1, 1000000000)", "ERR: WRAPROWS: result too large (1000000000 values); maximum is 1,000,000"},
      {"WRAPCOLS(A1, 1000000000000000000000000000000)",
       "ERR: WRAPCOLS: result too large (18446744073709551615 values); maximum is 1,000,000"},
  });
}

TEST_F(ArrayShaping, TransposeReadsColumnByColumn) {
  // The block at A1048575 ends on the sheet's last row and must still be read in full. The whole
  // sheet is 1,048,576 rows by 16,384 columns, or 17,179,869,184 cells, and fails on its size.
  expect_table({
      {"TRANSPOSE(C1:D2)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TRANSPOSE(D2:C1)", "{Int 10; Int 30; Int 20; Int 40}"},
      {"TRANSPOSE(C1)", "Int 10"},
      {"TRANSPOSE(C1:C1)", "Int 10"},
      {"TRANSPOSE(SEQUENCE(3))", "{Int 1; Int 2; Int 3}"},
      {"TRANSPOSE(A1048575:B1048576)", "{Empty; Empty; Empty; Empty}"},
      {"TRANSPOSE(A1:XFD1048576)", "ERR: Range too large (17179869184 cells); maximum is 1,000,000"},
      {"TRANSPOSE()", "ERR: TRANSPOSE requires 1 argument"},
      {"TRANSPOSE(C1:D2, 1)", "ERR: TRANSPOSE requires 1 argument"},
  });
}

TEST_F(ArrayShaping, ChooseColsAndRowsPickPositions) {
  put_column("E1", {S("x"), S("y"), S("z")});
  // Positions count from 1, or from the end when negative, so -1 of three values is z. A position
  // out of range puts an error in its own slot and leaves the other picks alone. The two huge
  // positions lie beyond the signed 64-bit range.
  expect_table({
      {"CHOOSECOLS(E1:E3, 3, 1)", "{Str z; Str x}"},
      {"CHOOSEROWS(E1:E3, -1)", "Str z"},
      {"CHOOSECOLS(E1:E3, 0)", "Error #VALUE!"},
      {"CHOOSECOLS(E1:E3, 4, 2)", "{Error #VALUE!; Str y}"},
      {"CHOOSECOLS(E1:E3, -9300000000000000000)", "Error #VALUE!"},
      {"CHOOSECOLS(E1:E3, 9300000000000000000)", "Error #VALUE!"},
      {"CHOOSECOLS(E1:E3)", "ERR: CHOOSECOLS requires at least 2 arguments"},
      {"CHOOSEROWS(E1:E3)", "ERR: CHOOSEROWS requires at least 2 arguments"},
  });
}

TEST_F(ArrayShaping, SequenceCountsAndNumbers) {
  // Whole results come out as Int even with a fractional step: 0, 0.5, 1, 1.5 alternates Int and
  // Float. Only the product of the counts matters, so -2 by -3 gives six values while -3 by the
  // default 1 gives Empty. The message leaves out the count where the sizes go past 64 bits, as
  // with 10^10 by 10^10.
  expect_table({
      {"SEQUENCE(3)", "{Int 1; Int 2; Int 3}"},
      {"SEQUENCE(2, 2, 0, 0.5)", "{Int 0; Float 0.5; Int 1; Float 1.5}"},
      {"SEQUENCE(1)", "Int 1"},
      {"SEQUENCE(1, 1, 7)", "Int 7"},
      {"SEQUENCE(0)", "Empty"},
      {"SEQUENCE(-3)", "Empty"},
      {"SEQUENCE(-2, -3)", "{Int 1; Int 2; Int 3; Int 4; Int 5; Int 6}"},
      {"SEQUENCE(1000001)", "ERR: SEQUENCE: result too large (1000001 values); maximum is 1,000,000"},
      {"SEQUENCE(10000000000, 10000000000)", "ERR: SEQUENCE: result too large; maximum is 1,000,000 values"},
      {"SEQUENCE(-10000000000000000000, 2)", "ERR: SEQUENCE: result too large; maximum is 1,000,000 values"},
      {"SEQUENCE()", "ERR: SEQUENCE requires 1 to 4 arguments"},
      {"SEQUENCE(1, 1, 1, 1, 1)", "ERR: SEQUENCE requires 1 to 4 arguments"},
  });
}

TEST_F(ArrayShaping, RandarrayCountsBoundsAndKinds) {
  // Equal bounds are allowed and leave one possible result, which is how a random function can
  // have a fixed expected text. With only a minimum of 2 the maximum stays at its default of 1, so
  // the bounds are the wrong way round. 4294967296 squared is 2^64, which would wrap to 0 in
  // 64-bit arithmetic and slip under the limit.
  expect_table({
      {"RANDARRAY(1, 1, 5, 1)", "Error #VALUE!"},
      {"RANDARRAY(1, 1, 2)", "Error #VALUE!"},
      {"RANDARRAY(1, 1, 5, 5)", "Float 5"},
      {"RANDARRAY(2, 2, 3, 3)", "{Float 3; Float 3; Float 3; Float 3}"},
      {"RANDARRAY(1001, 1000)", "ERR: RANDARRAY: result too large (1001000 values); maximum is 1,000,000"},
      {"RANDARRAY(4294967296, 4294967296)", "ERR: RANDARRAY: result too large; maximum is 1,000,000 values"},
      {"RANDARRAY(1, 1, \"a\")", "Error #VALUE!"},
      {"RANDARRAY(1, 1, 0, 1, TRUE, 1)", "ERR: RANDARRAY takes at most 5 arguments"},
  });
  // Whole numbers are Integers from the floor of [min, max).
  for (int round = 0; round < 20; ++round) {
    const EvalResult r = eval_result(sheet, "RANDARRAY(2, 2, 1, 6, TRUE)");
    // ASSERT leaves the test here, so the lines below never read a failed result or a value that
    // is not an array.
    ASSERT_TRUE(r && r->is_array());
    ASSERT_EQ(r->as_array().size(), 4u);
    for (const Value& v : r->as_array()) {
      ASSERT_TRUE(v.is_integer());
      EXPECT_GE(v.as_integer(), 1);
      // The maximum of 6 is itself never drawn: the highest draw, just under 6, floors to 5.
      EXPECT_LE(v.as_integer(), 5);
    }
  }
  // No arguments, or zero counts: one Float in [0, 1).
  for (const char* text : {"RANDARRAY()", "RANDARRAY(0, 0)"}) {
    const EvalResult r = eval_result(sheet, text);
    ASSERT_TRUE(r && r->is_float()) << text;
    EXPECT_GE(r->as_float(), 0.0);
    EXPECT_LT(r->as_float(), 1.0);
  }
}

}  // namespace
}  // namespace quarvid
