#include <string>

#include <gtest/gtest.h>

#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

TEST(LogicalFunctions, TruthAndShortCircuits) {
  TestSheet s;
  s.set("A1", 1).set("A2", 2).set("Z1", Value::error(ErrorKind::NA)).set("T1", "TRUE").set("T2", "abc");
  const Case cases[] = {
      {"=AND()", B(true)},
      {"=OR()", B(false)},
      {"=AND(1,Z1)", E(ErrorKind::NA)},
      {"=OR(Z1,1)", E(ErrorKind::NA)},
      {"=OR(Z1)", E(ErrorKind::NA)},
      {"=AND(0,A1:A2)", B(false)},
      {"=AND(1,A1:A2)", B(true)},
      {"=OR(1,A1:A2)", B(true)},
      // A text written as an argument is a truth value when it reads TRUE
      // or FALSE in any case; the empty text is passed over; any other
      // text is #VALUE!. In a cell a text is passed over.
      {"=AND(\"FALSE\")", B(false)},
      {"=OR(\"FALSE\")", B(false)},
      {"=XOR(\"FALSE\")", B(false)},
      {"=AND(\"true\",1)", B(true)},
      {"=OR(\"fAlSe\",\"TRUE\")", B(true)},
      {"=OR(\"0\")", E(ErrorKind::Value)},
      {"=AND(\"1\")", E(ErrorKind::Value)},
      {"=XOR(\"1\")", E(ErrorKind::Value)},
      {"=AND(\"1\",1)", E(ErrorKind::Value)},
      {"=AND(1,\"x\",A1)", E(ErrorKind::Value)},
      {"=AND(TRUE,\"0\")", E(ErrorKind::Value)},
      {"=OR(\"\")", E(ErrorKind::Value)},
      {"=AND(\"\",\"\")", E(ErrorKind::Value)},
      {"=AND(\"\",TRUE)", B(true)},
      {"=OR(\"\",TRUE)", B(true)},
      {"=OR(\"\",FALSE)", B(false)},
      {"=XOR(\"\",TRUE)", B(true)},
      {"=AND(\"\",A1:A2)", B(true)},
      // What a function gives back is read as it is: a reference it gives
      // (IF, CHOOSE, LET and their kind picking one) like a written one, its
      // texts passed over, a value like one written.
      {"=AND(TRUE,IF(TRUE,\"0\"))", E(ErrorKind::Value)},
      {"=AND(TRUE,IF(TRUE,\"FALSE\"))", B(false)},
      {"=AND(TRUE,IF(TRUE,\"\"))", B(true)},
      {"=OR(IF(TRUE,\"TRUE\"))", B(true)},
      {"=AND(TRUE,CHOOSE(1,\"0\"))", E(ErrorKind::Value)},
      {"=AND(IFERROR(1/0,\"FALSE\"))", B(false)},
      {"=OR(LET(x,\"true\",x))", B(true)},
      {"=AND(TRUE,IF(TRUE,T2))", B(true)},
      {"=OR(IF(TRUE,T1))", E(ErrorKind::Value)},
      {"=OR(CHOOSE(2,A1,T1:T2),FALSE)", B(false)},
      {"=LET(r,T1:T2,OR(r,FALSE))", B(false)},
      {"=OR(\"x\",1/0)", E(ErrorKind::Value)},
      {"=OR(1/0,\"x\")", E(ErrorKind::DivZero)},
      // A single cell is read like a range: its text is passed over.
      {"=AND(T1)", E(ErrorKind::Value)},
      {"=OR(T2,TRUE)", B(true)},
      {"=AND(T2,A1)", B(true)},
      {"=NOT(Z1)", E(ErrorKind::NA)},
      {"=NOT(0)", B(true)},
      // NOT and IF read a text as a condition: TRUE or FALSE, or #VALUE!.
      {"=NOT(\"FALSE\")", B(true)},
      {"=NOT(\"true\")", B(false)},
      {"=NOT(\"\")", E(ErrorKind::Value)},
      {"=NOT(\"x\")", E(ErrorKind::Value)},
      {"=NOT(\"0\")", E(ErrorKind::Value)},
      {"=IF(\"FALSE\",1,2)", I(2)},
      {"=IF(\"TRUE\",1,2)", I(1)},
      {"=IF(\"\",1,2)", E(ErrorKind::Value)},
      {"=NOT(T2)", E(ErrorKind::Value)},
      {"=NOT(1/0)", E(ErrorKind::DivZero)},
      {"=NOT(A2)", B(false)},
      {"=NOT()", Fails("NOT requires 1 argument")},
      {"=XOR(1,1,1)", B(true)},
      {"=XOR(1,1)", B(false)},
      {"=XOR(0,A1:A2)", B(false)},
      {"=XOR()", Fails("XOR requires at least 1 argument")},
      {"=IFS(0,1)", E(ErrorKind::NA)},
      {"=IFS(1,2,A1:A2,3)", I(2)},
      {"=IFS(0,A1:A2,1,3)", I(3)},
      {"=IFS(Z1,1,TRUE,\"b\")", E(ErrorKind::NA)},
      {"=IFS(1,2,3)", Fails("IFS requires an even number of arguments")},
      {"=IFS()", Fails("IFS requires an even number of arguments")},
  };
  check_cases(s, cases);
}

TEST(LogicalFunctions, InformationFunctions) {
  TestSheet s;
  s.set("C7", "txt").set("B2", 5).set("Z1", Value::error(ErrorKind::NA));
  const Case cases[] = {
      {"=ISNA(Z1)", B(true)},
      {"=ISNA(1/0)", B(false)},
      {"=ISNA(A1:A2)", B(false)},
      {"=ISNA()", Fails("ISNA requires 1 argument")},
      {"=ROW()", I(1)},
      {"=ROW(C7)", I(7)},
      {"=ROW(B5:A1)", I(1)},  // the rectangle's first row, however written
      {"=ROW(1+1)", I(1)},
      {"=ROW(A1:A2,1/0)", Fails("ROW takes at most 1 argument")},
      {"=ROW(\"x\"+1)", I(1)},
      {"=CELL(\"ADDRESS\",C7)", S("$C$7")},
      {"=CELL(\"col\",AA3)", I(27)},
      {"=CELL(\"row\",B2:C9)", I(2)},
      {"=CELL(\"type\",D1)", S("b")},
      {"=CELL(\"type\",C7)", S("l")},
      {"=CELL(\"type\",B2)", S("v")},
      {"=CELL(\"contents\",D1)", Nothing()},
      {"=CELL(\"contents\",B2)", I(5)},
      {"=CELL(\"address\",1+1)", S("$A$1")},
      // What reads the cell's formatting or the file is not read here, and
      // an unknown kind names nothing.
      {"=CELL(\"width\")", E(ErrorKind::Value)},
      {"=CELL(\"format\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"prefix\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"color\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"parentheses\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"protect\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"filename\",B2)", E(ErrorKind::Value)},
      {"=CELL(\"nonsense\",B2)", E(ErrorKind::Value)},
      {"=CELL()", Fails("CELL requires 1 or 2 arguments")},
  };
  check_cases(s, cases);
}

// Where a function reads its argument as a reference (SUM, COUNT, OR, ROW),
// IFERROR's first argument is passed on only when its value is no error, as
// where one value is wanted: a cell holding an error gives the fallback. A
// range is passed on whole, its errors for the reader.
TEST(LogicalFunctions, IfErrorPassesOnACellOnlyWhenItHoldsNoError) {
  TestSheet s;
  s.set("A1", 10).set("A2", 1).set("A3", 2).set("A4", 3).set("A10", Value::error(ErrorKind::DivZero));
  const Case cases[] = {
      {"=IFERROR(A10,0)", I(0)},
      {"=SUM(IFERROR(A10,0),1)", I(1)},
      {"=COUNT(IFERROR(A10,0))", I(1)},
      {"=OR(IFERROR(A10,FALSE),TRUE)", B(true)},
      {"=AND(IFERROR(A10,FALSE),TRUE)", B(false)},
      {"=ROW(IFERROR(A10,A3))", I(3)},
      {"=SUM(IFERROR(A10,A2:A4))", I(6)},
      {"=SUM(IFERROR(INDEX(A1:A10,10),5))", I(5)},
      {"=SUM(IF(TRUE,IFERROR(A10,7)))", I(7)},
      {"=SUM(LET(x,A10,IFERROR(x,2)))", I(2)},
      {"=SUM(IFERROR(IFERROR(A10,A10),4))", I(4)},
      // A cell without an error, or a range, is passed on as it is.
      {"=SUM(IFERROR(A1,0),1)", I(11)},
      {"=ROW(IFERROR(A1,A3))", I(1)},
      {"=COUNT(IFERROR(A5,0))", I(0)},
      {"=SUM(IFERROR(A2:A4,0))", I(6)},
      {"=SUM(IFERROR(A9:A10,0))", E(ErrorKind::DivZero)},
  };
  check_cases(s, cases);
}

TEST(FunctionFamilies, EveryNameIsDispatched) {
  TestSheet s;
  const char* names[] = {
      "ATAN2", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "DEGREES", "RADIANS", "LOG10", "POWER",
      "ROUND", "ROUNDUP", "TRUNC", "FLOOR", "FLOOR.MATH", "CEILING", "CEILING.MATH", "MROUND",
      "QUOTIENT", "COMBIN", "PERMUT", "PRODUCT", "ABS", "EXP", "LN", "LOG", "PI", "INT", "MOD", "SIGN",
      "SQRT", "FACT", "GCD", "LCM", "SUMIF", "SUMIFS", "SUBTOTAL", "AGGREGATE", "SUMPRODUCT", "COUNTIF",
      "COUNTIFS", "AVERAGEIF", "AVERAGEIFS", "MAXIFS", "MINIFS", "COUNT", "COUNTA", "COUNTBLANK",
      "AVERAGE", "LARGE", "SMALL", "MEDIAN", "MODE.MULT", "PERCENTILE", "PERCENTILE.INC", "VAR",
      "VAR.S", "VARP", "VAR.P", "STDEV", "STDEV.S", "STDEVP", "STDEV.P", "CORREL", "COVARIANCE.P",
      "COVARIANCE.S", "COVAR", "RANK", "PERCENTRANK", "PERCENTRANK.INC", "T.DIST", "NORM.DIST",
      "NORMDIST", "NORM.INV", "NORMINV", "RAND", "RANDBETWEEN", "AND", "OR", "NOT", "XOR", "IFS",
      "ISNA", "ROW", "CELL",
  };
  for (const char* name : names) {
    const EvalResult r = s.eval(std::string("=") + name + "(1,2,3,4,5)");
    EXPECT_FALSE(r && r->is_error() && r->as_error() == ErrorKind::Name) << name;
  }
}

}  // namespace
}  // namespace quarvid
