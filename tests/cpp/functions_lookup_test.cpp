#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class LookupFunctions : public FunctionTest {};

TEST_F(LookupFunctions, LookupStopsAtTheFirstLargerValueWhileMatchScansEverything) {
  put_column("A1", {I(1), I(9), I(3)});
  put_column("B1", {S("one"), S("nine"), S("three")});
  expect_table({
      {"MATCH(5, A1:A3)", "Int 3"},
      {"LOOKUP(5, A1:A3)", "Int 1"},
      {"LOOKUP(5, A1:A3, B1:B3)", "Str one"},
      {"LOOKUP(0, A1:A3)", "Error #N/A"},
      {"LOOKUP(\"x\", A1:A3)", "Error #N/A"},
      {"LOOKUP(100, A1:A3, B1:B1)", "Error #N/A"},  // result list too short
      {"MATCH(5, A1:A3, -1)", "Int 2"},
      {"MATCH(9, A1:A3, 0)", "Int 2"},
      {"LOOKUP(1)", "ERR: LOOKUP requires 2 or 3 arguments"},
      {"MATCH(1, A1:A3, 1, 1)", "ERR: MATCH requires 2 or 3 arguments"},
  });
}

// Given a table of several rows and columns alone, LOOKUP searches its first
// row when it is wider than tall, otherwise its first column, and answers
// from the last row (column); one row or column, or a result given, is a
// list as before.
TEST_F(LookupFunctions, LookupOverATableSearchesItsLongerSide) {
  // A1:D2 wide: 10, 20, 30, 40 over a, b, c, d; F1:G3 tall: 1/a, 2/b, 3/c;
  // I1:K3 square: its first column 1, 2, 3, its last x, y, z.
  put_column("A1", {I(10), S("a")});
  put_column("B1", {I(20), S("b")});
  put_column("C1", {I(30), S("c")});
  put_column("D1", {I(40), S("d")});
  put_column("F1", {I(1), I(2), I(3)});
  put_column("G1", {S("a"), S("b"), S("c")});
  put_column("I1", {I(1), I(2), I(3)});
  put_column("J1", {I(7), I(8), I(9)});
  put_column("K1", {S("x"), S("y"), S("z")});
  expect_table({
      {"LOOKUP(25,A1:D2)", "Str b"},
      {"LOOKUP(40,A1:D2)", "Str d"},
      {"LOOKUP(5,A1:D2)", "Error #N/A"},
      {"LOOKUP(2,F1:G3)", "Str b"},
      {"LOOKUP(99,F1:G3)", "Str c"},
      {"LOOKUP(2.5,I1:K3)", "Str y"},
      {"LOOKUP(25,D2:A1)", "Str b"},
      {"LOOKUP(25,OFFSET(A1,0,0,2,4))", "Str b"},
      // A row or a column alone, and the vector form, read the list.
      {"LOOKUP(25,A1:D1)", "Int 20"},
      {"LOOKUP(2,F1:F3)", "Int 2"},
      {"LOOKUP(25,A1:D2,F1:F8)", "Int 2"},
  });
}

TEST_F(LookupFunctions, MatchModesOnText) {
  put_column("A1", {S("a"), S("b"), S("c")});
  expect_table({
      {"MATCH(\"b\", A1:A3, 0)", "Int 2"},
      {"MATCH(\"B\", A1:A3, 0)", "Int 2"},
      {"MATCH(\"b\", A1:A3)", "Int 2"},
      {"MATCH(\"bz\", A1:A3)", "Int 2"},
      {"MATCH(\"B\", A1:A3, -1)", "Int 3"},
      {"MATCH(\"0\", A1:A3)", "Error #N/A"},
      {"MATCH(\"b\", A1:A3, 0.5)", "Int 2"},
      {"MATCH(\"b\", A1:A3, 2)", "Error #VALUE!"},
      {"MATCH(\"b\", A1:A3, -3)", "Error #VALUE!"},
      {"MATCH(\"b\", A1:A3, \"x\")", "Error #VALUE!"},
      {"MATCH(A1:A2, A1:A3, 0)", "Error #VALUE!"},
      {"MATCH(1/0, A1:A3, 0)", "Error #DIV/0!"},
  });
}

TEST_F(LookupFunctions, ArrayResultsAreSearchedElementByElement) {
  // Argument lists spread an Array into its elements.
  expect_table({
      {"MATCH(2, SEQUENCE(3), 0)", "Int 2"},
      {"MATCH(2.5, SEQUENCE(3))", "Int 2"},
      {"XMATCH(3, SEQUENCE(3))", "Int 3"},
  });
}

TEST_F(LookupFunctions, XmatchModes) {
  put_column("A1", {I(5), I(8), I(7), I(7)});
  put_column("C1", {S("x"), S("y"), S("x"), S("z")});
  expect_table({
      {"XMATCH(7, A1:A4, 1)", "Int 3"},
      {"XMATCH(6, A1:A4, 1)", "Int 3"},
      {"XMATCH(6, A1:A4, -1)", "Int 1"},
      {"XMATCH(9, A1:A4, 1)", "Error #N/A"},
      {"XMATCH(4, A1:A4, -1)", "Error #N/A"},
      {"XMATCH(\"x\", C1:C4)", "Int 1"},
      {"XMATCH(\"x\", C1:C4, 0, -1)", "Int 3"},
      {"XMATCH(\"x\", C1:C4, 0, 2)", "Int 1"},
      {"XMATCH(\"x\", C1:C4, 0, -2)", "Int 1"},
      {"XMATCH(\"a\", A1:A4, -1)", "Error #N/A"},  // a text orders only against texts
      {"XMATCH(\"y\", C1:C4, -1)", "Int 2"},
      {"XMATCH(\"xa\", C1:C4, -1)", "Int 1"},        // the earliest of equal texts
      {"XMATCH(\"xa\", C1:C4, 1)", "Int 2"},
      {"XMATCH(\"X\", C1:C4, 1)", "Int 1"},
      {"XMATCH(C5:C6, C1:C4, 1)", "Error #VALUE!"},
      {"XMATCH(1/0, C1:C4, 1)", "Error #DIV/0!"},
      {"XMATCH(7, A1:A4, 2)", "Int 3"},  // a number is no pattern: exact
      {"XMATCH(7, A1:A4, 3)", "Error #VALUE!"},
      {"XMATCH(7)", "ERR: XMATCH requires 2 to 4 arguments"},
      // Searching from the end, the last of equal values wins in every
      // mode; a search mode other than 1, -1, 2 and -2 is #VALUE!.
      {"XMATCH(7, A1:A4, 0, -1)", "Int 4"},
      {"XMATCH(7, A1:A4, 1, -1)", "Int 4"},
      {"XMATCH(6, A1:A4, 1, -1)", "Int 4"},
      {"XMATCH(7.5, A1:A4, -1, -1)", "Int 4"},
      {"XMATCH(7.5, A1:A4, -1, 1)", "Int 3"},
      {"XMATCH(\"xa\", C1:C4, -1, -1)", "Int 3"},
      {"XMATCH(7, A1:A4, 0, 0)", "Error #VALUE!"},
      {"XMATCH(7, A1:A4, 0, 3)", "Error #VALUE!"},
      {"XMATCH(7, A1:A4, 0, -3)", "Error #VALUE!"},
      {"XLOOKUP(6, A1:A4, C1:C4, \"none\", 1, -1)", "Str z"},
      {"XLOOKUP(6, A1:A4, C1:C4, \"none\", 1, 1)", "Str x"},
      {"XLOOKUP(7, A1:A4, C1:C4, \"none\", 0, 5)", "Error #VALUE!"},
  });
}

// The exact lookups read "*", "?" and "~" in a text as the criteria do
// (COUNTIF(A1:A9,"c*") counts what MATCH("c*",A1:A9,0) finds); XMATCH and
// XLOOKUP only with match mode 2, and never with a binary search.
TEST_F(LookupFunctions, ExactLookupsTakeWildcards) {
  // A9 holds the empty text; A10 is blank.
  put_column("A1", {S("apple"), S("Banana"), S("cherry"), S("a*c"), S("abc"), I(120), S("120"), S("a~c"),
                    S("")});
  put_column("B1", {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)});
  put_column("D10", {S("north")});
  put_column("E10", {S("south")});
  put_column("D11", {I(1)});
  put_column("E11", {I(2)});
  expect_table({
      {"MATCH(\"c*\", A1:A9, 0)", "Int 3"},
      {"MATCH(\"C*\", A1:A9, 0)", "Int 3"},      // letter case aside
      {"MATCH(\"*AN*\", A1:A9, 0)", "Int 2"},
      {"MATCH(\"?pple\", A1:A9, 0)", "Int 1"},
      {"MATCH(\"??pple\", A1:A9, 0)", "Error #N/A"},
      {"MATCH(\"a?c\", A1:A9, 0)", "Int 4"},     // "?" is any character, "*" too
      {"MATCH(\"a~*c\", A1:A9, 0)", "Int 4"},    // "~*" a star
      {"MATCH(\"a~?c\", A1:A9, 0)", "Error #N/A"},
      {"MATCH(\"a~~c\", A1:A9, 0)", "Int 8"},  // "~~" a tilde, with or without "*" or "?"
      {"MATCH(\"a~c\", A1:A9, 0)", "Int 8"},   // before any other character "~" is itself
      {"COUNTIF(A1:A9, \"a~~c\")", "Int 1"},
      {"MATCH(\"1*\", A1:A9, 0)", "Int 7"},      // texts only: the number 120 is passed over
      {"MATCH(120, A1:A9, 0)", "Int 6"},          // a number is no pattern
      {"MATCH(\"*\", A9:A10, 0)", "Int 1"},      // the empty text is a text, a blank is not
      {"MATCH(\"*\", A10:A11, 0)", "Error #N/A"},
      {"MATCH(\"z*\", A1:A9, 0)", "Error #N/A"},
      {"VLOOKUP(\"b*\", A1:B9, 2, FALSE)", "Int 2"},
      {"VLOOKUP(\"*rr?\", A1:B9, 2, 0)", "Int 3"},
      {"VLOOKUP(\"q*\", A1:B9, 2, FALSE)", "Error #N/A"},
      {"HLOOKUP(\"s*\", D10:E11, 2, FALSE)", "Int 2"},
      {"XMATCH(\"c*\", A1:A9)", "Error #N/A"},   // match mode 0: the text as written
      {"XMATCH(\"c*\", A1:A9, 2)", "Int 3"},
      {"XMATCH(\"a*\", A1:A9, 2, -1)", "Int 8"},  // the last match
      {"XMATCH(\"a*\", A1:A9, 2, 2)", "Error #VALUE!"},
      {"XMATCH(\"a*\", A1:A9, 2, -2)", "Error #VALUE!"},
      {"XMATCH(\"apple\", A1:A9, 2, 2)", "Error #VALUE!"},
      {"XMATCH(\"APPLE\", A1:A9, 2)", "Int 1"},
      {"XLOOKUP(\"*rr*\", A1:A9, B1:B9, \"none\", 2)", "Int 3"},
      {"XLOOKUP(\"q*\", A1:A9, B1:B9, \"none\", 2)", "Str none"},
      {"XLOOKUP(\"?\", A1:A9, B1:B9, \"none\", 2, -1)", "Str none"},
  });
}

TEST_F(LookupFunctions, XlookupNotFoundAndShortReturnLists) {
  put_column("A1", {I(1), I(2), I(3), I(4)});
  put_column("B1", {S("a"), S("b"), S("c"), S("d")});
  expect_table({
      {"XLOOKUP(3, A1:A4, B1:B4)", "Str c"},
      {"XLOOKUP(4, A1:A4, B1:B2)", "Empty"},
      {"XLOOKUP(9, A1:A4, B1:B4, \"none\")", "Str none"},
      {"XLOOKUP(9, A1:A4, B1:B4)", "Error #N/A"},
      {"XLOOKUP(9, A1:A4, B1:B4, 1/0)", "Error #DIV/0!"},
      {"XLOOKUP(1, A1:A4, B1:B4, 1/0)", "Str a"},
      {"XLOOKUP(1, A1:A4, B1:B4, C1:C2)", "Str a"},
      {"XLOOKUP(2.5, A1:A4, B1:B4, 0, 1)", "Str c"},
      {"XLOOKUP(2.5, A1:A4, B1:B4, 0, -1)", "Str b"},
      {"XLOOKUP(1, A1:A4, B1:B4, 0, 3)", "Error #VALUE!"},
      {"XLOOKUP(1, A1:A4)", "ERR: XLOOKUP requires 3 to 6 arguments"},
  });
}

TEST_F(LookupFunctions, XlookupReturnsTheMatchingRowOrColumnOfAWiderRange) {
  put_column("A1", {S("p"), S("q"), S("r")});
  put_column("B1", {I(1), I(2), I(3)});
  put_column("C1", {I(10), I(20), I(30)});
  put("E1", S("p"));
  put("F1", S("q"));
  put("E2", I(7));
  put("F2", I(8));
  put("E3", I(70));
  put("F3", I(80));
  expect_table({
      {"XLOOKUP(\"q\", A1:A3, B1:C3)", "{Int 2; Int 20}"},
      {"XLOOKUP(\"r\", A1:A3, C3:B1)", "{Int 3; Int 30}"},
      {"XLOOKUP(\"r\", A1:A3, B1:C2)", "Empty"},  // the return range is shorter
      {"XLOOKUP(\"q\", E1:F1, E2:F3)", "{Int 8; Int 80}"},
      {"XLOOKUP(\"q\", A1:A3, C1:C3)", "Int 20"},
      {"SUM(XLOOKUP(\"p\", A1:A3, B1:C3))", "Int 11"},
  });
}

TEST_F(LookupFunctions, VlookupExactAndApproximate) {
  put_column("A1", {I(10), I(20), I(30)});
  put_column("B1", {S("ten"), S("twenty"), S("thirty")});
  expect_table({
      {"VLOOKUP(25, A1:B3, 2)", "Str twenty"},
      {"VLOOKUP(5, A1:B3, 2)", "Error #N/A"},
      {"VLOOKUP(1000, A1:B3, 2)", "Str thirty"},
      {"VLOOKUP(20, A1:B3, 2, FALSE)", "Str twenty"},
      {"VLOOKUP(25, A1:B3, 2, FALSE)", "Error #N/A"},
      {"VLOOKUP(25, A1:B3, 2, \"FALSE\")", "Str twenty"},  // a non-empty text is true
      {"VLOOKUP(25, A1:B3, 2, 0)", "Error #N/A"},
      {"VLOOKUP(30, A1:B3, 1.9, FALSE)", "Int 30"},
      {"VLOOKUP(\"x\", A1:B3, 2)", "Error #N/A"},  // a text orders only against texts
      {"VLOOKUP(20, A1:C3, 3, FALSE)", "Empty"},
      {"VLOOKUP(20, A1, 1)", "Int 10"},  // one cell is a table too
      {"VLOOKUP(20, 5, 1)", "Error #VALUE!"},
      {"VLOOKUP(20, A1:B3)", "ERR: VLOOKUP requires 3 or 4 arguments"},
      {"VLOOKUP(20, A1:B3, \"x\")", "Error #VALUE!"},
  });
}

TEST_F(LookupFunctions, TableIndexOutsideTheTableNeverReadsOutsideIt) {
  put_column("A1", {I(10), I(20), I(30)});
  put_column("B1", {I(1), I(2), I(3)});
  put("D2", S("outside"));  // right of the table, where a wrapped index would land
  put("A4", S("below"));
  put("B4", S("below"));
  expect_table({
      {"VLOOKUP(20, A1:B3, 0)", "Error #VALUE!"},
      {"VLOOKUP(20, A1:B3, 0, 1/0)", "Error #VALUE!"},  // the 4th argument is not evaluated
      {"VLOOKUP(20, A1:B3, 3)", "Error #REF!"},
      {"VLOOKUP(20, A1:B3, 4, FALSE)", "Error #REF!"},
      {"VLOOKUP(20, A1:B3, 4294967295)", "Error #REF!"},
      {"VLOOKUP(20, A1:B3, 1000000000000000000000000000000)", "Error #REF!"},
      {"HLOOKUP(10, A1:B3, 4, FALSE)", "Error #REF!"},
      {"HLOOKUP(10, A1:B3, 0, FALSE)", "Error #VALUE!"},
      {"HLOOKUP(10, A1:B3, 3, FALSE)", "Int 30"},
      {"HLOOKUP(1, A1:B3, 2, FALSE)", "Int 2"},
      {"HLOOKUP(1, A1:B3, 4294967296, FALSE)", "Error #REF!"},
  });
}

TEST_F(LookupFunctions, ApproximateMatchingOrdersTextsAmongTexts) {
  put_column("A1", {S("apple"), S("Banana"), S("cherry"), S("date")});
  put_column("B1", {I(1), I(2), I(3), I(4)});
  expect_table({
      {"VLOOKUP(\"banana\", A1:B4, 2)", "Int 2"},
      {"VLOOKUP(\"c\", A1:B4, 2)", "Int 2"},
      {"VLOOKUP(\"zebra\", A1:B4, 2)", "Int 4"},
      {"VLOOKUP(\"aardvark\", A1:B4, 2)", "Error #N/A"},
      {"VLOOKUP(5, A1:B4, 2)", "Error #N/A"},
      {"LOOKUP(\"CHERRY\", A1:A4, B1:B4)", "Int 3"},
      {"LOOKUP(\"d\", A1:A4, B1:B4)", "Int 3"},
      {"MATCH(\"cz\", A1:A4)", "Int 3"},
      {"XLOOKUP(\"c\", A1:A4, B1:B4, \"-\", 1)", "Int 3"},
      {"XLOOKUP(\"c\", A1:A4, B1:B4, \"-\", -1)", "Int 2"},
  });
}

TEST_F(LookupFunctions, ReversedTableCornersReadTheSameRectangle) {
  put_column("A1", {I(10), I(20), I(30)});
  put_column("C1", {S("x"), S("y"), S("z")});
  expect_table({
      {"VLOOKUP(20, C3:A1, 3, FALSE)", "Str y"},
      {"VLOOKUP(20, A3:C1, 3, FALSE)", "Str y"},
      {"VLOOKUP(25, C3:A1, 1)", "Int 20"},
      {"HLOOKUP(10, C3:A1, 2, FALSE)", "Int 20"},
  });
}

TEST_F(LookupFunctions, HlookupReadsAlongTheFirstRow) {
  put("A1", I(1));
  put("B1", I(5));
  put("C1", I(9));
  put("A2", S("p"));
  put("B2", S("q"));
  put("C2", S("r"));
  expect_table({
      {"HLOOKUP(6, A1:C2, 2)", "Str q"},
      {"HLOOKUP(9, A1:C2, 2, FALSE)", "Str r"},
      {"HLOOKUP(0, A1:C2, 2)", "Error #N/A"},
      {"HLOOKUP(1, A1, 1)", "Int 1"},
      {"HLOOKUP(1, 5, 1)", "Error #VALUE!"},
  });
}

TEST_F(LookupFunctions, LargeTablesAndLists) {
  // A table lookup reads cell by cell and is not bound by the list limit.
  put("A1048576", I(7));
  put("B1048576", S("last"));
  expect_table({
      {"VLOOKUP(7, A1:B1048576, 2, FALSE)", "Str last"},
      {"VLOOKUP(7, A1:B1048576, 2)", "Str last"},  // across a million blanks
      {"VLOOKUP(0, A1:B1048576, 2)", "Error #N/A"},  // blanks are no 0
      // Tables at the very end of the sheet.
      {"VLOOKUP(1, A1048575:B1048576, 2, FALSE)", "Error #N/A"},
      {"VLOOKUP(0, A1048575:B1048576, 2)", "Error #N/A"},
      {"VLOOKUP(7, A1048575:B1048576, 2)", "Str last"},
      {"MATCH(7, A1:A1000001, 0)", "ERR: Range too large (1000001 cells); maximum is 1,000,000"},
  });
}

// The approximate lookups pass over blank cells, as applications do: a
// position holding no cell, or a cell stored without a value or a formula.
// A formula cell is never blank: without a value it reads as 0, what
// applications store for a formula whose result is an empty cell.
TEST_F(LookupFunctions, ApproximateLookupsPassOverBlanks) {
  // 10, a stored blank, 30, then stored blanks to row 6.
  put_column("A1", {I(10), Value(), I(30), Value(), Value(), Value()});
  put_column("B1", {S("r10"), S("r20"), S("r30"), S("r40"), S("r50"), S("r60")});
  // -5, a formula without a value, 5.
  put("A8", I(-5));
  sheet.put(9, 1, Cell(Value(), "=Other!A1"));
  put("A10", I(5));
  put_column("B8", {S("m5"), S("f"), S("p5")});
  // One key, a run of blanks longer than the rows looked up one by one, a
  // second key: the search crosses the run through the stored rows.
  put("A30", I(1));
  put("A70", I(2));
  put("B30", S("one"));
  put("B70", S("two"));
  // Across: blanks before, between and after the keys.
  put("C20", I(5));
  put("XFA20", I(15));
  put("C21", S("c5"));
  put("XFA21", S("c15"));
  expect_table({
      {"VLOOKUP(35, A1:B6, 2)", "Str r30"},
      {"VLOOKUP(25, A1:B6, 2, TRUE)", "Str r10"},
      {"MATCH(35, A1:A6)", "Int 3"},
      {"MATCH(0, A1:A6, -1)", "Int 3"},
      {"LOOKUP(35, A1:A6, B1:B6)", "Str r30"},
      {"XMATCH(35, A1:A6, -1)", "Int 3"},
      {"XMATCH(0, A1:A6, 1)", "Int 1"},
      {"XLOOKUP(5, A1:A6, B1:B6, \"none\", -1)", "Str none"},
      // An array's element made from a blank cell is no blank: it counts
      // as 0 (MATCH takes the last 0, XMATCH the first).
      {"MATCH(35, TRANSPOSE(A1:A6))", "Int 6"},
      {"XMATCH(0, TRANSPOSE(A1:A6), 1)", "Int 2"},
      {"VLOOKUP(1, A8:B10, 2)", "Str f"},
      {"VLOOKUP(0, A8:B10, 2)", "Str f"},
      {"MATCH(0, A8:A10)", "Int 2"},
      {"XMATCH(1, A8:A10, -1)", "Int 2"},
      {"LOOKUP(1, A8:A10, B8:B10)", "Str f"},
      {"VLOOKUP(1.5, A30:B130, 2)", "Str one"},
      {"VLOOKUP(2, A30:B130, 2)", "Str two"},
      {"VLOOKUP(2, A29:B69, 2)", "Str one"},
      {"VLOOKUP(0, A30:B130, 2)", "Error #N/A"},
      {"HLOOKUP(10, A20:XFD21, 2)", "Str c5"},
      {"HLOOKUP(100, A20:XFD21, 2)", "Str c15"},
      {"HLOOKUP(0, A20:XFD21, 2)", "Error #N/A"},
      {"HLOOKUP(0, D20:XEZ21, 2)", "Error #N/A"},
  });
}

// A scan of a long column reads its filled rows through the sheet's kept
// line only where they are few among the stored rows: a dense column is
// walked and nothing is kept for it. What is kept is a bit per row, and
// follows an edit in the middle of the column.
TEST_F(LookupFunctions, OnlyAColumnWhoseFilledCellsAreFewIsGathered) {
  constexpr std::uint32_t kRows = 4000;
  for (std::uint32_t r = 1; r <= kRows; ++r) sheet.put_value(r, 1, I(r));
  for (std::uint32_t k = 1; k * 100 <= kRows; ++k) sheet.put_value(k * 100, 2, I(k));
  expect_table({
      {"MATCH(2500.5, A1:A4000)", "Int 2500"},
      {"VLOOKUP(2500.5, A1:B4000, 2)", "Int 25"},
      {"XMATCH(2500.5, A1:A4000, -1)", "Int 2500"},
  });
  EXPECT_EQ(sheet.kept_filled_in_column(1), nullptr);
  expect_table({
      {"MATCH(25.5, B1:B4000)", "Int 2500"},
      {"MATCH(0.5, B1:B4000)", "Error #N/A"},
      {"XMATCH(25.5, B1:B4000, 1)", "Int 2600"},
  });
  ASSERT_NE(sheet.kept_filled_in_column(2), nullptr);
  EXPECT_EQ(sheet.kept_filled_in_column(1), nullptr);
  // A bit per row up to the last stored one, and the summaries above.
  EXPECT_LE(sheet.kept_filled_in_column(2)->bytes(), FilledLine(kRows + 1).bytes());
  EXPECT_LT(sheet.kept_filled_in_column(2)->bytes(), kRows / 8 + 256);
  // Written and cleared in the middle: followed, not gathered again.
  sheet.put_value(2550, 2, F(25.7));
  sheet.erase(1000, 2);
  const FilledLine* kept = sheet.kept_filled_in_column(2);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->count(), kRows / 100);
  expect_table({
      {"MATCH(25.6, B1:B4000)", "Int 2500"},
      {"MATCH(25.8, B1:B4000)", "Int 2550"},
      {"MATCH(10.5, B1:B4000)", "Int 900"},
      {"VLOOKUP(25.8, B1:B4000, 1)", "Float 25.7"},
  });
  EXPECT_EQ(sheet.kept_filled_in_column(2), kept);
}

}  // namespace
}  // namespace quarvid
