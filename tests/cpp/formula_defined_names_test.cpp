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
#include "vm/structure/formula_batch.h"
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
  // Only the calls of a function no table has are kept.
  const RecalcReport all = run();
  EXPECT_EQ(all.outside_language.count, 20'000u);
  EXPECT_EQ(all.outside_language.why.front(), "it calls NOFUNCTION, which the library does not have");
  sheet().put(1, 5, Cell(Value::integer(7), "=NAME0+NAME1"));
  EXPECT_EQ(run().outside_language.why[1], "it uses the defined name Name0");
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

}  // namespace
}  // namespace quarvid
