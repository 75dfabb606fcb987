/*
 * Evaluates formula strings against small sheets built in memory and compares each outcome with a
 * table of expectations, for conditional totals, SUMPRODUCT, SUBTOTAL and AGGREGATE. Each test
 * fills its own TestSheet, lists formula and result pairs, and passes both to check_cases, so no
 * state carries over between tests. Within a test the order can matter: hiding a row changes what
 * the same formula gives. A wrong number of arguments is expected as a failure with a message,
 * while unsuitable values or shapes give an error value such as #VALUE!.
 */
#include <gtest/gtest.h>

#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

// SUMIF and SUMIFS differ on shape. SUMIF keeps only the top-left cell of its sum range and takes
// the size from the criteria range, while SUMIFS answers #VALUE! when the shapes disagree.
TEST(ConditionalFunctions, SumifAndSumifs) {
  TestSheet s;
  s.set("A1", 1).set("A2", 3).set("A3", "5").set("A4", "x");
  // B3 and B4 show what a selected cell does to a total: the text "30" adds nothing, so selecting
  // it alone gives 0, and the #N/A becomes the result. Where B4 is not selected it has no effect,
  // as with ">=1" over A, which gives 10 + 20 = 30.
  s.set("B1", 10).set("B2", 20).set("B3", "30").set("B4", Value::error(ErrorKind::NA));
  s.set("C1", "a").set("C2", "ab").set("C3", "b").set("C4", "ac");
  // Powers of two make a total show which rows were selected: "a*" picks rows 1, 2 and 4, and 1 +
  // 2 + 8 = 11. With D2:E2 as the sum range the same rows fall on D2, D3 and the empty D5, so 2 +
  // 4 = 6.
  s.set("D1", 1).set("D2", 2).set("D3", 4).set("D4", 8);
  s.set("E1", "x").set("E2", "y");
  const Case cases[] = {
      // The text "5" is no number for a comparison, and "x" adds nothing.
      {"=SUMIF(A1:A4,\">2\")", I(3)},
      {"=SUMIF(A1:A4,\">=1\",B1:B4)", I(30)},
      // A sum range of another shape stands for the criteria range's shape
      // from its top-left cell.
      {"=SUMIF(C1:C4,\"a*\",D1:D2)", I(11)},
      {"=SUMIF(C1:C4,\"a*\",D1)", I(11)},
      {"=SUMIF(C1:C2,\"a*\",D1:D4)", I(3)},
      {"=SUMIF(C1:C4,\"a*\",D2:E2)", I(6)},  // D2:D5
      {"=SUMIF(C1:C4,\"a*\",D1:D4)", I(11)},
      {"=SUMIF(C1:C4,\"b\",B1:B4)", I(0)},      // selected text "30" is read as a number
      {"=SUMIF(C1:C4,\"ac\",B1:B4)", E(ErrorKind::NA)},      // the error value is passed over
      {"=SUMIF(C1:C4,\"zz\")", I(0)},
      {"=SUMIF(A1:A3,B1:B2)", I(0)},
      {"=SUMIF(A1:A3)", Fails("SUMIF requires 2 or 3 arguments")},
      // SUMIFS's ranges have one shape, or the result is #VALUE!.
      {"=SUMIFS(D1:D4,E1:E2,\"x\")", E(ErrorKind::Value)},
      {"=SUMIFS(D1:D2,E1:E4,\"x\")", E(ErrorKind::Value)},
      {"=SUMIFS(D1:D4,A1:D1,\">0\")", E(ErrorKind::Value)},
      {"=SUMIFS(D1:D4,C1:C4,\"a*\",E1:E3,\"x\")", E(ErrorKind::Value)},
      {"=SUMIFS(D1,E1,\"x\")", I(1)},
      {"=SUMIFS(D1:D4,C1:C4,\"a*\",A1:A4,\">1\")", I(2)},
      {"=SUMIFS(D1:D4,C1:C4,\"a*\",D1:D4,\"<5\")", I(3)},
      {"=SUMIFS(D1:D4,C1:C4)", Fails("SUMIFS requires sum_range then pairs of (range,criteria)")},
      {"=SUMIFS(D1:D4)", Fails("SUMIFS requires sum_range then pairs of (range,criteria)")},
  };
  check_cases(s, cases);
}

// With no number selected, the averages give #DIV/0! but MAXIFS and MINIFS give 0. The cases keep
// these two outcomes apart.
TEST(ConditionalFunctions, CountsAveragesAndExtremes) {
  TestSheet s;
  s.set("A1", 2).set("A2", "4").set("A3", -1);
  s.set("B1", "a").set("B2", "a").set("B3", "b").set("B4", "b");
  // C2 is text in a row that "a" selects, so it must stay out of the numbers: the average of rows
  // 1 and 2 is 5, where counting 9 would give 7. For "b", C3 and C4 average (7 + 1.5) / 2 = 4.25.
  s.set("C1", 5).set("C2", "9").set("C3", 7).set("C4", 1.5);
  s.set("D1", 1.5).set("D2", 2).set("D3", 1.25);
  const Case cases[] = {
      // "4" is text: the comparison passes it over.
      {"=AVERAGEIF(A1:A3,\">0\")", F(2.0)},
      {"=AVERAGEIF(B1:B4,\"a\",C1:C4)", Near(5)},  // the selected text "9" reads as a number
      {"=AVERAGEIF(B1:B4,\"b\",C1:C2)", F(4.25)},  // C1:C2 stands for C1:C4
      {"=AVERAGEIF(A1:A3,\"none\")", E(ErrorKind::DivZero)},
      {"=AVERAGEIF(A1)", Fails("AVERAGEIF requires 2 or 3 arguments")},
      {"=MAXIFS(C1:C3,B1:B3,\"a\")", I(5)},          // the selected "9" is text
      {"=MAXIFS(C1:C4,B1:B2,\"b\")", E(ErrorKind::Value)},  // ranges of different shapes
      {"=MINIFS(C1:C4,B1:B4,\"b\",A1:A3,\">0\")", E(ErrorKind::Value)},
      {"=AVERAGEIFS(C1:C4,B1:B3,\"a\")", E(ErrorKind::Value)},
      {"=MINIFS(C1:C4,B1:B4,\"b\")", F(1.5)},
      {"=MAXIFS(D1:D3,B1:B3,\"*\")", I(2)},
      {"=MAXIFS(D1:D3,D1:D3,\"<>2\")", F(1.5)},
      {"=MINIFS(C2:C2,B2:B2,\"a\")", I(0)},
      {"=MAXIFS(C2:C2,B2:B2,\"a\")", I(0)},
      {"=MAXIFS(C1:C3,B1:B3,\"a\",B1:B3)", Fails("MAXIFS requires max_range then pairs")},
      {"=MINIFS(C1:C3)", Fails("MINIFS requires min_range then pairs")},
      {"=COUNTIFS(A1:A3,\">0\",B1:B2,\"a\")", E(ErrorKind::Value)},
      {"=COUNTIFS(C1:C4,\">1\",B1:B2,\"a\")", E(ErrorKind::Value)},
      {"=COUNTIFS(C1:C4,\">1\",B1:B4,\"a\")", I(1)},
      {"=COUNTIFS(B1:B4,\"b\")", I(2)},
      {"=COUNTIFS(A1:A3)", Fails("COUNTIFS requires pairs of (range,criteria)")},
      {"=AVERAGEIFS(C1:C4,B1:B4,\"a\")", Near(5)},
      {"=AVERAGEIFS(E1:E4,B1:B4,\"a\")", E(ErrorKind::DivZero)},     // matched empty cells count 0
      {"=AVERAGEIFS(C1:C4,B1:B4,\"zz\")", E(ErrorKind::DivZero)},
      {"=AVERAGEIFS(C1:C4,B1:B4)", Fails("AVERAGEIFS requires avg_range then pairs")},
  };
  check_cases(s, cases);
}

// Arrays must agree in size, or the result is #VALUE!. Matching rows are multiplied and then
// added: 1*4 + 2*5 + 3*6 = 32.
TEST(ConditionalFunctions, Sumproduct) {
  TestSheet s;
  s.set("A1", 1).set("A2", 2).set("A3", 3).set("B1", 4).set("B2", 5).set("B3", 6);
  // None of these cells is a number, and each counts as 0. Were TRUE taken as 1 and "2" as 2, the
  // product with A1:A3 would be 2 + 6 = 8 instead of 0.
  s.set("C1", "abc").set("C2", true).set("C3", "2");
  const Case cases[] = {
      {"=SUMPRODUCT(A1:A3,B1:B2)", E(ErrorKind::Value)},
      {"=SUMPRODUCT(A1:A2,B1:B3)", E(ErrorKind::Value)},
      {"=SUMPRODUCT(A1:A3,B1:B3)", I(32)},
      {"=SUMPRODUCT(A1:A3,C1:C3)", I(0)},
      {"=SUMPRODUCT(TRUE,3)", I(0)},
      {"=SUMPRODUCT(\"abc\")", I(0)},
      {"=SUMPRODUCT()", Fails("SUMPRODUCT requires at least 1 argument")},
  };
  check_cases(s, cases);
}

// A total over a column of amounts and their subtotals counts each amount
// once: SUBTOTAL (every number), and AGGREGATE with options 0 to 3, pass over
// the cells whose formula calls SUBTOTAL or AGGREGATE anywhere.
TEST(ConditionalFunctions, SubtotalsPassOverOtherSubtotals) {
  TestSheet s;
  s.set("A1", 10).set("A2", 20).set_formula("A3", "=SUBTOTAL(9,A1:A2)", Value::integer(30));
  // The call counts even when nested inside another function and written with the _xlfn. prefix,
  // so A5 is left out. SUBTOTAL over A1:A6 is then 10 + 20 + 5 + 30 = 65, against 100 for SUM.
  s.set("A4", 5).set_formula("A5", "=ROUND(_xlfn.AGGREGATE(9,0,A4),0)", Value::integer(5));
  s.set_formula("A6", "=SUM(A1:A2)", Value::integer(30));   // a plain total counts
  // Here the name stands only inside a string literal, which is no call. A7 therefore stays in,
  // and function 3 counts five cells: A1, A2, A4, A6 and A7.
  s.set_formula("A7", "=\"SUBTOTAL(\"&1", Value::str("SUBTOTAL(1"));
  // Lower case and a space before the parenthesis still make a call. B1 is passed over, giving 10
  // + 20 + 7 = 37.
  s.set_formula("B1", "=subtotal (9,A1)", Value::integer(10));
  s.set("B2", 7);
  const Case cases[] = {
      {"=SUBTOTAL(9,A1:A6)", I(65)},
      {"=SUBTOTAL(109,A1:A6)", I(65)},
      {"=SUBTOTAL(2,A1:A7)", I(4)},
      {"=SUBTOTAL(3,A1:A7)", I(5)},
      {"=SUBTOTAL(4,A1:A5)", I(20)},
      {"=SUBTOTAL(9,A3)", I(0)},
      {"=SUBTOTAL(9,A1:A2,A3,B1:B2)", I(37)},
      {"=SUM(A1:A6)", I(100)},
      {"=AGGREGATE(9,0,A1:A6)", I(65)},
      {"=AGGREGATE(9,3,A1:A6)", I(65)},
      {"=SUBTOTAL(9,OFFSET(A1,0,0,6))", I(65)},  // a range OFFSET gives back, too
      {"=AGGREGATE(9,4,A1:A6)", I(100)},
      {"=AGGREGATE(9,6,A1:A6)", I(100)},
      {"=AGGREGATE(14,2,A1:A6,1)", I(30)},
      {"=AGGREGATE(14,2,A1:A5,1)", I(20)},
  };
  check_cases(s, cases);
  // Hiding must follow the first table, which expects 65 from SUBTOTAL(109,...) with row 2
  // visible. Afterwards that falls by A2's 20 to 45. AGGREGATE's option 5 drops the hidden row but
  // keeps nested subtotals, so it gives 100 - 20 = 80.
  s.hide_rows(2, 2);
  const Case hidden[] = {
      {"=SUBTOTAL(109,A1:A6)", I(45)},
      {"=SUBTOTAL(9,A1:A6)", I(65)},
      {"=AGGREGATE(9,1,A1:A6)", I(45)},
      {"=AGGREGATE(9,5,A1:A6)", I(80)},
      {"=SUBTOTAL(109,OFFSET(A1,0,0,6))", I(45)},
      {"=AGGREGATE(9,1,INDEX(A1:B6,0,1))", I(45)},
  };
  check_cases(s, hidden);
}

TEST(ConditionalFunctions, SubtotalAndAggregate) {
  TestSheet s;
  s.set("A1", 1).set("A2", 5).set("A3", 3).set("A4", 10);
  // The error cell tells the options apart when counting A1:C4: four numbers and two texts make 6,
  // and option 4 adds the error for 7.
  s.set("B1", "x").set("B2", "y").set("C1", Value::error(ErrorKind::Value));
  const Case cases[] = {
      {"=SUBTOTAL(109,A1:A3)", I(9)},
      {"=SUBTOTAL(9,A1:A3)", I(9)},
      {"=SUBTOTAL(1,A1:A4)", F(4.75)},
      {"=SUBTOTAL(2,A1:B4)", I(4)},
      {"=SUBTOTAL(3,A1:B4)", I(6)},
      {"=SUBTOTAL(4,A1:A4)", I(10)},
      {"=SUBTOTAL(105,A1:A4)", I(1)},
      {"=SUBTOTAL(6,A1:A3)", I(15)},
      {"=SUBTOTAL(7,A1:A3)", E(ErrorKind::Value)},
      {"=SUBTOTAL(-5,A1)", E(ErrorKind::Value)},
      {"=SUBTOTAL(208,A1)", E(ErrorKind::Value)},
      {"=SUBTOTAL(9)", Fails("SUBTOTAL requires at least 2 arguments")},
      {"=AGGREGATE(1,0,B1:B3)", E(ErrorKind::DivZero)},
      {"=AGGREGATE(9,0,B1:B3)", I(0)},
      {"=AGGREGATE(2,\"x\",A1)", E(ErrorKind::Value)},
      {"=AGGREGATE(14,6,A1:A3,2)", I(3)},
      {"=AGGREGATE(15,6,A1:A3,2)", I(3)},
      {"=AGGREGATE(14,6,A1:A3,1)", I(5)},
      {"=AGGREGATE(15,6,A1:A3,1)", I(1)},
      {"=AGGREGATE(14,6,A1:A3,4)", E(ErrorKind::Num)},
      {"=AGGREGATE(14,6,A1:A3)", Fails("LARGE requires 2 arguments")},
      {"=AGGREGATE(12,0,A1:A4)", I(4)},
      {"=AGGREGATE(12,0,A1,A2,A3,A5)", I(3)},
      {"=AGGREGATE(16,0,A1:A4,0.5)", I(4)},
      {"=AGGREGATE(16,0,A1:A4)", Fails("PERCENTILE requires 2 arguments")},
      {"=AGGREGATE(13,0,A1)", E(ErrorKind::Value)},
      {"=AGGREGATE(13,0,B1:B2,C1:C2,1+\"q\")", E(ErrorKind::Value)},
      {"=AGGREGATE(3,0,A1:B4)", I(6)},
      {"=AGGREGATE(3,4,A1:C4)", I(7)},   // the error cell counts
      {"=AGGREGATE(3,6,A1:C4)", I(6)},   // ... unless errors are ignored
      {"=AGGREGATE(3,3,A1:C4)", I(6)},
      {"=AGGREGATE(4,0,A1:A4)", I(10)},
      {"=AGGREGATE(5,0,B1:B2)", I(0)},
      {"=AGGREGATE(6,0,B1:B2)", I(1)},
      {"=AGGREGATE(1,0)", Fails("AGGREGATE requires at least 3 arguments")},
  };
  check_cases(s, cases);
  // The fraction 0.3 falls between two sorted values, so this checks agreement with PERCENTILE
  // instead of a written-out number. Over 1, 3, 5, 10 the position is 0.3 * 3 = 0.9, about 2.8.
  const EvalResult aggregate = s.eval("=AGGREGATE(16,0,A1:A4,0.3)");
  const EvalResult percentile = s.eval("=PERCENTILE(A1:A4,0.3)");
  // Without this check, two failed evaluations with the same description would pass as equal.
  ASSERT_TRUE(aggregate && percentile);
  EXPECT_EQ(describe(aggregate), describe(percentile));
}

TEST(ConditionalFunctions, HiddenRowsAreLeftOutWhereAsked) {
  TestSheet s;
  // B2 lies in a row hidden below, so SUBTOTAL(103,A1:B4) counts only A1 and A3.
  s.set("A1", 1).set("A2", 5).set("A3", 3).set("A4", 10).set("B2", "t");
  // Rows 1 and 3 stay visible, leaving 1 + 3 = 4 of the full 19. Function numbers from 101 and
  // AGGREGATE options 1, 3, 5 and 7 see the smaller set; function 9 and options 4 and 6 see all
  // four rows.
  s.hide_rows(2, 2).hide_rows(4, 4);
  const Case cases[] = {
      {"=SUBTOTAL(9,A1:A4)", I(19)},
      {"=SUBTOTAL(109,A1:A4)", I(4)},
      {"=SUBTOTAL(101,A1:A4)", F(2.0)},
      {"=SUBTOTAL(102,A1:B4)", I(2)},
      {"=SUBTOTAL(103,A1:B4)", I(2)},
      {"=SUBTOTAL(104,A1:A4)", I(3)},
      {"=SUBTOTAL(105,A2)", I(0)},
      {"=SUBTOTAL(109,A2,A3)", I(3)},
      {"=SUBTOTAL(106,A1:A4)", I(3)},
      {"=SUBTOTAL(109,A1:A4,100)", I(104)},   // values given directly are never hidden
      {"=AGGREGATE(9,5,A1:A4)", I(4)},
      {"=AGGREGATE(9,7,A1:A4)", I(4)},
      {"=AGGREGATE(9,6,A1:A4)", I(19)},
      {"=AGGREGATE(14,1,A1:A4,1)", I(3)},
      {"=AGGREGATE(14,4,A1:A4,1)", I(10)},
      {"=AGGREGATE(12,3,A1:A4)", I(2)},
  };
  check_cases(s, cases);
  // Without the side tables (no model behind the sheet) nothing is hidden.
  EXPECT_TRUE(matches(s.eval("=SUBTOTAL(109,A1:A4)", false), I(19)));
}

}  // namespace
}  // namespace quarvid
