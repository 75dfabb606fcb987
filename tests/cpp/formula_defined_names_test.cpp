// Which defined names a formula names, on which sheet a name can be named,
// and recalculation keeping the formulas that name one, also when the names
// change under a kept cache.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formula/defined_name_uses.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "formula/recalc.h"
#include "formula/recalc_cache.h"
#include "vm/structure/formula_batch.h"
#include "vm/structure/range_move.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// A workbook whose sheets Calc and Other came from a file; Calc has a name of
// its own and a print area.
Vm named_workbook() {
  Vm vm;
  for (const char* name : {"Calc", "Other"}) {
    vm.set_sheet(name);
    vm.entry(Vm::sheet_key(name))->source->loaded_name = name;
  }
  EXPECT_TRUE(vm.select_active_sheet("Calc"));
  vm.source_defined_names = {{"TaxRate", {}}, {"Rate", {}},         {"Pi", {}},
                             {"Twice", {}},   {"Local", "Calc"},    {"_xlnm.Print_Area", "Calc"},
                             {"Far", "Chart1"}, {"_xlfn.BASE", {}}};
  return vm;
}

std::optional<std::string> used(const Vm& vm, std::string_view sheet_key, const std::string& text) {
  const DefinedNamesInScope names(vm, sheet_key);
  auto tree = parse_formula(text);
  EXPECT_TRUE(tree) << text;
  return first_defined_name_used(*tree, worksheet_functions(),
                                 [&](std::string_view name) { return names.find(name); });
}

TEST(DefinedNameUses, ANameIsNamedOutsideTheLetsAndLambdasThatBindIt) {
  const Vm vm = named_workbook();
  const std::optional<std::string> none;
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"=A1*TaxRate", "TaxRate"},
      {"=a1*taxrate", "TaxRate"},
      {"=SUM(A1:B1)*TAXRATE", "TaxRate"},
      {"=A1*Undefined", none},
      // Spelled like a function: the name without parentheses only.
      {"=A1*Rate", "Rate"},
      {"=RATE(10,-100,800)", none},
      {"=RATE()", none},
      {"=PI()*2", none},
      {"=Pi*2", "Pi"},
      // With parentheses, a name no function has is the name, called.
      {"=Twice(3)", "Twice"},
      {"=Twice()", "Twice"},
      {"=Undefined(3)", none},
      // LET binds in order; a value sees only the names bound before it.
      {"=LET(TaxRate,2,A1*TaxRate)", none},
      {"=LET(TaxRate,TaxRate*2,TaxRate)", "TaxRate"},
      {"=LET(x,1,TaxRate,x,TaxRate+x)", none},
      {"=LET(x,TaxRate,TaxRate,2,x)", "TaxRate"},
      {"=LET(TaxRate,1,LET(y,TaxRate,y))+TaxRate", "TaxRate"},
      {"=LET(TaxRate,1,LET(Rate,TaxRate,Rate*TaxRate))", none},
      {"=LET(_xlpm.TaxRate,1,_xlpm.TaxRate)", none},
      {"=LET(TaxRate,1)", "TaxRate"},  // no result: every argument is read as written
      // LAMBDA binds its parameters in its body.
      {"=MAP(A1:A3,LAMBDA(TaxRate,TaxRate*2))", none},
      {"=MAP(A1:A3,LAMBDA(x,x*TaxRate))", "TaxRate"},
      {"=REDUCE(TaxRate,A1:A3,LAMBDA(a,b,a+b))", "TaxRate"},
      {"=REDUCE(0,A1:A3,LAMBDA(a,Rate,a+Rate))+Rate", "Rate"},
      // The first in the text.
      {"=Rate+TaxRate", "Rate"},
      {"=IF(A1,LET(Rate,1,Rate),TaxRate)", "TaxRate"},
      // This sheet's own names; a built-in name by the name after its
      // prefix, and as written.
      {"=Local*2", "Local"},
      {"=ROWS(Print_Area)", "Print_Area"},
      {"=ROWS(_xlnm.Print_Area)", "Print_Area"},
      // Another sheet's name, and a file's function prefix, name nothing.
      {"=Far", none},
      {"=BASE(5,2)", none},
      {"=_xlfn.BASE(5,2)", none},
      {"=\"TaxRate\"&A1", none},
  };
  for (const auto& c : cases) EXPECT_EQ(used(vm, "calc", c.text), c.name) << c.text;
  EXPECT_EQ(used(vm, "other", "=Local*2"), none);
  EXPECT_EQ(used(vm, "other", "=ROWS(Print_Area)"), none);
  EXPECT_EQ(used(vm, "other", "=A1*TaxRate"), "TaxRate");
}

TEST(DefinedNameUses, ASheetsNamesFollowItThroughARenameAndGoWithIt) {
  Vm vm = named_workbook();
  ASSERT_TRUE(rename_sheet(vm, "Calc", "Figures"));
  EXPECT_EQ(used(vm, "figures", "=Local"), "Local");
  // A new sheet of the old name is another sheet; so is a copy.
  vm.set_sheet("Calc");
  EXPECT_EQ(used(vm, "calc", "=Local"), std::nullopt);
  ASSERT_TRUE(copy_sheet(vm, "Figures", "Copy"));
  EXPECT_EQ(used(vm, "copy", "=Local"), std::nullopt);
  EXPECT_EQ(used(vm, "copy", "=TaxRate"), "TaxRate");
  // Moving the sheet about changes nothing.
  ASSERT_TRUE(move_sheet(vm, "Figures", 3));
  EXPECT_EQ(used(vm, "figures", "=Local"), "Local");
}

class DefinedNameRecalc : public ::testing::Test {
 protected:
  Vm vm = named_workbook();
  Sheet& sheet() { return vm.active_entry().cells; }
  RecalcReport run() {
    auto report = recalculate(vm, worksheet_functions());
    EXPECT_TRUE(report);
    return report ? *report : RecalcReport{};
  }
};

TEST_F(DefinedNameRecalc, AFormulaNamingOneKeepsItsValueAndTheCellsReadingItReadThat) {
  sheet().put_value(1, 1, Value::integer(300));
  sheet().put(1, 3, Cell(Value::integer(20), "=A1*TaxRate"));
  sheet().put(1, 4, Cell(Value::integer(20), "=A1*Rate"));
  sheet().put(1, 5, Cell(Value::integer(0), "=C1+1"));
  sheet().put(1, 6, Cell(Value::integer(0), "=LET(TaxRate,2,A1*TaxRate)"));
  const RecalcReport report = run();
  EXPECT_EQ(sheet().value_at(1, 3), Value::integer(20));
  EXPECT_EQ(sheet().value_at(1, 4), Value::integer(20));
  EXPECT_EQ(sheet().value_at(1, 5), Value::integer(21));
  EXPECT_EQ(sheet().value_at(1, 6), Value::integer(600));
  EXPECT_EQ(report.outside_language.count, 2u);
  EXPECT_EQ(report.outside_language.why,
            (std::vector<std::string>{"it uses the defined name TaxRate", "it uses the defined name Rate"}));
}

TEST_F(DefinedNameRecalc, AKeptCacheIsNotUsedOnceTheNamesInScopeDiffer) {
  sheet().put(1, 1, Cell(Value::integer(20), "=2*TaxRate"));
  sheet().put(1, 2, Cell(Value::integer(7), "=3*Local"));
  EXPECT_EQ(run().outside_language.count, 2u);
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(20));
  // The same formulas, other names: TaxRate is gone, Local is now Other's.
  vm.source_defined_names = {{"Local", "Other"}};
  EXPECT_TRUE(run().everything_computed());
  EXPECT_EQ(sheet().value_at(1, 1), Value::error(ErrorKind::Name));
  EXPECT_EQ(sheet().value_at(1, 2), Value::error(ErrorKind::Name));
  // Back on Calc, in another letter case: kept again, with what it holds now.
  vm.source_defined_names = {{"local", "Calc"}};
  EXPECT_EQ(run().outside_language.count, 1u);
  EXPECT_EQ(sheet().value_at(1, 2), Value::error(ErrorKind::Name));
}

TEST_F(DefinedNameRecalc, ManyNamesCostEachFormulaEnteredALookUpNotAPassOverThem) {
  // Every formula names something a defined name could be, so each looks
  // the names up: 10,000 names by 40,000 formulas stay a moment's work.
  std::vector<SourceDefinedName> many{{"NAME3", "Other"}};
  for (int i = 0; i < 10'000; ++i)
    many.push_back({"Name" + std::to_string(i), i % 2 == 0 ? std::nullopt : std::optional<std::string>("Calc")});
  vm.source_defined_names = std::move(many);
  std::vector<FormulaAt> batch;
  for (std::uint32_t r = 1; r <= 20'000; ++r) batch.push_back({r, 2, "=A1*Undefined"});
  ASSERT_TRUE(set_cell_formula_batch(vm, worksheet_functions(), batch));
  for (std::uint32_t r = 1; r <= 20'000; ++r)
    ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), r, 3, "=NOFUNCTION(A1)"));
  EXPECT_EQ(sheet().value_at(20'000, 2), Value::error(ErrorKind::Name));
  EXPECT_EQ(sheet().value_at(20'000, 3), Value::error(ErrorKind::Name));
  // The names are found, in another letter case too; of two names alike,
  // the one of this sheet.
  batch = {{1, 4, "=1"}, {2, 4, "=A1*name3"}};
  std::size_t failed = 0;
  const Status refused = set_cell_formula_batch(vm, worksheet_functions(), batch, &failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(refused.error().message,
            "Defined names are not supported in formulas: '=A1*name3' uses the defined name 'Name3'");
  EXPECT_FALSE(sheet().find(1, 4));
  // Entered, the calls of a function no table has are computed again:
  // #NAME?. A formula naming a name keeps its value.
  EXPECT_TRUE(run().everything_computed());
  EXPECT_EQ(sheet().value_at(20'000, 3), Value::error(ErrorKind::Name));
  sheet().put(1, 5, Cell(Value::integer(7), "=NAME0+NAME1"));
  EXPECT_EQ(run().outside_language.why, std::vector<std::string>{"it uses the defined name Name0"});
  EXPECT_EQ(sheet().value_at(1, 5), Value::integer(7));
}

TEST_F(DefinedNameRecalc, StoringAFormulaNamingOneIsRefusedAndChangesNothing) {
  sheet().put_value(1, 1, Value::integer(5));
  const auto refused = set_cell_formula(vm, worksheet_functions(), 1, 1, "=A2*Rate");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Defined names are not supported in formulas: '=A2*Rate' uses the defined name 'Rate'");
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(5));
  EXPECT_FALSE(sheet().find(1, 1)->has_formula());
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 2, "=RATE(10,-100,800)"));
  EXPECT_TRUE(sheet().value_at(1, 2).is_float());
}

// INDIRECT of a defined name's text: only the run knows it, so the run keeps
// the cell's value and names it, whichever loop computes the sheet.
TEST_F(DefinedNameRecalc, AnIndirectOfANamesTextKeepsItsValueForThatRun) {
  sheet().put_value(1, 1, Value::integer(300));
  sheet().put_value(1, 2, Value::integer(7));
  const Value stored = Value::integer(20), none;
  const struct {
    std::uint32_t col;
    const char* formula;
    Value stored;
    Value after;  // stored: kept
    const char* why;
  } cases[] = {
      {3, "=100*INDIRECT(\"TaxRate\")", stored, stored, "INDIRECT reads the defined name TaxRate"},
      {4, "=C1+1", Value::integer(0), Value::integer(21), nullptr},  // reads the kept value
      {5, "=100*INDIRECT(\"B1\")", Value::integer(0), Value::integer(700), nullptr},
      // Trimmed, in any letter case, wherever the INDIRECT sits.
      {6, "=IFERROR(INDIRECT(\" taxrate \"),0)", Value::integer(5), Value::integer(5),
       "INDIRECT reads the defined name TaxRate"},
      {7, "=SUM(INDIRECT(\"Local\"))", Value::integer(6), Value::integer(6), "INDIRECT reads the defined name Local"},
      {8, "=INDIRECT(\"Print_Area\")", Value::integer(8), Value::integer(8),
       "INDIRECT reads the defined name Print_Area"},
      // No stored value: it stays empty.
      {9, "=INDIRECT(\"Rate\")", none, none, "INDIRECT reads the defined name Rate"},
      // A branch not taken reads nothing; a name of another sheet, or none
      // at all, is no name here.
      {10, "=IF(A1>0,1,INDIRECT(\"TaxRate\"))", Value::integer(9), Value::integer(1), nullptr},
      {11, "=INDIRECT(\"Far\")", Value::integer(3), Value::error(ErrorKind::Ref), nullptr},
      {12, "=INDIRECT(\"Undefined\")", Value::integer(3), Value::error(ErrorKind::Ref), nullptr},
  };
  for (const auto& c : cases) sheet().put(1, c.col, Cell(c.stored, c.formula));
  const RecalcReport report = run();
  std::vector<std::string> why;
  for (const auto& c : cases) {
    EXPECT_EQ(sheet().value_at(1, c.col), c.after) << c.formula;
    if (c.why != nullptr && why.size() < RecalcReport::kShownCells) why.push_back(c.why);
  }
  EXPECT_EQ(report.outside_language.count, 5u);
  EXPECT_EQ(report.outside_language.why, why);
  EXPECT_EQ(report.failed.count, 0u);
}

TEST_F(DefinedNameRecalc, AKeptIndirectLeavesTheOtherFormulasOfBothLoopsComputed) {
  const FunctionTable& functions = worksheet_functions();
  // ROW reads only where its reference lies: the sheet runs the plain loop.
  sheet().put(1, 1, Cell(Value::integer(4), "=ROW(INDIRECT(\"TaxRate\"))"));
  sheet().put(1, 2, Cell(Value::integer(0), "=A1*2"));
  EXPECT_EQ(run().outside_language.count, 1u);
  EXPECT_FALSE((*active_sheet_formulas(vm, functions))->builds_references());
  EXPECT_EQ(sheet().value_at(1, 1), Value::integer(4));
  EXPECT_EQ(sheet().value_at(1, 2), Value::integer(8));
  // A try that missed a cell not computed yet decides nothing, its keep
  // included: the text A4 holds before it is computed names TaxRate, the
  // text it holds after, a cell. The missed cells are computed first, and
  // the readers read the kept values.
  sheet().put(2, 1, Cell(Value::integer(11), "=INDIRECT(\"TaxRate\")+INDIRECT(\"A3\")"));
  sheet().put(3, 1, Cell(Value::integer(0), "=B1+1"));
  sheet().put(2, 2, Cell(Value::integer(0), "=A2+A3"));
  sheet().put(3, 2, Cell(Value::integer(5), "=INDIRECT(INDIRECT(\"A4\"))"));
  sheet().put(4, 1, Cell(Value::str("TaxRate"), "=\"A3\""));
  const RecalcReport report = run();
  EXPECT_TRUE((*active_sheet_formulas(vm, functions))->builds_references());
  EXPECT_EQ(report.outside_language.count, 2u);
  EXPECT_EQ(report.circular.count, 0u);
  EXPECT_EQ(sheet().value_at(2, 1), Value::integer(11));
  EXPECT_EQ(sheet().value_at(3, 1), Value::integer(9));
  EXPECT_EQ(sheet().value_at(2, 2), Value::integer(20));
  EXPECT_EQ(sheet().value_at(3, 2), Value::integer(9));
}

TEST_F(DefinedNameRecalc, WhichIndirectsAreKeptIsTheRunsNotTheKeptFormulas) {
  sheet().put_value(1, 1, Value::str("TaxRate"));
  sheet().put_value(1, 3, Value::integer(7));
  sheet().put(1, 2, Cell(Value::integer(4), "=INDIRECT(A1)*1"));
  EXPECT_EQ(run().outside_language.count, 1u);
  EXPECT_EQ(sheet().value_at(1, 2), Value::integer(4));
  // A value written keeps the kept formulas: the same formula is computed.
  sheet().put_value(1, 1, Value::str("C1"));
  EXPECT_TRUE(run().everything_computed());
  EXPECT_EQ(sheet().value_at(1, 2), Value::integer(7));
  // Kept again, it shows the value its file stored, not the one computed.
  sheet().put_value(1, 1, Value::str("taxRate"));
  EXPECT_EQ(run().outside_language.count, 1u);
  EXPECT_EQ(sheet().value_at(1, 2), Value::integer(4));
}

TEST_F(DefinedNameRecalc, AnIndirectOfANameEnteredIsRefOnEveryRun) {
  // The evaluator knows no names: entered, the formula is #REF!, and so it
  // is on every run; what it gave before came from the library, not a file.
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=INDIRECT(\"TaxRate\")"));
  EXPECT_EQ(sheet().value_at(1, 1), Value::error(ErrorKind::Ref));
  sheet().put_value(1, 2, Value::str("C1"));
  sheet().put_value(1, 3, Value::integer(7));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 2, 1, "=IFERROR(INDIRECT(B1)*1,-1)"));
  EXPECT_EQ(sheet().value_at(2, 1), Value::integer(7));
  sheet().put_value(1, 2, Value::str("TaxRate"));
  EXPECT_TRUE(run().everything_computed());
  EXPECT_EQ(sheet().value_at(1, 1), Value::error(ErrorKind::Ref));
  EXPECT_EQ(sheet().value_at(2, 1), Value::integer(-1));
}

SheetDefinedName held(std::string name, std::string text, std::string attributes = "localSheetId=\"0\"") {
  std::string start = "<definedName name=\"" + name + "\" " + attributes + ">";
  return SheetDefinedName{std::move(name), std::move(text), std::move(start), "</definedName>"};
}

std::vector<std::string> texts_of(const Vm& vm, std::string_view key) {
  std::vector<std::string> out;
  for (const SheetDefinedName& name : vm.entry(key)->defined_names) out.push_back(name.name + "=" + name.text);
  return out;
}

// A sheet's copy takes the sheet's own names, pointing at the copy, and
// holds them: its formulas name them, and the edits that follow rewrite
// their texts as they rewrite the copy's formulas.
TEST(CopiedSheetNames, TheCopyHoldsTheSheetsNamesPointingAtItselfAndEditsFollowThem) {
  Vm vm = named_workbook();
  // As the package gives Calc's names now.
  ASSERT_TRUE(copy_sheet(vm, "Calc", "My Copy",
                         {held("Local", "Calc!$B$1+Other!$A$1"), held("_xlnm.Print_Area", "'Calc'!$A$1:$B$4"),
                          held("_xlnm._FilterDatabase", "Calc!$A$1:$B$9", "localSheetId=\"0\" hidden=\"1\""),
                          held("Rate", "calc!$C$1")}));
  EXPECT_EQ(texts_of(vm, "my copy"),
            (std::vector<std::string>{"Local='My Copy'!$B$1+Other!$A$1", "_xlnm.Print_Area='My Copy'!$A$1:$B$4",
                                      "Rate='My Copy'!$C$1"}));
  EXPECT_EQ(used(vm, "my copy", "=2*Local"), "Local");
  EXPECT_EQ(used(vm, "my copy", "=2*RATE"), "Rate");
  EXPECT_EQ(used(vm, "my copy", "=ROWS(print_area)"), "Print_Area");
  EXPECT_EQ(used(vm, "my copy", "=TaxRate"), "TaxRate");
  EXPECT_EQ(used(vm, "my copy", "=Elsewhere+Far"), std::nullopt);
  EXPECT_EQ(used(vm, "calc", "=Local"), "Local");
  // Entered on the copy, a formula naming one is refused as on the source.
  ASSERT_TRUE(vm.select_active_sheet("My Copy"));
  EXPECT_FALSE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=Local*2"));

  ASSERT_TRUE(insert_rows(vm, "my copy", 1, 2));
  ASSERT_TRUE(rename_sheet(vm, "Other", "Others"));
  ASSERT_TRUE(rename_sheet(vm, "My Copy", "Second"));
  EXPECT_EQ(texts_of(vm, "second"),
            (std::vector<std::string>{"Local=Second!$B$3+Others!$A$1", "_xlnm.Print_Area=Second!$A$3:$B$6",
                                      "Rate=Second!$C$3"}));
  // A copy of the copy takes the names it holds.
  ASSERT_TRUE(copy_sheet(vm, "Second", "Third"));
  EXPECT_EQ(texts_of(vm, "third")[0], "Local=Third!$B$3+Others!$A$1");
  EXPECT_EQ(used(vm, "third", "=Local"), "Local");
  // A sheet a name points at goes: the reference is #REF!; the copy goes
  // with its names.
  ASSERT_TRUE(delete_sheet(vm, "Others"));
  EXPECT_EQ(texts_of(vm, "third")[0], "Local=Third!$B$3+#REF!");
  ASSERT_TRUE(delete_sheet(vm, "Second"));
  EXPECT_EQ(vm.entry("second"), nullptr);
  EXPECT_EQ(texts_of(vm, "third").size(), 3u);
}

// No call changes a name, so a name's text never refuses an edit: what
// cannot follow stays as it is, as a loaded name's does through a save.
TEST(CopiedSheetNames, AHeldNamesTextThatCannotFollowStaysAndRefusesNothing) {
  Vm vm = named_workbook();
  ASSERT_TRUE(copy_sheet(vm, "Calc", "Copy", {held("Broken", "SUM(Calc!A1"), held("Cut", "Calc!$A$2:$A$5")}));
  ASSERT_TRUE(insert_rows(vm, "copy", 1, 1));
  // The move cuts Cut's area: a formula so cut refuses the move, the name stays.
  ASSERT_TRUE(move_range(vm, "copy", CellRange{1, 1, 3, 1}, 1, 2));
  EXPECT_EQ(texts_of(vm, "copy"), (std::vector<std::string>{"Broken=SUM(Calc!A1", "Cut=Copy!$A$3:$A$6"}));
  vm.entry("copy")->cells.put(9, 9, Cell(Value::integer(0), "=SUM(A3:A6)"));
  EXPECT_FALSE(move_range(vm, "copy", CellRange{1, 1, 3, 1}, 1, 2));
}

}  // namespace
}  // namespace quarvid
