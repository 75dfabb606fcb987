// What recalculation keeps between runs: shared trees give each formula its
// own parse, a kept cache is never used once a formula it was built from
// changed, and a run over kept formulas computes and reports exactly what a
// first run does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "formula/formula_shapes.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "formula/recalc.h"
#include "formula/recalc_cache.h"
#include "vba_parser/vba_module.h"
#include "vm/edit_ops.h"
#include "vm/structure/merges.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

::testing::AssertionResult same_tree(const FormulaExpr& a, const FormulaExpr& b) {
  const bool same = a.kind == b.kind && (a.number == b.number || (a.number != a.number && b.number != b.number)) &&
                    a.text == b.text && a.boolean == b.boolean && a.name_only == b.name_only &&
                    a.sheet.has_value() == b.sheet.has_value() &&
                    a.row1 == b.row1 && a.col1 == b.col1 && a.row2 == b.row2 && a.col2 == b.col2 &&
                    a.row_abs1 == b.row_abs1 && a.col_abs1 == b.col_abs1 && a.row_abs2 == b.row_abs2 &&
                    a.col_abs2 == b.col_abs2 && a.op == b.op && a.compare == b.compare &&
                    a.children.size() == b.children.size();
  if (!same) return ::testing::AssertionFailure() << "nodes differ";
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (auto r = same_tree(a.children[i], b.children[i]); !r) return r;
  return ::testing::AssertionSuccess();
}

TEST(ShapeTable, EveryFormulaGetsTheTreeItsTextParsesTo) {
  struct Placed {
    std::uint32_t row, col;
    std::string text;
  };
  // Filled down and across, absolute and relative, reversed corners, numbers
  // that differ, the first and the last row of the sheet, texts that differ.
  const std::vector<Placed> formulas = {
      {2, 6, "=F1+C2*1.5"},         {3, 6, "=F2+C3*2"},          {4, 6, "=F3+C4*0.25"},
      {2, 7, "=F1+D2*1.5"},         {5, 1, "=SUM($A$1:A4)"},     {9, 1, "=SUM($A$1:A8)"},
      {5, 2, "=SUM(B4:$B$1)"},      {6, 3, "=SUM(C5:$B$1)"},     {3, 1, "=A2+1"},
      {2, 1, "=A1+1"},              {3, 4, "=D1048576"},         {4, 4, "=D1048576"},
      {7, 7, "=IF(A7=\"x\",1,2)"},  {8, 7, "=IF(A8=\"y\",1,2)"}, {9, 7, "=OFFSET(A1,2,-1,3,4)"},
      {10, 7, "=OFFSET(A2,5,-1,3,4)"}, {11, 7, "=-(A10<=B10)&TRUE"}, {12, 7, "=-(A11<=B11)&FALSE"},
      {20, 16384, "=XFD19+A20"},    {21, 16384, "=XFD20+A21"},
  };
  ShapeTable shapes;
  std::vector<ShapeTable::Use> uses;
  for (const Placed& f : formulas) {
    auto tree = parse_formula(f.text);
    ASSERT_TRUE(tree) << f.text;
    const auto use = shapes.add(std::move(*tree), CellPos{f.row, f.col}, SIZE_MAX);
    ASSERT_TRUE(use) << f.text;
    uses.push_back(*use);
  }
  EXPECT_EQ(uses[0].shape, uses[1].shape);  // the numbers are no part of the shape
  EXPECT_NE(uses[0].shape, uses[3].shape);  // the same text a column further on
  EXPECT_EQ(uses[4].shape, uses[5].shape);
  EXPECT_EQ(uses[6].shape, uses[7].shape);
  EXPECT_EQ(uses[8].shape, uses[9].shape);
  EXPECT_NE(uses[10].shape, uses[11].shape);  // a relative row one further away
  EXPECT_NE(uses[12].shape, uses[13].shape);  // texts are
  EXPECT_EQ(uses[14].shape, uses[15].shape);  // OFFSET's shifts are numbers like any other
  EXPECT_EQ(shapes.shapes(), 13u);
  // Asked in any order, again and again.
  for (int round = 0; round < 2; ++round)
    for (std::size_t k = formulas.size(); k-- > 0;) {
      const std::size_t i = (k * 7) % formulas.size();
      EXPECT_TRUE(same_tree(shapes.tree(uses[i], CellPos{formulas[i].row, formulas[i].col}),
                            *parse_formula(formulas[i].text)))
          << formulas[i].text;
    }
  shapes.seal();
  EXPECT_TRUE(same_tree(shapes.tree(uses[2], CellPos{4, 6}), *parse_formula("=F3+C4*0.25")));
}

TEST(ShapeTable, ABudgetKeepsNoTreeForANewShapeBeyondIt) {
  ShapeTable shapes;
  EXPECT_TRUE(shapes.add(*parse_formula("=A1+1"), CellPos{1, 2}, 3));
  // A tree not taken, beyond the budget or of a known shape, is left as given.
  FormulaExpr beyond = *parse_formula("=A1*2+1");
  EXPECT_FALSE(shapes.add(std::move(beyond), CellPos{1, 3}, 3));
  EXPECT_TRUE(same_tree(beyond, *parse_formula("=A1*2+1")));
  FormulaExpr known = *parse_formula("=A2+7");
  EXPECT_TRUE(shapes.add(std::move(known), CellPos{2, 2}, 3));  // a known shape costs nothing
  EXPECT_TRUE(same_tree(known, *parse_formula("=A2+7")));
  EXPECT_EQ(shapes.nodes(), 3u);
}

// ---- the cache against every edit -------------------------------------------

std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, Value>> values_of(const Vm& vm) {
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, Value>> out;
  for (const std::string& key : vm.sheet_order())
    vm.entry(key)->cells.for_each_cell(
        [&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out.emplace_back(key, r, c, cell.value); });
  return out;
}

// Formulas that read each other (a chain, a range, a cycle whose values
// depend on the order), one naming another sheet, one that does not parse,
// one that fails; another sheet with formulas of its own.
Vm workbook() {
  Vm vm;
  Sheet& s = vm.active_sheet_mut();
  for (std::uint32_t r = 1; r <= 12; ++r) s.put_value(r, 1, Value::integer(r * 3));
  s.put(1, 2, Cell(Value(), "=A1"));
  for (std::uint32_t r = 2; r <= 12; ++r)
    s.put(r, 2, Cell(Value(), "=B" + std::to_string(r - 1) + "+A" + std::to_string(r)));
  s.put(1, 3, Cell(Value(), "=SUM(B1:B12)*2"));
  s.put(2, 3, Cell(Value::integer(1), "=D2+1"));
  s.put(2, 4, Cell(Value::integer(5), "=C2*2"));
  s.put(3, 3, Cell(Value(), "=Other!A$1+1"));
  s.put(4, 3, Cell(Value(), "=1+"));
  s.put(5, 3, Cell(Value(), "=ABS()"));
  s.put(6, 3, Cell(Value(), "=ROW()*COLUMN()+C$1"));
  vm.set_sheet("Other");
  Sheet& o = vm.entry("other")->cells;
  o.put_value(1, 1, Value::integer(2));
  o.put(2, 1, Cell(Value(), "=A1*10"));
  o.put(3, 1, Cell(Value(), "=A2+A1"));
  return vm;
}

using CacheEdit = std::function<void(Vm&)>;

void check(Status s) { ASSERT_TRUE(s) << s.error().message; }

TEST(RecalcCache, AKeptCacheIsNeverUsedAfterAnyEditOfTheFormulas) {
  const FunctionTable& functions = worksheet_functions();
  auto macro = [&](const std::string& body) {
    return [=, &functions](Vm& vm) {
      auto module = parse_module("Sub Main()\n" + body + "\nEnd Sub\n");
      ASSERT_TRUE(module) << module.error().message;
      auto run = vba::run_procedure(vm, *module, "Main");
      ASSERT_TRUE(run) << run.error().message;
    };
  };
  const std::vector<std::pair<std::string, CacheEdit>> edits = {
      {"nothing", [](Vm&) {}},
      {"a value", [](Vm& vm) { vm.active_sheet_mut().put_value(5, 1, Value::integer(100)); }},
      {"a formula replaced", [&](Vm& vm) { check(set_cell_formula(vm, functions, 3, 2, "=B2*10")); }},
      {"a formula where there was none", [&](Vm& vm) {
         vm.active_sheet_mut().put_value(1, 1, Value::integer(100));
         check(set_cell_formula(vm, functions, 1, 5, "=B1*2"));  // computed from B1 before it is recalculated
       }},
      {"a formula where a value was", [&](Vm& vm) { check(set_cell_formula(vm, functions, 7, 1, "=C2+A6")); }},
      {"a value over a formula", [](Vm& vm) { vm.active_sheet_mut().put_value(4, 2, Value::integer(-7)); }},
      {"a block over formulas", [](Vm& vm) {
         check(vm.write_value_block("sheet1", 5, 2, {{Value::integer(1), Value::integer(2)}, {Value(), Value()}}));
       }},
      {"a formula erased", [](Vm& vm) { vm.active_sheet_mut().erase(2, 4); }},
      {"the sheet cleared", [](Vm& vm) { vm.active_sheet_mut().clear(); }},
      {"rows inserted", [](Vm& vm) { check(shift_checked(vm, ShiftAxis::Rows, false, 3, 2, std::nullopt)); }},
      {"rows deleted", [](Vm& vm) { check(shift_checked(vm, ShiftAxis::Rows, true, 2, 3, std::nullopt)); }},
      {"columns inserted", [](Vm& vm) { check(shift_checked(vm, ShiftAxis::Columns, false, 2, 1, std::nullopt)); }},
      {"a column deleted", [](Vm& vm) { check(shift_checked(vm, ShiftAxis::Columns, true, 1, 1, std::nullopt)); }},
      {"a range moved", [](Vm& vm) { check(move_range(vm, "sheet1", CellRange{1, 2, 12, 4}, 20, 5)); }},
      {"a range sorted", [](Vm& vm) { check(sort_range(vm, "sheet1", CellRange{2, 3, 6, 4}, 4, false, false)); }},
      {"cells merged", [](Vm& vm) { check(merge_cells(vm, "sheet1", CellRange{2, 2, 3, 3})); }},
      {"the other sheet renamed", [](Vm& vm) { check(rename_sheet(vm, "Other", "Else")); }},
      {"the active sheet renamed", [](Vm& vm) { check(rename_sheet(vm, "Sheet1", "Main")); }},
      {"another sheet made active", [](Vm& vm) { check(vm.select_active_sheet("Other")); }},
      {"the active sheet deleted", [](Vm& vm) { check(delete_sheet(vm, "Sheet1")); }},
      {"a copy made active", [](Vm& vm) {
         check(copy_sheet(vm, "Other", "Copy"));
         check(vm.select_active_sheet("Copy"));
       }},
      {"a sheet moved", [](Vm& vm) { check(move_sheet(vm, "Other", 0)); }},
      {"a macro writes a formula and a value",
       macro("Range(\"B2\").Formula = \"=A2*100\"\nRange(\"B7\").Value = 1\nRange(\"A1\").Value = 50")},
      {"the workbook copied", [](Vm& vm) {
         Vm copy = vm;
         copy.active_sheet_mut().put(1, 2, Cell(Value(), "=A1*1000"));
         vm = copy;
       }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    Vm kept = workbook();
    ASSERT_TRUE(recalculate(kept, functions));  // builds the cache
    edit(kept);
    ASSERT_FALSE(HasFatalFailure());
    auto kept_report = recalculate(kept, functions);

    Vm fresh = workbook();
    ASSERT_TRUE(recalculate(fresh, functions));
    edit(fresh);
    Vm cold = fresh;  // a copy starts without a cache
    EXPECT_EQ(cold.recalc_cache.get<SheetFormulas>(), nullptr);
    auto cold_report = recalculate(cold, functions);

    ASSERT_TRUE(kept_report);
    ASSERT_TRUE(cold_report);
    EXPECT_EQ(kept_report->message(), cold_report->message());
    EXPECT_EQ(values_of(kept), values_of(cold));
    // And once more over what this run kept.
    ASSERT_TRUE(recalculate(kept, functions));
    ASSERT_TRUE(recalculate(cold, functions));
    EXPECT_EQ(values_of(kept), values_of(cold));
  }
}

TEST(RecalcCache, ValuesChangeUnderAKeptCacheAndFormulasRebuildIt) {
  const FunctionTable& functions = worksheet_functions();
  Vm vm = workbook();
  auto first = recalculate(vm, functions);
  ASSERT_TRUE(first);
  const SheetFormulas* kept = vm.recalc_cache.get<SheetFormulas>();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->size(), 17u);  // two formulas are left alone
  const FormulaStamp built_for = kept->stamp();
  vm.active_sheet_mut().put_value(1, 1, Value::integer(1000));
  check(vm.write_value_block("sheet1", 2, 1, {{Value::integer(1)}, {Value::integer(2)}}));
  auto second = recalculate(vm, functions);
  ASSERT_TRUE(second);
  EXPECT_EQ(vm.recalc_cache.get<SheetFormulas>(), kept);
  EXPECT_EQ(second->message(), first->message());
  EXPECT_EQ(vm.active_sheet().value_ref(1, 2).as_integer(), 1000);
  EXPECT_EQ(vm.active_sheet().value_ref(3, 2).as_integer(), 1003);

  check(set_cell_formula(vm, functions, 1, 2, "=A1*2"));
  ASSERT_TRUE(recalculate(vm, functions));
  EXPECT_EQ(vm.active_sheet().value_ref(3, 2).as_integer(), 2003);
  EXPECT_NE(vm.recalc_cache.get<SheetFormulas>()->stamp(), built_for);
}

TEST(RecalcCache, FilledDownFormulasShareTheirTreesAndOthersAreParsedEachRun) {
  const FunctionTable& functions = worksheet_functions();
  Vm vm;
  Sheet& s = vm.active_sheet_mut();
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    s.put_value(r, 1, Value::integer(r));
    s.put(r, 2, Cell(Value(), r == 1 ? "=A1" : "=B" + std::to_string(r - 1) + "+A" + std::to_string(r) + "*2"));
    // Each formula of column C is a shape of its own.
    s.put(r, 3, Cell(Value(), "=B" + std::to_string(r) + "&\"" + std::to_string(r) + "\""));
  }
  ASSERT_TRUE(recalculate(vm, functions));
  const auto* kept = vm.recalc_cache.get<SheetFormulas>();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->size(), 6000u);
  EXPECT_EQ(kept->kept_nodes(), 1u + 5u + 3000u * 3u);  // "=A1", the shape of B2.., one per C
  const std::vector expected = values_of(vm);

  // The same sheet with a cache that may keep no tree at all: every formula
  // is parsed again when it is evaluated, with the same outcome.
  Vm tight;
  Sheet& t = tight.active_sheet_mut();
  s.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    t.put(r, c, cell.has_formula() ? Cell(Value(), cell.formula()) : cell);
  });
  for (int run = 0; run < 2; ++run) {
    auto built = SheetFormulas::build(t, ArrayFormulas{}, 0);
    ASSERT_TRUE(built);
    tight.recalc_cache.reset(std::move(*built));
    ASSERT_EQ(tight.recalc_cache.get<SheetFormulas>()->kept_nodes(), 0u);
    ASSERT_TRUE(recalculate(tight, functions));
    EXPECT_EQ(values_of(tight), expected);
  }
}

}  // namespace
}  // namespace quarvid
