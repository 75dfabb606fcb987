/*
 * Checks how formulas tell errors, blanks, texts and numbers apart, and which arguments IFERROR
 * and SWITCH let fail unseen. The fixture refills A1:A5 before each test, and tables then pair a
 * formula with the printed form of its result. B9 is never written, so it stands for a blank cell.
 * An expectation starting with "ERR:" is a failure that ends the formula, such as a wrong argument
 * count, while "Error #..." is an error value other functions can still inspect.
 */
#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class InformationFunctions : public FunctionTest {
 protected:
  void SetUp() override {
    // The empty text still counts as a text: ISTEXT(A1) is TRUE and ISBLANK(A1) is FALSE.
    put("A1", S(""));
    // A date is kept apart from numbers by ISNUMBER, which gives FALSE, yet TYPE gives 1 for both.
    put("A2", Value::date(45000));
    put("A3", I(7));
    put("A4", E(ErrorKind::Ref));
    // A stored null is not a blank: ISBLANK(A5) is FALSE, while the unwritten B9 gives TRUE.
    put("A5", Value::null());
  }
};

TEST_F(InformationFunctions, IsFunctions) {
  expect_table({
      {"ISTEXT(A1)", "Bool TRUE"},
      {"ISTEXT(B9)", "Bool FALSE"},
      {"ISNONTEXT(B9)", "Bool TRUE"},
      {"ISNONTEXT(A1)", "Bool FALSE"},
      {"ISBLANK(B9)", "Bool TRUE"},
      {"ISBLANK(A1)", "Bool FALSE"},
      {"ISBLANK(A5)", "Bool FALSE"},
      {"ISNUMBER(A2)", "Bool FALSE"},
      {"ISNUMBER(A3)", "Bool TRUE"},
      {"ISNUMBER(\"1\")", "Bool FALSE"},
      {"ISNUMBER(TRUE)", "Bool FALSE"},
      {"ISLOGICAL(TRUE)", "Bool TRUE"},
      {"ISLOGICAL(1)", "Bool FALSE"},
      {"ISERROR(1/0)", "Bool TRUE"},
      {"ISERR(A4)", "Bool TRUE"},
      {"ISERR(XLOOKUP(9, A3, A3))", "Bool FALSE"},  // #N/A is no fault
      {"ISERROR(XLOOKUP(9, A3, A3))", "Bool TRUE"},
      {"ISERR(CHOOSE(0, 1))", "Bool TRUE"},
      {"ISERROR(5)", "Bool FALSE"},
      {"ISTEXT()", "ERR: ISTEXT requires 1 argument"},
      {"ISERR(1, 2)", "ERR: ISERROR requires 1 argument"},
      {"ISBLANK()", "ERR: ISBLANK requires 1 argument"},
  });
}

TEST_F(InformationFunctions, FailuresAreCaughtOnlyWhereTheFunctionSaysSo) {
  // A1:A2 where one value is wanted counts as an error, so IFERROR(A1:A2, 0) gives 0. IFERROR's
  // fallback has no guard of its own: its error is the result after 1/0, but does not show when
  // the first value is 5.
  expect_table({
      {"ISERROR(A1:A2)", "Bool TRUE"},
      {"ISERROR(CHOOSE(0, 1))", "Bool TRUE"},
      {"ISNONTEXT(CHOOSE(0, 1))", "Bool TRUE"},
      {"ISTEXT(CHOOSE(0, 1))", "Bool FALSE"},
      {"ISNUMBER(A1:A2)", "Bool FALSE"},
      {"IFERROR(A1:A2, 0)", "Int 0"},
      {"IFERROR(1/0, \"x\")", "Str x"},
      {"IFERROR(5, CHOOSE(0, 1))", "Int 5"},
      {"IFERROR(1/0, CHOOSE(0, 1))", "Error #VALUE!"},
      {"IFERROR(A4, 2)", "Int 2"},
      {"IFERROR(1)", "ERR: IFERROR requires 2 arguments"},
  });
}

TEST_F(InformationFunctions, SwitchEvaluatesOnlyWhatItNeeds) {
  // After the tested value come pairs, and a lone last argument is the default: 3 against 1 and 2
  // falls through to "z", or to #N/A without it. Texts match whatever their case, but the number 1
  // does not match the text "1".
  expect_table({
      {"SWITCH(2, 1, \"a\", 2, \"b\")", "Str b"},
      {"SWITCH(3, 1, \"a\", 2, \"b\")", "Error #N/A"},
      {"SWITCH(3, 1, \"a\", 2, \"b\", \"z\")", "Str z"},
      {"SWITCH(\"A\", \"a\", 1)", "Int 1"},
      {"SWITCH(1, \"1\", \"x\", \"y\")", "Str y"},
      {"SWITCH(1, 1, \"a\", 1/0, \"b\")", "Str a"},
      {"SWITCH(1, 1, \"a\", CHOOSE(0, 1), \"b\")", "Str a"},
      {"SWITCH(2, 1, CHOOSE(0, 1), 2, \"b\")", "Str b"},
      {"SWITCH(2, CHOOSE(0, 1), \"a\", 2, \"b\")", "Str b"},
      {"SWITCH(A4, A4, 1, 2)", "Error #REF!"},  // an error equals nothing
      {"SWITCH(1, 2)", "ERR: SWITCH requires at least 3 arguments"},
  });
}

TEST_F(InformationFunctions, TypeAndErrorType) {
  // FOO is no known function, which makes it a name error, number 5. ERROR.TYPE(5) is itself #N/A
  // because its argument holds no error.
  expect_table({
      {"TYPE(A1)", "Int 2"},
      {"TYPE(A2)", "Int 1"},
      {"TYPE(B9)", "Int 1"},
      {"TYPE(TRUE)", "Int 4"},
      {"TYPE(A4)", "Int 16"},
      {"TYPE(SEQUENCE(2))", "Int 64"},
      {"TYPE(A1:A2)", "Int 16"},
      {"TYPE()", "ERR: TYPE requires 1 argument"},
      {"ERROR.TYPE(1/0)", "Int 2"},
      {"ERROR.TYPE(A4)", "Int 4"},
      {"ERROR.TYPE(XLOOKUP(9, A3, A3))", "Int 7"},
      {"ERROR.TYPE(FOO())", "Int 5"},
      {"ERROR.TYPE(CHOOSE(0, 1))", "Int 3"},
      {"ERROR.TYPE(5)", "Error #N/A"},
      {"ERROR.TYPE()", "ERR: ERROR.TYPE requires 1 argument"},
  });
}

// Cells that newer applications wrote an error into hold it as an error:
// every function that looks for errors sees one, and ERROR.TYPE gives the
// numbers those applications give.
TEST_F(InformationFunctions, ErrorsOfNewerApplications) {
  // The order of C1:C3 matters: SUM(C1:C3) must report the error met first, here the one in C1.
  put("C1", E(ErrorKind::GettingData));
  put("C2", E(ErrorKind::Spill));
  put("C3", E(ErrorKind::Connect));
  put("C4", E(ErrorKind::Blocked));
  put("C5", E(ErrorKind::Unknown));
  put("C6", E(ErrorKind::Field));
  put("C7", E(ErrorKind::Calc));
  put("C8", E(ErrorKind::Busy));
  expect_table({
      {"ERROR.TYPE(C1)", "Int 8"},
      {"ERROR.TYPE(C2)", "Int 9"},
      {"ERROR.TYPE(C3)", "Int 10"},
      {"ERROR.TYPE(C4)", "Int 11"},
      {"ERROR.TYPE(C5)", "Int 12"},
      {"ERROR.TYPE(C6)", "Int 13"},
      {"ERROR.TYPE(C7)", "Int 14"},
      {"ERROR.TYPE(C8)", "Error #N/A"},  // applications number #BUSY! nowhere
      {"ISERROR(C2)", "Bool TRUE"},
      {"ISERR(C8)", "Bool TRUE"},
      {"ISNA(C1)", "Bool FALSE"},
      {"IFERROR(C7, \"x\")", "Str x"},
      {"TYPE(C5)", "Int 16"},
      {"C2+1", "Error #SPILL!"},
      {"SUM(C1:C3)", "Error #GETTING_DATA"},
  });
}

}  // namespace
}  // namespace quarvid
