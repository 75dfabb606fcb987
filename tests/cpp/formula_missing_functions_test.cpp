// Which function a formula calls that the table lacks, and recalculation
// keeping such formulas with their values, under the table they were kept
// by only.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/registry.h"
#include "formula/missing_functions.h"
#include "formula/parser.h"
#include "formula/recalc.h"
#include "formula/run_time_keep.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

std::optional<std::string> missing(const std::string& text) {
  auto tree = parse_formula(text);
  EXPECT_TRUE(tree) << text;
  if (!tree) return std::nullopt;
  const FormulaExpr* call = first_missing_function(*tree, worksheet_functions());
  return call != nullptr ? std::optional<std::string>(call->text) : std::nullopt;
}

TEST(MissingFunctions, ACallIsWhatTheEvaluatorHandsToTheTable) {
  const std::optional<std::string> none;
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"=IFNA(A1,0)", "IFNA"},
      {"=SUM(A1:A3)*PI()", none},
      // After the prefixes files write, in any combination and case.
      {"=_xlfn.IFNA(MATCH(9,B1:B3,0),-1)", "IFNA"},
      {"=_xlfn._xlws.FOO(1)", "FOO"},
      {"=_XLWS.Foo(1)", "FOO"},
      {"=_xlfn.SORT(A1:A3)", none},
      // Wherever it stands: a branch not taken, an argument, a LET's value.
      {"=IF(TRUE,1,ROMAN(3))", "ROMAN"},
      {"=SUM(1,YEARFRAC(1,2))", "YEARFRAC"},
      {"=LET(x,SLOPE(A1:A3,B1:B3),2)", "SLOPE"},
      {"=MAP(A1:A3,LAMBDA(v,ERF(v)))", "ERF"},
      // The first in the text, a call before its arguments.
      {"=ROWS(A1:A3)+IFNA(1,2)", "ROWS"},
      {"=ROMAN(IFNA(1,2))", "ROMAN"},
      // Called without arguments; a bare name is a name, not a call.
      {"=NOFUNCTION()", "NOFUNCTION"},
      {"=A1*NOFUNCTION", none},
      {"=A1(2)", "A1"},
      {"=TRUE()+FALSE()", none},
      {"=\"IFNA(1,2)\"&A1", none},
      // A LET or LAMBDA name reads the name without arguments, and is called
      // (never applied) with them.
      {"=LET(f,LAMBDA(x,x+1),f(2))", "F"},
      {"=LET(_xlpm.f,LAMBDA(_xlpm.x,_xlpm.x+1),_xlpm.f(2))", "F"},
      {"=LET(f,5,f)", none},
      {"=LET(f,5,f())", none},
      {"=MAP(A1:A3,LAMBDA(g,g()))", none},
      {"=MAP(A1:A3,LAMBDA(g,g(1)))", "G"},
      {"=LET(SUM,5,SUM(1,2))", none},
      // A LAMBDA a LET names is applied or passed on by the applications,
      // never by the evaluator: every use of the name counts, also through
      // a later name holding it, until a binding hides it.
      {"=LET(f,LAMBDA(42),f())", "F"},
      {"=LET(f,LAMBDA(x,x*2),MAP(A1:A1,f))", "F"},
      {"=LET(f,LAMBDA(x,x*2),SUM(MAP(A1:A1,f))+1)", "F"},
      {"=LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlpm.f)", "F"},
      {"=LET(f,LAMBDA(x,x),g,f,MAP(A1:A3,g))", "F"},
      {"=LET(f,LAMBDA(x,x),g,f,1)", "F"},
      {"=LET(f,LAMBDA(x,x),2)", none},
      {"=LET(f,LAMBDA(x,x),f,5,f())", none},
      {"=LET(f,LAMBDA(x,x),LET(f,2,f()))", none},
      {"=LET(f,LAMBDA(x,x),MAP(A1:A3,LAMBDA(f,f)))", none},
      {"=LET(f,LAMBDA(x,x),g,f(),g)", "F"},
      {"=LET(f,IF(TRUE,LAMBDA(x,x)),2)", none},
      // A LET value does not see its own name; the name in a LET's place is
      // no call.
      {"=LET(f,f(),f)", "F"},
      {"=LET(f(),1,f)", none},
  };
  for (const auto& c : cases) EXPECT_EQ(missing(c.text), c.name) << c.text;
}

TEST(MissingFunctions, TheReasonSpellsTheNameAsTheFormulaWritesIt) {
  EXPECT_EQ(missing_function_reason("=_xlfn.IFNA(A1,0)", "IFNA"), "it calls IFNA, which the library does not have");
  EXPECT_EQ(missing_function_reason("=double_sum(A7,B7)", "DOUBLE_SUM"),
            "it calls double_sum, which the library does not have");
  // A text or a bare name spelled alike is not the call.
  EXPECT_EQ(missing_function_reason("=\"Roman(\"&roman+Roman (1)", "ROMAN"),
            "it calls Roman, which the library does not have");
  EXPECT_EQ(missing_function_reason("=1", "FOO"), "it calls FOO, which the library does not have");
  // A LET's LAMBDA passed on is named as written bare.
  const auto passed = parse_formula("=LET(_xlpm.Twice,LAMBDA(_xlpm.x,_xlpm.x*2),MAP(A1:A3,_xlpm.Twice))");
  ASSERT_TRUE(passed);
  const FormulaExpr* found = first_missing_function(*passed, worksheet_functions());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(missing_function_reason("=LET(_xlpm.Twice,LAMBDA(_xlpm.x,_xlpm.x*2),MAP(A1:A3,_xlpm.Twice))", *found),
            "it passes the LAMBDA Twice, which the library applies only where it is written");
}

class MissingFunctionRecalc : public ::testing::Test {
 protected:
  Vm vm;
  Sheet& sheet() { return vm.active_entry().cells; }
  RecalcReport run(const FunctionTable& functions = worksheet_functions()) {
    auto report = recalculate(vm, functions);
    EXPECT_TRUE(report);
    return report ? *report : RecalcReport{};
  }
};

TEST_F(MissingFunctionRecalc, ACallKeepsItsValueAndTheCellsReadingItReadThat) {
  for (std::uint32_t r = 1; r <= 3; ++r) sheet().put_value(r, 2, Value::integer(r));
  sheet().put(1, 1, Cell(Value::integer(-1), "=IFNA(MATCH(9,B1:B3,0),-1)"));
  sheet().put(2, 1, Cell(Value::str("III"), "=ROMAN(B3)"));
  sheet().put(3, 1, Cell(Value(), "=IF(B1>0,1,SLOPE(B1:B3,B1:B3))"));  // no stored value
  sheet().put(4, 1, Cell(Value::integer(0), "=A1+B1"));
  sheet().put(5, 1, Cell(Value::integer(0), "=SUM(B1:B3)"));
  sheet().put_value(3, 2, Value::integer(10));
  const RecalcReport report = run();
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(-1));
  EXPECT_EQ(sheet().value_at(2, 1), Value::str("III"));
  EXPECT_EQ(sheet().value_at(3, 1), Value());
  EXPECT_EQ(sheet().value_at(4, 1), Value::integer(0));
  EXPECT_EQ(sheet().value_at(5, 1), Value::integer(13));
  EXPECT_EQ(report.outside_language.count, 3u);
  EXPECT_EQ(report.outside_language.why,
            (std::vector<std::string>{"it calls IFNA, which the library does not have",
                                      "it calls ROMAN, which the library does not have",
                                      "it calls SLOPE, which the library does not have"}));
  // The report names each cell with its function.
  EXPECT_NE(report.message().find("(A1: it calls IFNA, which the library does not have; A2: it calls ROMAN"),
            std::string::npos)
      << report.message();
}

TEST_F(MissingFunctionRecalc, AFormulaEnteredIsEvaluatedOnEveryRunALoadedOneKept) {
  // #NAME? where the evaluation reaches the call, whose arguments are not
  // evaluated: no division by zero, no range too large.
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=FOO(1/0)"));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 2, 1, "=FOO(A1:A2000000)"));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 3, 1, "=IF(B1>0,B1*2,FOO(1))"));
  EXPECT_EQ(sheet().value_at(1, 1), Value::error(ErrorKind::Name));
  EXPECT_EQ(sheet().value_at(2, 1), Value::error(ErrorKind::Name));
  EXPECT_EQ(sheet().value_at(3, 1), Value::error(ErrorKind::Name));
  // The same text as a file gives it: kept.
  sheet().put(4, 1, Cell(Value::integer(99), "=IF(B1>0,B1*2,FOO(1))"));
  sheet().put_value(1, 2, Value::integer(5));
  const RecalcReport report = run();
  EXPECT_EQ(sheet().value_at(1, 1), Value::error(ErrorKind::Name));
  EXPECT_EQ(sheet().value_at(3, 1), Value::integer(10));
  EXPECT_EQ(sheet().value_at(4, 1), Value::integer(99));
  EXPECT_EQ(report.outside_language.first, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 1}}));
  EXPECT_EQ(report.failed.count + report.too_large.count, 0u);
}

TEST_F(MissingFunctionRecalc, ADefinedNameCalledIsThatNameUnlessALetHidesIt) {
  vm.source_defined_names = {{"Twice", {}}};
  sheet().put(1, 1, Cell(Value::integer(6), "=Twice(3)"));
  sheet().put(1, 2, Cell(Value::integer(2), "=LET(Twice,1,Twice(2))"));
  EXPECT_EQ(run().outside_language.why,
            (std::vector<std::string>{"it uses the defined name Twice",
                                      "it calls Twice, which the library does not have"}));
  EXPECT_EQ(sheet().value_at(1, 2), Value::integer(2));
}

// A table that has IFNA (giving 7) and nothing else.
const FunctionTable& table_with_ifna() {
  static constexpr std::array<std::string_view, 1> kNames = {"IFNA"};
  static const FunctionTable table = [] {
    FunctionTable t(kNames);
    t.add("IFNA", [](FunctionArgs, const EvalContext&) -> EvalResult { return Value::integer(7); });
    return t;
  }();
  return table;
}

TEST_F(MissingFunctionRecalc, KeptFormulasAreKeptForTheTableTheyWereFoundWith) {
  sheet().put(1, 1, Cell(Value::integer(-1), "=IFNA(1,2)"));
  sheet().put(2, 1, Cell(Value::integer(6), "=SUM(1,2,3)"));
  EXPECT_EQ(run().outside_language.count, 1u);
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(-1));
  EXPECT_EQ(sheet().value_at(2, 1), Value::integer(6));
  // The same formulas under another table: what it has is computed, what it
  // lacks kept.
  sheet().put_value(2, 2, Value::integer(0));  // a value edit keeps the formulas' stamp
  const RecalcReport other = run(table_with_ifna());
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(7));
  EXPECT_EQ(other.outside_language.why, std::vector<std::string>{"it calls SUM, which the library does not have"});
  EXPECT_EQ(run().outside_language.why, std::vector<std::string>{"it calls IFNA, which the library does not have"});
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(7));
}

// Which loaded formulas a recalculation could keep at run time, so that a
// run computing one keeps its file's value beside it.
// A count is refused by the function itself, as a call reaching it would
// be, without reading an argument; a count it takes, or a name the table
// lacks, is not.
TEST(RunTimeKeep, ArgumentCountsAreRefusedAsTheFunctionsRefuseThem) {
  ArgumentCountRefusals refusals(worksheet_functions());
  const struct {
    const char* name;
    std::size_t count;
    bool refused;
  } cases[] = {
      {"FLOOR", 3, true},  {"FLOOR", 2, false},  {"ROUND", 1, true}, {"INDEX", 4, true},
      {"INDEX", 3, false}, {"NOT", 0, true},     {"NOT", 1, false},  {"IFS", 3, true},
      {"IFS", 4, false},   {"LET", 2, true},     {"LET", 3, false},  {"RAND", 0, false},
      {"RAND", 1, true},   {"SUM", 30, false},   {"CELL", 3, true},  {"NOSUCH", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusals.refuses(c.name, c.count), c.refused) << c.name << " of " << c.count;
    EXPECT_EQ(refusals.refuses(c.name, c.count), c.refused) << c.name << " of " << c.count << ", asked again";
  }
}

TEST(RunTimeKeep, AFormulaMayBeKeptWhereItCallsWhatOnlyItsEvaluationDecides) {
  ArgumentCountRefusals refusals(worksheet_functions());
  const struct {
    const char* text;
    bool may_keep;
  } cases[] = {
      {"=IF(A1>0,CELL(\"filename\"),\"no\")", true},
      {"=CELL(\"row\",A1)", true},  // its info type may come from anywhere: any CELL
      {"=IF(A1>0,100*INDIRECT(\"TaxRate\"),0)", true},
      {"=IF(A1>0,FLOOR(A1,1,2),0)", true},
      {"=IFERROR(ROUND(A1),0)", true},
      {"=SUM(A1:A3)*ROUND(B1,2)", false},
      {"=IF(A1,1,2)+LEN(\"x\")", false},
      // A name LET binds is no call of the function so named.
      {"=LET(FLOOR,1,FLOOR+1)", false},
      {"=LET(x,A1,x*2)", false},
  };
  for (const auto& c : cases) {
    const auto tree = parse_formula(c.text);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(may_keep_at_run_time(*tree, refusals), c.may_keep) << c.text;
  }
}

}  // namespace
}  // namespace quarvid
