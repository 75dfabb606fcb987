#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class ReferenceFunctions : public FunctionTest {
 protected:
  void SetUp() override {
    // Each cell holds its own address as text.
    for (const char* a1 : {"A1", "B1", "C1", "A2", "B2", "C2", "A3", "B3", "C3", "B4", "C4", "D4"})
      put(a1, S(a1));
  }
};

TEST_F(ReferenceFunctions, IndexInsideTheTable) {
  expect_table({
      {"INDEX(A1:C3, 2, 3)", "Str C2"},
      {"INDEX(A1:C3, 2)", "Str A2"},
      {"INDEX(A1:C3, 2.9, 1.2)", "Str A2"},
      {"INDEX(C3:A1, 1, 1)", "Str A1"},  // reversed corners: the same rectangle
      {"INDEX(A1:C1, 3)", "Str C1"},     // one row: the index counts columns
      {"INDEX(A1:A3, 3)", "Str A3"},
      {"INDEX(A1, 1)", "Str A1"},  // one cell is a table too
      {"INDEX(5, 1)", "Error #VALUE!"},
      {"INDEX(A1:C3)", "ERR: INDEX requires 2 or 3 arguments"},
      {"INDEX(A1:C3, \"x\")", "Error #VALUE!"},
  });
}

TEST_F(ReferenceFunctions, IndexBeyondTheTableIsRefError) {
  expect_table({
      {"INDEX(B2:C3, 5, 1)", "Error #REF!"},
      {"INDEX(B2:C3, 3, 1)", "Error #REF!"},
      {"INDEX(B2:C3, 1, 3)", "Error #REF!"},
      {"INDEX(B2:C3, 4294967295, 4294967295)", "Error #REF!"},
      {"INDEX(A1:C1, 4)", "Error #REF!"},
  });
}

TEST_F(ReferenceFunctions, IndexZeroSelectsAWholeRowOrColumn) {
  expect_table({
      {"INDEX(A1:C3, 0, 2)", "{Str B1; Str B2; Str B3}"},
      {"INDEX(A1:C3, 2, 0)", "{Str A2; Str B2; Str C2}"},
      {"INDEX(A1:B2, 0, 0)", "{Str A1; Str B1; Str A2; Str B2}"},
      // A negative position names nothing: #VALUE!.
      {"INDEX(B2:C3, -1, 1)", "Error #VALUE!"},
      {"INDEX(B2:C3, 1, -1)", "Error #VALUE!"},
      {"INDEX(B2:C3, -0.5, 1)", "{Str B2; Str B3}"},
      {"INDEX(B2:B3, -1)", "Error #VALUE!"},
      {"INDEX(A1:A1048576, 0, 1)", "ERR: INDEX: result too large (1048576 values); maximum is 1,000,000"},
  });
}

TEST_F(ReferenceFunctions, ChooseEvaluatesOnlyTheChosenArgument) {
  expect_table({
      {"CHOOSE(2, \"a\", \"b\", \"c\")", "Str b"},
      {"CHOOSE(2.9, \"a\", \"b\")", "Str b"},
      {"CHOOSE(1, \"a\", A1:A2)", "Str a"},
      {"CHOOSE(1, \"a\", 1/0)", "Str a"},
      {"CHOOSE(2, \"a\", A1:A2)", "Error #VALUE!"},
      {"CHOOSE(3, \"a\", \"b\")", "Error #VALUE!"},
      {"CHOOSE(0, \"a\")", "Error #VALUE!"},
      {"CHOOSE(-1, \"a\")", "Error #VALUE!"},
      {"CHOOSE(1000000000000000000000000000000, \"a\")", "Error #VALUE!"},
      {"CHOOSE(1)", "ERR: CHOOSE requires at least 2 arguments"},
  });
}

TEST_F(ReferenceFunctions, ColumnReadsTheReferenceWithoutEvaluatingIt) {
  expect_table({
      {"COLUMN()", "Int 1"},
      {"COLUMN(C5)", "Int 3"},
      {"COLUMN(D2:B9)", "Int 2"},
      {"COLUMN(XFD1:XFD1048576)", "Int 16384"},
      {"COLUMN(1/0)", "Int 1"},
      {"COLUMN(A1:A2, 7)", "ERR: COLUMN takes at most 1 argument"},
      {"COLUMN(CHOOSE(0, 1))", "Int 1"},
  });
}

TEST_F(ReferenceFunctions, OffsetStaysInsideTheAddressableCells) {
  expect_table({
      {"OFFSET(B2, 1, 1)", "Str C3"},
      {"OFFSET(B2, -1, 0)", "Str B1"},
      {"OFFSET(B2, -2, 0)", "Error #REF!"},
      {"OFFSET(B2, 0, -2)", "Error #REF!"},
      // A height and width (by default the reference's) make a rectangle of
      // that size, its values an array.
      {"OFFSET(B2:D4, 0, 0, 3, 3)", "{Str B2; Str C2; Empty; Str B3; Str C3; Empty; Str B4; Str C4; Str D4}"},
      {"OFFSET(D4:B2, 1, 1)", "{Str C3; Empty; Empty; Str C4; Str D4; Empty; Empty; Empty; Empty}"},
      {"OFFSET(A1, 1, 1, 2, 1)", "{Str B2; Str B3}"},
      {"OFFSET(A1, 1, 1, 1, 2)", "{Str B2; Str C2}"},
      {"OFFSET(B2:C3, 0, 0, 1, 1)", "Str B2"},
      {"OFFSET(B2:C3, 1, 0, 1)", "{Str B3; Str C3}"},
      {"OFFSET(B2, 0, 0, 0, 1)", "Error #REF!"},
      {"OFFSET(B2, 0, 0, 1, -1)", "Error #REF!"},
      {"OFFSET(A1, 0, 0, 1048576, 16384)", "ERR: OFFSET: result too large (17179869184 values); maximum is 1,000,000"},
      {"OFFSET(B2, 0, 0, 4294967295, 1)", "Error #REF!"},
      {"OFFSET(B2, 5, 5)", "Empty"},
      // The sheet ends at row 1,048,576 and column 16,384: a rectangle that
      // ends on them is read, one reaching a cell past them is #REF!.
      {"OFFSET(A1, 1048575, 16383)", "Empty"},
      {"OFFSET(A1, 1048576, 0)", "Error #REF!"},
      {"OFFSET(A1, 0, 16384)", "Error #REF!"},
      {"OFFSET(A1, 1048575, 0, 2, 1)", "Error #REF!"},
      {"OFFSET(A1, 0, 16383, 1, 2)", "Error #REF!"},
      {"OFFSET(B2, 0, 0, 1048576)", "Error #REF!"},
      {"OFFSET(B2, 0, 0, 1, 16384)", "Error #REF!"},
      {"OFFSET(B2:C3, 1048574, 0)", "Error #REF!"},  // the reference's own height reaches past
      // Huge shifts and sizes neither overflow nor wrap around into the sheet.
      {"OFFSET(B2, 9300000000000000000, 0)", "Error #REF!"},
      {"OFFSET(B2, -9300000000000000000, 0)", "Error #REF!"},
      {"OFFSET(B2, 4294967295, 0)", "Error #REF!"},
      {"OFFSET(B2, 0, 4294967294)", "Error #REF!"},
      {"OFFSET(B2, 1, 1, 9300000000000000000, 9300000000000000000)", "Error #REF!"},
      {"OFFSET(B2, -2, 0, -9300000000000000000)", "Error #REF!"},  // row 0 plus the least 64-bit height
      {"OFFSET(B2, 0, -2, 1, -9300000000000000000)", "Error #REF!"},
      {"OFFSET(5, 1, 1)", "Error #VALUE!"},
      {"OFFSET(B2, 1)", "ERR: OFFSET requires 3 to 5 arguments"},
      {"OFFSET(B2, 1, 1, 1, 1, 1)", "ERR: OFFSET requires 3 to 5 arguments"},
  });
}

// Functions read a rectangle OFFSET makes as they read a range.
TEST_F(ReferenceFunctions, OffsetRectanglesReadLikeRanges) {
  put_column("E1", {I(1), I(2), I(3), S("x"), B(true)});
  expect_table({
      {"SUM(OFFSET(E1, 0, 0, 3, 1))", "Int 6"},
      {"SUM(OFFSET(A1, 0, 4, 5, 1))", "Int 6"},
      {"COUNT(OFFSET(E1, 0, 0, 6, 1))", "Int 3"},
      {"COUNTA(OFFSET(E1, 1, 0, 5, 1))", "Int 4"},
      {"AVERAGE(OFFSET(E2, 0, 0, 2))", "Float 2.5"},
      {"MAX(OFFSET(E1:E2, 1, 0))", "Int 3"},
      {"SUMIF(OFFSET(E1, 0, 0, 3), \">1\")", "Int 5"},
  });
}

// OFFSET, INDEX, INDIRECT, CHOOSE, IF and their kind give back a reference
// wherever a function takes a range: a rectangle of the sheet, not a list
// of values, so functions that need its rows and columns, its cells or its
// place read it as they read a range written in the formula.
TEST_F(ReferenceFunctions, ReferencesGivenBackReadAsRanges) {
  put_column("E1", {I(1), I(2), I(3), S("x"), B(true)});
  put_column("F1", {I(10), I(20), I(30), I(40), I(50)});
  sheet.put(7, 8, Cell(I(6), "=SUM(E1:E3)"));  // H7
  expect_table({
      {"INDEX(OFFSET(A1,0,0,3,3),2,2)", "Str B2"},
      {"INDEX(OFFSET(E1,1,0,3,2),3,2)", "Int 40"},
      {"INDEX(INDEX(A1:C3,0,2),3)", "Str B3"},
      {"INDEX(CHOOSE(2,A1:A3,B1:C3),1,2)", "Str C1"},
      {"INDEX(LET(n,2,OFFSET(A1,0,0,n,n)),2,2)", "Str B2"},
      {"XLOOKUP(3,OFFSET(E1,0,0,5),OFFSET(E1,0,1,5))", "Int 30"},
      {"XLOOKUP(2,OFFSET(E1,0,0,3),OFFSET(E1,0,0,3,2))", "{Int 2; Int 20}"},
      {"TRANSPOSE(OFFSET(E1,0,0,2,2))", "{Int 1; Int 2; Int 10; Int 20}"},
      {"FILTER(OFFSET(E1,0,0,3,2),OFFSET(E1,0,0,3)>1)", "{Int 2; Int 20; Int 3; Int 30}"},
      {"BYROW(OFFSET(E1,0,0,2,2),LAMBDA(r,SUM(r)))", "{Int 11; Int 22}"},
      {"FORMULATEXT(OFFSET(A1,6,7))", "Str =SUM(E1:E3)"},
      {"FORMULATEXT(INDEX(A1:H9,7,8))", "Str =SUM(E1:E3)"},
      {"FORMULATEXT(OFFSET(A1,0,6))", "Error #N/A"},
      {"ROW(IFS(FALSE,A1,TRUE,C3:D4))", "Int 3"},
      {"COLUMN(IFERROR(OFFSET(A1,0,-1),D2))", "Int 4"},
      {"SUMIF(OFFSET(E1,0,0,5),\">1\",OFFSET(F1,0,0,1))", "Int 50"},  // sum_range takes the criteria's shape
      // A reference beyond the sheet is #REF! wherever it is read.
      {"VLOOKUP(1,OFFSET(E1,-1,0,2,2),2,FALSE)", "Error #REF!"},
      {"COUNTIF(OFFSET(E1,0,-5),1)", "Error #REF!"},
      {"INDEX(OFFSET(E1,0,0,0),1)", "Error #REF!"},
      {"ROW(OFFSET(E1,-1,0))", "Error #REF!"},
      {"COLUMN(OFFSET(E1,0,16384))", "Error #REF!"},
      {"CELL(\"contents\",OFFSET(E1,1048576,0))", "Error #REF!"},
      {"CELL(\"row\",IF(TRUE,INDIRECT(\"A1048577\")))", "Error #REF!"},
      {"FORMULATEXT(INDEX(A1:H9,10,1))", "Error #REF!"},
      {"ROW(IFERROR(OFFSET(E1,-1,0),C3))", "Int 3"},
      // A lone rectangle is read from its stored cells, of any size, as a
      // range written in the formula is; a list of it has the list limit.
      {"SUM(OFFSET(E1,0,0,1048576,1))", "Int 6"},
      {"COUNTIF(OFFSET(E1,0,0,1048576,1),1)", "ERR: Range too large (1048576 cells); maximum is 1,000,000"},
      // Nor does one past the sheet's last row or column read anything.
      {"SUM(OFFSET(E1,0,0,1048577,1))", "Error #REF!"},
      {"SUM(OFFSET(E1,1048575,0,2,1))", "Error #REF!"},
      {"SUM(OFFSET(E1,0,0,2,16381))", "Error #REF!"},
      {"INDEX(OFFSET(E1,0,16380,3,1),1)", "Error #REF!"},
      {"ISERROR(OFFSET(E1,1048576,0))", "Bool TRUE"},
      {"COUNTIF(OFFSET(E1,1048576,0),1)", "Error #REF!"},
      // What is no reference stays refused.
      {"INDEX(SUM(E1:E3),1)", "Error #VALUE!"},
      {"OFFSET(\"A1\",1,1)", "Error #VALUE!"},
  });
}

TEST_F(ReferenceFunctions, AddressTexts) {
  expect_table({
      {"ADDRESS(3, 2)", "Str $B$3"},
      {"ADDRESS(3, 2, 2)", "Str B$3"},
      {"ADDRESS(3, 2, 3)", "Str $B3"},
      {"ADDRESS(3, 28, 4)", "Str AB3"},
      {"ADDRESS(3.7, 2.2)", "Str $B$3"},
      {"ADDRESS(3, 2, 4.9)", "Str B3"},
      {"ADDRESS(1048576, 16384)", "Str $XFD$1048576"},
      // abs_num names one of four forms; a1 FALSE writes R1C1, its relative
      // parts in brackets.
      {"ADDRESS(5, 28, 1, FALSE)", "Str R5C28"},
      {"ADDRESS(5, 28, 2, FALSE)", "Str R5C[28]"},
      {"ADDRESS(5, 28, 3, 0)", "Str R[5]C28"},
      {"ADDRESS(5, 28, 4, FALSE)", "Str R[5]C[28]"},
      {"ADDRESS(5, 28, 1, TRUE)", "Str $AB$5"},
      {"ADDRESS(5, 28, 1, 2)", "Str $AB$5"},
      // The sheet name as a formula writes it: quoted unless it reads back
      // bare, inner quotes doubled; an empty one adds nothing.
      {"ADDRESS(2, 3, 2, TRUE, \"My Sheet\")", "Str 'My Sheet'!C$2"},
      {"ADDRESS(2, 3, 1, TRUE, \"Sheet1\")", "Str Sheet1!$C$2"},
      {"ADDRESS(2, 3, 1, FALSE, \"Sheet1\")", "Str Sheet1!R2C3"},
      {"ADDRESS(2, 3, 4, FALSE, \"it's\")", "Str 'it''s'!R[2]C[3]"},
      {"ADDRESS(2, 3, 1, TRUE, \"A1\")", "Str 'A1'!$C$2"},
      {"ADDRESS(2, 3, 1, TRUE, \"1abc\")", "Str '1abc'!$C$2"},
      {"ADDRESS(2, 3, 1, TRUE, 5)", "Str '5'!$C$2"},
      {"ADDRESS(2, 3, 1, TRUE, \"\")", "Str $C$2"},
      {"ADDRESS(2, 3, 1, TRUE, Z99)", "Str $C$2"},
      // Outside the forms, or outside the sheet: #VALUE!.
      {"ADDRESS(3, 2, 0)", "Error #VALUE!"},
      {"ADDRESS(3, 2, 5)", "Error #VALUE!"},
      {"ADDRESS(3, 2, -1)", "Error #VALUE!"},
      {"ADDRESS(3, 2, 1, \"x\")", "Error #VALUE!"},
      {"ADDRESS(3, 2, 1, TRUE, 1/0)", "Error #DIV/0!"},
      {"ADDRESS(0, 0)", "Error #VALUE!"},
      {"ADDRESS(-1, 1)", "Error #VALUE!"},
      {"ADDRESS(1048577, 1)", "Error #VALUE!"},
      {"ADDRESS(1, 16385, 1, FALSE)", "Error #VALUE!"},
      {"ADDRESS(1)", "ERR: ADDRESS requires 2 to 5 arguments"},
      {"ADDRESS(1, 1, 1, TRUE, \"S\", 1)", "ERR: ADDRESS requires 2 to 5 arguments"},
  });
}

TEST_F(ReferenceFunctions, IndirectReadsOneCellOfTheActiveSheet) {
  expect_table({
      {"INDIRECT(\"b3\")", "Str B3"},
      {"INDIRECT(\" B3 \")", "Str B3"},
      {"INDIRECT(\"$C$2\")", "Str C2"},
      {"INDIRECT(\"C3:A1\")", "Str A1"},
      {"INDIRECT(\"Sheet2!A1\")", "Error #REF!"},
      {"INDIRECT(\"A0\")", "Error #REF!"},
      // The sheet's last cell is an address; one past its last row or
      // column names no cell, wherever the reference is read.
      {"INDIRECT(\"xfd1048576\")", "Empty"},
      {"INDIRECT(\"XFE1\")", "Error #REF!"},
      {"INDIRECT(\"A1048577\")", "Error #REF!"},
      {"SUM(INDIRECT(\"A1:A1048577\"))", "Error #REF!"},
      {"ISERROR(INDIRECT(\"A1:XFE1\"))", "Bool TRUE"},
      {"INDIRECT(\"\")", "Error #REF!"},
      {"INDIRECT(5)", "Error #VALUE!"},
      {"INDIRECT(Z99)", "Error #VALUE!"},
      {"INDIRECT()", "ERR: INDIRECT requires 1 or 2 arguments"},
      {"INDIRECT(\"A1\", TRUE, 1)", "ERR: INDIRECT requires 1 or 2 arguments"},
  });
}

// With a1 FALSE the text is an R1C1 address; relative parts count from the
// formula's cell, here A1 (tests/python checks them from other cells).
TEST_F(ReferenceFunctions, IndirectReadsR1C1Addresses) {
  expect_table({
      {"INDIRECT(\"R2C3\", FALSE)", "Str C2"},
      {"INDIRECT(\"r3c2\", 0)", "Str B3"},
      {"INDIRECT(\" R4C4 \", FALSE)", "Str D4"},
      {"INDIRECT(\"R[1]C[2]\", FALSE)", "Str C2"},
      {"INDIRECT(\"RC[1]\", FALSE)", "Str B1"},
      {"INDIRECT(\"R[+2]C\", FALSE)", "Str A3"},
      {"COUNTA(INDIRECT(\"R1C1:R3C3\", FALSE))", "Int 9"},
      {"ROW(INDIRECT(\"R3C1:R1C2\", FALSE))", "Int 1"},
      {"INDIRECT(\"R2C3\", TRUE)", "Error #REF!"},
      // A1 text read as R1C1 names nothing, and a part before the sheet's
      // first cell, a whole row or column and a \"$\" sign neither.
      {"INDIRECT(\"B2\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R[-1]C1\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R0C1\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R1048577C1\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R1C16385\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R2\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"C3\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R$2C3\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R[1C1\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R1C1:\", FALSE)", "Error #REF!"},
      {"INDIRECT(\"R2C3\", \"x\")", "Error #VALUE!"},
  });
}

}  // namespace
}  // namespace quarvid
