// Every edit under a real allocation failure: each allocation an edit makes is
// failed in turn, and the edit must either succeed or leave the workbook as it
// was, still usable (the same edit, run again, gives the clean result), and
// destructible. Also the exception safety of the hash table all of it rests on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_failure.h"
#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "formula/recalc.h"
#include "stored_cells.h"
#include "types/flat_map.h"
#include "vm/edit_ops.h"
#include "vm/structure/formula_batch.h"
#include "vm/structure/merges.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/sheet_ops.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/shift_edit.h"
#include "vm/structure/table_edit.h"
#include "vm/structure/table_headers.h"
#include "vba_parser/vba_module.h"
#include "vm/style_args.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

using testing_alloc::FailNthAllocation;

// ---- workbook equality ------------------------------------------------------

// Names every field, so a field added to SheetEntry does not compile here
// until it is compared.
::testing::AssertionResult same_entry(const SheetEntry& x, const SheetEntry& y) {
  const auto& [cells, array_formulas, merges, hidden, outlines, cell_style_ids, number_formats, number_format_overrides,
               cell_style_overrides, style_copies, row_style_overrides, column_style_overrides, state, row_heights,
               column_widths, row_style_ids, column_style_ids, tables, data_validations, autofilter, source,
               defined_names] = x;
  const auto check = [](bool same, const char* field) {
    return same ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << field << " differs";
  };
  const bool hidden_same = hidden.rows == y.hidden.rows && hidden.columns == y.hidden.columns;
  const bool widths_same = column_widths == y.column_widths;
  const bool column_ids_same = std::equal(
      column_style_ids.begin(), column_style_ids.end(), y.column_style_ids.begin(), y.column_style_ids.end(),
      [](const ColumnStyleSpan& a, const ColumnStyleSpan& b) {
        return a.first == b.first && a.last == b.last && a.style == b.style;
      });
  for (const auto& r : {check(testing_cells::stored_cells(cells) == testing_cells::stored_cells(y.cells), "cells"),
                        check(array_formulas == y.array_formulas, "array formulas"), check(merges == y.merges, "merges"),
                        check(hidden_same, "hidden"), check(outlines == y.outlines, "outlines"),
                        check(cell_style_ids == y.cell_style_ids, "style ids"),
                        check(number_formats == y.number_formats, "number formats"),
                        check(number_format_overrides == y.number_format_overrides, "format overrides"),
                        check(cell_style_overrides == y.cell_style_overrides, "style overrides"),
                        check(style_copies == y.style_copies, "style copies"),
                        check(row_style_overrides == y.row_style_overrides, "row styles"),
                        check(column_style_overrides == y.column_style_overrides, "column styles"),
                        check(state == y.state, "state"), check(row_heights == y.row_heights, "row heights"),
                        check(widths_same, "column widths"), check(row_style_ids == y.row_style_ids, "row style ids"),
                        check(column_ids_same, "column style ids"), check(tables == y.tables, "tables"),
                        check(data_validations == y.data_validations, "validations"),
                        check(autofilter == y.autofilter, "autofilter"), check(source == y.source, "source"),
                        check(defined_names == y.defined_names, "defined names")})
    if (!r) return r;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_workbook(const Vm& a, const Vm& b) {
  if (a.sheet_order() != b.sheet_order()) return ::testing::AssertionFailure() << "sheet order differs";
  if (a.active_sheet_key() != b.active_sheet_key()) return ::testing::AssertionFailure() << "active sheet differs";
  if (a.changes.validations_changed != b.changes.validations_changed ||
      a.changes.autofilters_changed != b.changes.autofilters_changed ||
      a.changes.renamed_sheets != b.changes.renamed_sheets || a.changes.sheets_reordered != b.changes.sheets_reordered ||
      a.changes.deleted_sheets != b.changes.deleted_sheets ||
      a.changes.source_sheet_shifts != b.changes.source_sheet_shifts || a.changes.table_fates != b.changes.table_fates ||
      a.changes.copied_sheets != b.changes.copied_sheets)
    return ::testing::AssertionFailure() << "change marks differ";
  for (const std::string& key : a.sheet_order()) {
    auto r = same_entry(*a.entry(key), *b.entry(key));
    if (!r) return r << " on sheet " << key;
  }
  return ::testing::AssertionSuccess();
}

// ---- the sweep --------------------------------------------------------------

using Edit = std::function<Status(Vm&)>;

// Fails the n-th allocation of `edit` on a copy of `base`, for n = 0, 1, ...
// until the edit runs through without meeting the failure. `prepare`, when
// given, runs on each copy first, without failures (it may leave state a copy
// does not carry, such as the formulas recalculation keeps).
void expect_strong_guarantee(const Vm& base, const Edit& edit, const std::string& what, const Edit& prepare = {}) {
  SCOPED_TRACE(what);
  const auto prepared = [&] {
    Vm vm = base;
    if (prepare) {
      const Status ready = prepare(vm);
      EXPECT_TRUE(ready) << ready.error().message;
    }
    return vm;
  };
  const Vm start = prepared();
  Vm clean = prepared();
  {
    const Status done = edit(clean);
    ASSERT_TRUE(done) << done.error().message;
  }
  std::uint64_t failures = 0;
  for (std::uint64_t n = 0; n < 200'000; ++n) {
    Vm vm = prepared();
    Status status;
    bool threw = false;
    bool fired = false;
    {
      FailNthAllocation fail(n);
      try {
        status = edit(vm);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_TRUE(status);
      EXPECT_TRUE(same_workbook(vm, clean));
      break;
    }
    ++failures;
    if (!threw && status) {
      // The failure was met and handled inside: the edit must be whole.
      ASSERT_TRUE(same_workbook(vm, clean)) << "allocation " << n;
    } else {
      ASSERT_TRUE(same_workbook(vm, start)) << "allocation " << n << " failed: the edit left a partial change";
      ASSERT_TRUE(edit(vm));
      ASSERT_TRUE(same_workbook(vm, clean)) << "allocation " << n << ": the edit, run again, differs";
    }
  }
  (void)failures;  // zero for an edit that allocates nothing
}

StylePatch bold_fill() {
  FontPatch font;
  font.bold = true;
  StylePatch p;
  p.font = font;
  p.fill = std::string("FFFF0000");
  return p;
}

SheetDefinedName held_name(std::string name, std::string text) {
  std::string start = "<definedName name=\"" + name + "\" localSheetId=\"0\">";
  return SheetDefinedName{std::move(name), std::move(text), std::move(start), "</definedName>"};
}

// A sheet with values, formulas, styles, formats, merges, a table, a
// validation, a filter and names it holds: every edit below meets stored
// state of each kind.
Vm fixture() {
  Vm vm;
  std::vector<std::vector<Value>> rows;
  for (int r = 0; r < 12; ++r) {
    std::vector<Value> row;
    for (int c = 0; c < 5; ++c) row.push_back(Value::str("text " + std::to_string(r * 5 + c) + " long enough to allocate"));
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(vm.write_value_block("sheet1", 1, 1, rows));
  vm.active_sheet_mut().put(20, 1, Cell(Value::integer(3), "=SUM(A1:A10)+Other!B2"));
  vm.active_sheet_mut().put(21, 2, Cell(Value::integer(4), "=A20*2"));
  vm.set_sheet("Other");
  EXPECT_TRUE(vm.write_value_block("other", 1, 1, {{Value::integer(1), Value::integer(2)}}));
  vm.entry("other")->cells.put(3, 3, Cell(Value::integer(5), "=Sheet1!A3+1"));
  // A copy of Other names itself where Other named itself alone.
  vm.entry("other")->cells.put(6, 1, Cell(Value::integer(0), "=Other!A1*2+Sheet1!A1"));
  vm.set_style("sheet1", CellRange{1, 1, 4, 3}, bold_fill());
  FontPatch italic;
  italic.italic = true;
  StylePatch other_style;
  other_style.font = italic;
  vm.set_style("sheet1", CellRange{5, 3, 5, 3}, other_style);  // met after new cells of a later range
  vm.set_number_format("sheet1", CellRange{2, 2, 6, 2}, "0.00%");
  vm.set_row_style("sheet1", 3, bold_fill());
  vm.copy_style("sheet1", 1, 1, CellRange{7, 1, 7, 3});
  vm.set_row_hidden("sheet1", 9, true);
  EXPECT_TRUE(merge_cells(vm, "sheet1", CellRange{25, 1, 26, 2}));
  for (std::uint32_t top : {30u, 50u})
    EXPECT_TRUE(vm.write_value_block("sheet1", top, 1,
                                     {{Value::str("Column1"), Value::str("Column2"), Value::str("Column3")}}));
  EXPECT_TRUE(vm.create_table("sheet1", CellRange{30, 1, 33, 3}, std::string("T1"), std::nullopt, std::nullopt));
  vm.entry("sheet1")->tables[0].source_part = "xl/tables/table1.xml";  // loaded: its fates are recorded
  vm.entry("sheet1")->tables[0].columns[2].calculated_column_formula = "T1[[#This Row],[Column2]]*2";
  vm.entry("other")->cells.put(4, 1, Cell(Value::integer(0), "=SUM(T1[Column2])+SUM(T1[[Column1]:[Column3]])"));
  // References and formats a column removal moves with the table's cells.
  vm.entry("other")->cells.put(5, 1, Cell(Value::integer(0), "=SUM(Sheet1!B31:C33)+Sheet1!C32"));
  vm.entry("sheet1")->cells.put(34, 3, Cell(Value::integer(0), "=B31*C31"));
  vm.set_number_format("sheet1", CellRange{31, 2, 33, 3}, "0.0");
  DataValidationRequest rule;
  rule.validation_type = "whole";
  rule.operator_ = "between";
  rule.formula1 = "1";
  rule.formula2 = "A1";
  vm.add_data_validation("sheet1", {CellRange{2, 4, 8, 4}}, rule);
  DataValidationRequest list;
  list.validation_type = "list";
  list.formula1 = "Other!$A$1:$B$1";
  vm.add_data_validation("other", {CellRange{7, 1, 7, 1}}, list);
  vm.add_autofilter("sheet1", CellRange{1, 1, 12, 5});
  // Array formulas: one over three cells, one of a single cell.
  Sheet& cells = vm.entry("sheet1")->cells;
  cells.put(40, 5, Cell(Value::integer(2), "=B1:B3*2"));
  cells.put(41, 5, Cell(Value::integer(4)));
  cells.put(42, 5, Cell(Value::integer(6)));
  cells.put(44, 2, Cell(Value::integer(9), "=SUM(A1:A3*B1:B3)"));
  // A data table over C46:C48 whose input cells the row edits delete (A3)
  // and move (A11), and the range move moves (A11).
  for (std::uint32_t row = 46; row <= 48; ++row) cells.put(row, 3, Cell(Value::integer(row)));
  ArrayFormula table{CellRange{46, 3, 48, 3}, 0, ArrayKind::DataTable, kTwoInputs, CellPos{3, 1}, CellPos{11, 1}};
  vm.entry("sheet1")->array_formulas.assign(
      {ArrayFormula{CellRange{40, 5, 42, 5}}, ArrayFormula{CellRange{44, 2, 44, 2}}, table});
  // Both sheets as a load leaves them, so edits record what a save replays.
  vm.entry("sheet1")->source = SheetSource{.part_path = "xl/worksheets/sheet1.xml", .name = "Sheet1",
                                           .loaded_name = "Sheet1"};
  vm.entry("other")->source = SheetSource{.part_path = "xl/worksheets/sheet2.xml", .name = "Other",
                                          .loaded_name = "Other"};
  // Names Other holds, as a copied sheet does: the edits rewrite their texts.
  vm.entry("other")->defined_names = {
      held_name("Held", "Other!$A$1:$B$1"),
      held_name("Reach", "SUM(Sheet1!$A$2:$C$4)+SUM(T1[Column2])+Other!$C$3")};
  return vm;
}

// An edit running a macro of one statement.
Edit macro(const std::string& statement) {
  auto module = parse_module("Sub Main()\n " + statement + "\nEnd Sub\n");
  EXPECT_TRUE(module) << statement;
  return [module = std::make_shared<VbaModule>(std::move(*module))](Vm& vm) -> Status {
    auto run = vba::run_procedure(vm, *module, "Main");
    if (!run) return fail(run.error());
    return {};
  };
}

// Formulas over a formula, a new cell, an array formula of one cell and a
// table's header cell, each long enough to allocate.
std::vector<FormulaAt> formula_batch() {
  return {{21, 2, "=A20*2&\" over a formula, long enough\""},
          {22, 4, "=B21&\" a new cell reading the one before\""},
          {44, 2, "=SUM(A1:A3)&\" over an array formula of one cell\""},
          {30, 2, "=\"A header from a formula, long enough\""}};
}

TEST(EditAllocationFailure, ARefusedFormulaBatchLeavesTheWorkbookAsItWas) {
  const Vm base = fixture();
  // Refused by evaluation, after every other entry was stored; then by the
  // check of every text, before any was.
  for (const char* last : {"=ABS(1,2)", "=Other!A1", "=1+"}) {
    Vm vm = base;
    std::vector<FormulaAt> batch = formula_batch();
    batch.push_back({23, 4, last});
    std::size_t refused = 0;
    const Status done = set_cell_formula_batch(vm, worksheet_functions(), batch, &refused);
    ASSERT_FALSE(done) << last;
    EXPECT_EQ(refused, batch.size() - 1) << last;
    EXPECT_TRUE(same_workbook(vm, base)) << last;
  }
}

TEST(EditAllocationFailure, EveryEditSucceedsOrLeavesTheWorkbookAsItWas) {
  const Vm base = fixture();
  const FunctionTable& functions = worksheet_functions();
  DataValidationRequest list;
  list.validation_type = "list";
  list.formula1 = "\"Yes,No\"";
  TableEditRequest grow;
  grow.ref = CellRange{30, 1, 36, 4};
  grow.add_columns = {"Extra"};
  TableEditRequest shrink;
  shrink.remove_columns = {"Column2"};
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"set_range", [](Vm& vm) {
         return vm.write_value_block("sheet1", 3, 2, {{Value::str("a fresh text that allocates"), Value::integer(1)},
                                                    {Value::floating(2.5), Value::str("another text, also long")}});
       }},
      {"append_row", [](Vm& vm) -> Status {
         QV_ASSIGN_OR_RETURN(auto row, vm.next_append_row("sheet1"));
         return vm.write_value_block("sheet1", row, 1, {{Value::str("appended text long enough"), Value::integer(7)}});
       }},
      {"set_cell_value", [](Vm& vm) {
         return vm.put_cell("sheet1", 2, 2, Cell(Value::str("one cell replaced by a long text")));
       }},
      {"set_cell over an array formula of one cell", [](Vm& vm) {
         return vm.put_cell("sheet1", 44, 2, Cell(Value::str("a text over an array, long enough")));
       }},
      {"set_range over an array formula", [](Vm& vm) {
         return vm.write_value_block("sheet1", 39, 5, {{Value::str("top, long enough to allocate")},
                                                       {Value::integer(1)}, {Value::integer(2)}, {Value::integer(3)}});
       }},
      {"set_cell_formula over an array formula of one cell", [&](Vm& vm) {
         return set_cell_formula(vm, functions, 44, 2, "=SUM(A1:A3)&\" a plain formula now\"");
       }},
      {"move_range of an array formula", [](Vm& vm) { return move_range(vm, "sheet1", CellRange{40, 5, 42, 5}, 41, 6); }},
      {"delete_rows of a whole array formula", [](Vm& vm) {
         return shift_checked(vm, ShiftAxis::Rows, true, 40, 3, std::nullopt);
       }},
      {"set_number_format", [](Vm& vm) {
         return set_number_format_checked(vm, "A1:C8", "#,##0.00 \"units and more\"", std::nullopt);
       }},
      {"set_style", [](Vm& vm) {
         vm.set_style("sheet1", CellRange{2, 2, 9, 4}, bold_fill());
         return Status{};
       }},
      {"set_row_style", [](Vm& vm) {
         vm.set_row_style("sheet1", 5, bold_fill());
         return Status{};
       }},
      {"set_column_style", [](Vm& vm) {
         vm.set_column_style("sheet1", 2, bold_fill());
         return Status{};
       }},
      {"copy_style", [](Vm& vm) { return copy_style_checked(vm, "A2", "C3:E12", std::nullopt); }},
      {"hide rows", [](Vm& vm) {
         vm.set_rows_hidden("sheet1", 4, {1, 0, 1, 1});
         return Status{};
       }},
      {"show a row", [](Vm& vm) {
         vm.set_row_hidden("sheet1", 9, false);
         return Status{};
       }},
      {"hide a column", [](Vm& vm) {
         vm.set_column_hidden("sheet1", 3, true);
         return Status{};
       }},
      {"merge", [](Vm& vm) { return merge_cells(vm, "sheet1", CellRange{40, 1, 41, 3}); }},
      {"unmerge", [](Vm& vm) { return unmerge_cells(vm, "sheet1", CellRange{25, 1, 26, 2}); }},
      {"create_table", [](Vm& vm) {
         return vm.create_table("sheet1", CellRange{50, 1, 52, 3}, std::string("Second"), std::nullopt, std::nullopt);
       }},
      {"edit_table grow", [&](Vm& vm) { return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, grow); }},
      {"edit_table remove", [&](Vm& vm) { return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, shrink); }},
      {"edit_table with its references", [&](Vm& vm) {
         TableEditRequest request = shrink;
         request.display_name = "Renamed_table";
         return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, request);
       }},
      {"set_cell renaming a table column", [](Vm& vm) {
         return put_cell_following_headers(vm, "sheet1", 30, 2, Cell(Value::str("A renamed column, long enough")));
       }},
      {"set_range over a table's header row", [](Vm& vm) {
         return write_value_block_following_headers(vm, "sheet1", 30, 1,
                                                    {{Value::str("Column2"), Value::str("Column1"), Value()}});
       }},
      {"set_cell_formula in a table's header row", [&](Vm& vm) {
         return set_cell_formula_following_headers(vm, functions, 30, 2, "=\"A header from a formula, long\"");
       }},
      {"move_range onto a table's header row", [](Vm& vm) {
         return move_range(vm, "sheet1", CellRange{12, 1, 12, 2}, 30, 2);
       }},
      // A macro's statement that writes a header row is whole too.
      {"a macro's Range value on a table's header", macro("Range(\"B30\").Value = \"a header the macro writes\"")},
      {"a macro's Cells value on a table's header", macro("Cells(30, 3).Value = \"another header, long enough\"")},
      {"a macro's Clear of a table's header", macro("Range(\"A30:B30\").Clear")},
      {"a macro's formula in a table's header", macro("Range(\"A30\").Formula = \"=\"\"from a formula, long\"\"\"")},
      {"a macro's paste onto a table's header", macro("Range(\"A11:B11\").Copy Destination:=Range(\"B30\")")},
      {"delete a table's header row", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Rows, true, 30, 1, std::nullopt); }},
      {"delete a table's sheet", [](Vm& vm) { return delete_sheet(vm, "Sheet1"); }},
      {"add_data_validation", [&](Vm& vm) -> Status {
         QV_TRY(add_data_validation_checked(vm, "E1:E5 G7", list, std::nullopt));
         return Status{};
       }},
      {"remove_data_validation", [](Vm& vm) { return vm.remove_data_validation("sheet1", 0); }},
      {"set_filter_column", [](Vm& vm) {
         return vm.set_filter_column("sheet1", 1, FilterValues{{"text 6 long enough to allocate", "x"}});
       }},
      {"clear_filter_column", [](Vm& vm) { return vm.clear_filter_column("sheet1", 1); }},
      {"set_custom_filter", [](Vm& vm) {
         FilterCustom custom;
         custom.operator_ = "greaterThan";
         custom.value = "a comparison text long enough";
         return set_filter_column_checked(vm, std::nullopt, 2, std::move(custom), std::nullopt);
       }},
      {"set_top10_filter", [](Vm& vm) {
         return set_filter_column_checked(vm, std::nullopt, 3, FilterTop10{true, false, 3}, std::nullopt);
       }},
      {"set_blank_filter", [](Vm& vm) {
         return set_filter_column_checked(vm, std::nullopt, 4, FilterBlank{}, std::nullopt);
       }},
      {"set_date_group_filter", [](Vm& vm) {
         DateGroupItem item;
         item.year = 2024;
         item.month = 3;
         item.grouping = "month";
         return set_date_group_filter_checked(vm, std::nullopt, 0, item, std::nullopt);
       }},
      {"set_table_equality_filter", [](Vm& vm) {
         return set_filter_column_checked(vm, std::string("T1"), 1, FilterValues{{"a value long enough", "b"}},
                                          std::nullopt);
       }},
      {"clear_table_filter_column", [](Vm& vm) {
         return clear_filter_column_checked(vm, std::string("T1"), 1, std::nullopt);
       }},
      {"remove_autofilter", [](Vm& vm) {
         vm.remove_autofilter("sheet1");
         return Status{};
       }},
      {"insert_rows", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Rows, false, 2, 3, std::nullopt); }},
      {"delete_rows", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Rows, true, 2, 3, std::nullopt); }},
      {"insert_cols", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Columns, false, 1, 2, std::nullopt); }},
      {"delete_cols", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Columns, true, 2, 1, std::nullopt); }},
      {"move_range", [](Vm& vm) { return move_range(vm, "sheet1", CellRange{11, 1, 12, 2}, 14, 3); }},
      {"move_range with a validation", [](Vm& vm) { return move_range(vm, "sheet1", CellRange{2, 4, 8, 4}, 2, 6); }},
      {"sort_range", [](Vm& vm) { return sort_range(vm, "sheet1", CellRange{1, 1, 12, 5}, 2, true, false); }},
      {"rename_sheet", [](Vm& vm) { return rename_sheet(vm, "Sheet1", "A renamed sheet, long enough"); }},
      {"copy_sheet", [](Vm& vm) { return copy_sheet(vm, "Sheet1", "A copied sheet, long enough"); }},
      {"copy_sheet with the names the package holds for it", [](Vm& vm) {
         return copy_sheet(vm, "Sheet1", "A copied sheet, long enough",
                           {held_name("Local", "Sheet1!$A$1:$C$3"), held_name("_xlnm.Print_Area", "Sheet1!$A$1:$E$12"),
                            held_name("_xlnm._FilterDatabase", "Sheet1!$A$1:$E$12")});
       }},
      {"copy_sheet of a sheet holding names", [](Vm& vm) { return copy_sheet(vm, "Other", "A copy of Other, long"); }},
      {"copy_sheet whose table passes over names the package's use", [](Vm& vm) {
         return copy_sheet(vm, "Sheet1", "A copied sheet, long enough",
                           {held_name("Local", "_xlfn.LET(_xlpm.t1_2,1,_xlpm.t1_2+ROWS(T1))")},
                           {"T1_3*2", "_xlfn.LET(_xlpm.t1_4,1,_xlpm.t1_4)"});
       }},
      {"delete_sheet", [](Vm& vm) { return delete_sheet(vm, "Other"); }},
      {"move_sheet", [](Vm& vm) { return move_sheet(vm, "Other", 0); }},
      {"add sheet", [](Vm& vm) {
         vm.set_sheet("A new sheet with a long name", 0);
         return Status{};
       }},
      {"set_cell_formula", [&](Vm& vm) { return set_cell_formula(vm, functions, 22, 3, "=SUM(A20:B21)&\"x\""); }},
      {"set_cell_formula_batch", [&](Vm& vm) { return set_cell_formula_batch(vm, functions, formula_batch()); }},
      {"recalculate", [&](Vm& vm) -> Status {
         QV_TRY(recalculate(vm, functions));
         return {};
       }},
  };
  for (const auto& [what, edit] : edits) expect_strong_guarantee(base, edit, what);

  // Recalculation over the formulas it kept from its last run, and after a
  // formula changed since (the kept ones are built again).
  const Edit recalc = [&](Vm& vm) -> Status {
    QV_TRY(recalculate(vm, functions));
    return {};
  };
  const auto input = [](Vm& vm, std::int64_t v) { vm.active_sheet_mut().put_value(24, 1, Value::integer(v)); };
  expect_strong_guarantee(base, recalc, "recalculate with kept formulas", [&](Vm& vm) -> Status {
    QV_TRY(set_cell_formula(vm, functions, 23, 1, "=A24*3&\" times three, long enough\""));
    input(vm, 2);
    QV_TRY(recalc(vm));
    input(vm, 5);
    return {};
  });
  expect_strong_guarantee(base, recalc, "recalculate after a formula changed", [&](Vm& vm) -> Status {
    QV_TRY(recalc(vm));
    QV_TRY(set_cell_formula(vm, functions, 23, 1, "=A24*3&\" times three, long enough\""));
    input(vm, 5);
    return {};
  });
  // A formula that builds its reference at run time: the run watches what
  // it reads (the fixture's only other formula names another sheet).
  expect_strong_guarantee(base, recalc, "recalculate through a reference built at run time", [&](Vm& vm) -> Status {
    vm.active_sheet_mut().put(21, 2, Cell(Value::integer(4), "=INDIRECT(\"A\"&24)&\" read at run time, long enough\""));
    input(vm, 5);
    return {};
  });

  // Lookups over keys in F100:F3000, one every 250 rows, notes beside them
  // in every row: the first gathers the key column's filled rows, which
  // may run out of memory (the cells are walked then), and a batch that
  // stores a key between two and looks it up reads them as they follow it.
  const auto keys = [](Vm& vm) -> Status {
    std::vector<std::vector<Value>> rows;
    for (std::uint32_t r = 100; r <= 3000; ++r) {
      const bool key = (r - 100) % 250 == 0;
      rows.push_back({key ? Value::integer(r) : Value(), key ? Value::str("k" + std::to_string(r)) : Value(),
                      Value::integer(r)});
    }
    return vm.write_value_block("sheet1", 100, 6, rows);
  };
  expect_strong_guarantee(
      base, [&](Vm& vm) { return set_cell_formula(vm, functions, 22, 9, "=VLOOKUP(1500,F100:G3000,2)&\" long enough\""); },
      "set_cell_formula of a lookup crossing blank runs", keys);
  expect_strong_guarantee(
      base,
      [&](Vm& vm) {
        const std::vector<FormulaAt> batch = {{1475, 6, "=1475"}, {1475, 7, "=\"a new key, long enough\""},
                                              {22, 9, "=VLOOKUP(1500,F100:G3000,2)"},
                                              {23, 9, "=MATCH(1500,F100:F3000)"}};
        return set_cell_formula_batch(vm, functions, batch);
      },
      "set_cell_formula_batch of a key and its lookups over kept filled rows", [&](Vm& vm) -> Status {
        QV_TRY(keys(vm));
        QV_TRY(set_cell_formula(vm, functions, 24, 9, "=VLOOKUP(2000,F100:G3000,2)"));
        if (vm.active_sheet().kept_filled_in_column(6) == nullptr) return fail("the key column's rows are not kept");
        return {};
      });

  // A sort of two columns over rows of every shape: rows that keep cells
  // left and right of the columns, rows with cells only inside them (moving
  // whole, or left empty), absent rows that receive cells, a moved formula.
  expect_strong_guarantee(
      base, [](Vm& vm) { return sort_range(vm, "sheet1", CellRange{10, 2, 18, 3}, 3, false, false); },
      "sort_range of some columns over rows of every shape", [](Vm& vm) -> Status {
        Sheet& s = vm.active_sheet_mut();
        s.put_value(13, 2, Value::str("x, a text long enough to allocate"));
        s.put_value(13, 3, Value::str("zz, the last key, long enough"));
        s.put(15, 3, Cell(Value::str("a"), "=\"a\"&B15"));
        s.put_value(17, 1, Value::str("left of the columns, long enough"));
        vm.set_style("sheet1", CellRange{13, 2, 13, 2}, bold_fill());
        return {};
      });
  // A column removal whose band holds values, formulas and styles to move, a
  // data table's input cell among them, and a validation to narrow.
  TableEditRequest remove_middle;
  remove_middle.remove_columns = {"Column2"};
  expect_strong_guarantee(
      base, [&](Vm& vm) { return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, remove_middle); },
      "edit_table removing a column with cells to move", [](Vm& vm) -> Status {
        QV_TRY(vm.write_value_block("sheet1", 31, 1,
                                    {{Value::str("a moved text, long enough"), Value::integer(1), Value::integer(2)},
                                     {Value::str("another, long enough to allocate"), Value::integer(3),
                                      Value::str("the last column's text, long")}}));
        vm.entry("sheet1")->cells.put(33, 3, Cell(Value::integer(6), "=B33*C31+A31"));
        vm.set_style("sheet1", CellRange{31, 3, 33, 3}, bold_fill());
        std::vector<ArrayFormula> arrays = vm.entry("sheet1")->array_formulas.items();
        for (ArrayFormula& a : arrays)
          if (a.data_table()) a.input2 = CellPos{32, 3};
        vm.entry("sheet1")->array_formulas.assign(std::move(arrays));
        DataValidationRequest rule;
        rule.validation_type = "whole";
        rule.operator_ = "greaterThan";
        rule.formula1 = "$C$31+T1[[#This Row],[Column3]]";
        vm.add_data_validation("sheet1", {CellRange{31, 2, 33, 3}}, rule);
        return {};
      });
  // The edits of a copy whose part a save makes from its source's text are
  // recorded with the copy's number, and its table's fates with the loaded
  // tables'; a copy of the copy passes the text on.
  const Edit copied = [](Vm& vm) { return copy_sheet(vm, "Sheet1", "A copy of Sheet1, long enough"); };
  const std::string copy_name = "A copy of Sheet1, long enough";
  const std::vector<std::pair<std::string, Edit>> copy_edits = {
      {"insert_rows on a copy", [&](Vm& vm) { return shift_checked(vm, ShiftAxis::Rows, false, 2, 3, copy_name); }},
      {"move_range on a copy",
       [](Vm& vm) { return move_range(vm, "a copy of sheet1, long enough", CellRange{11, 1, 12, 2}, 14, 3); }},
      {"sort_range on a copy",
       [](Vm& vm) { return sort_range(vm, "a copy of sheet1, long enough", CellRange{1, 1, 12, 5}, 2, true, false); }},
      {"edit_table removing a column on a copy",
       [&](Vm& vm) { return edit_table_checked(vm, "T1_2", copy_name, std::nullopt, remove_middle); }},
      {"copy_sheet of a copy", [&](Vm& vm) { return copy_sheet(vm, copy_name, "A copy of the copy, long enough"); }},
  };
  for (const auto& [what, edit] : copy_edits) expect_strong_guarantee(base, edit, what, copied);
  // A filtered column removed from its table, and deleted from the sheet's
  // filter and the table's: the rows are filtered again by the criterion left.
  const auto filtered = [](Vm& vm) -> Status {
    QV_TRY(vm.write_value_block("sheet1", 32, 3, {{Value::str("not blank, a text long enough")}}));
    QV_TRY(set_filter_column_checked(vm, std::string("T1"), 1, FilterValues{{"a value long enough"}}, std::nullopt));
    QV_TRY(set_filter_column_checked(vm, std::string("T1"), 2, FilterBlank{}, std::nullopt));
    QV_TRY(vm.set_filter_column("sheet1", 1, FilterValues{{"text 6 long enough to allocate"}}));
    return vm.set_filter_column("sheet1", 2, FilterValues{{"text 7 long enough to allocate", "text 12 long enough to allocate"}});
  };
  expect_strong_guarantee(
      base, [&](Vm& vm) { return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, remove_middle); },
      "edit_table removing a filtered column", filtered);
  expect_strong_guarantee(
      base, [](Vm& vm) { return shift_checked(vm, ShiftAxis::Columns, true, 2, 1, std::nullopt); },
      "delete_cols through filtered columns", filtered);
  // Every column of both filters deleted: their rows show.
  expect_strong_guarantee(
      base, [](Vm& vm) { return shift_checked(vm, ShiftAxis::Columns, true, 1, 5, std::nullopt); },
      "delete_cols taking whole filters", filtered);
  // A rename that a validation of the table's own sheet follows.
  TableEditRequest rename;
  rename.display_name = "Renamed_table";
  expect_strong_guarantee(
      base, [&](Vm& vm) { return edit_table_checked(vm, "T1", std::nullopt, std::nullopt, rename); },
      "edit_table renaming with a validation beside the table", [](Vm& vm) -> Status {
        DataValidationRequest rule;
        rule.validation_type = "list";
        rule.formula1 = "=T1[Column1]";
        vm.add_data_validation("sheet1", {CellRange{40, 1, 41, 1}}, rule);
        return {};
      });
  // A rename that reads which names alone spelt like the table a LET or
  // LAMBDA binds (those stay).
  TableEditRequest revenue;
  revenue.display_name = "Revenue";
  expect_strong_guarantee(
      base, [&](Vm& vm) { return edit_table_checked(vm, "Sales", std::nullopt, std::nullopt, revenue); },
      "edit_table renaming beside a LET name spelt like the table", [](Vm& vm) -> Status {
        QV_TRY(vm.create_table("sheet1", CellRange{50, 1, 52, 3}, std::string("Sales"), std::nullopt, std::nullopt));
        vm.entry("other")->cells.put(
            6, 1, Cell(Value::integer(0), "=LET(sales,SUM(Sales),LAMBDA(x,SUM(sales,x,Sales[Column1]))(1))+ROWS(Sales)"));
        return {};
      });
  // A write over the whole of a shared formula whose first formula cannot be
  // read replaces the group.
  expect_strong_guarantee(
      base,
      [](Vm& vm) {
        return vm.write_value_block("sheet1", 60, 4, {{Value::str("over the group, long enough")},
                                                      {Value::integer(1)}, {Value::str("the last, long enough")}});
      },
      "set_range over an unreadable shared formula", [](Vm& vm) -> Status {
        Sheet& cells = vm.entry("sheet1")->cells;
        cells.put(60, 4, Cell(Value::integer(1), "SUM(A1"));
        cells.put(61, 4, Cell(Value::integer(2)));
        cells.put(62, 4, Cell(Value::integer(3)));
        auto group = std::make_shared<UnreadableSharedFormula>();
        group->text = "SUM(A1";
        group->reason = "a '(' is not closed";
        ArrayFormula shared{CellRange{60, 4, 62, 4}};
        shared.kind = ArrayKind::UnreadableShared;
        shared.shared = std::move(group);
        std::vector<ArrayFormula> arrays = vm.entry("sheet1")->array_formulas.items();
        arrays.push_back(std::move(shared));
        vm.entry("sheet1")->array_formulas.assign(std::move(arrays));
        return {};
      });
  // A second sort of the same block is folded into the first one's record.
  expect_strong_guarantee(
      base, [](Vm& vm) { return sort_range(vm, "sheet1", CellRange{1, 1, 12, 5}, 2, false, false); },
      "sort_range folded into the previous sort's record",
      [](Vm& vm) { return sort_range(vm, "sheet1", CellRange{1, 1, 12, 5}, 2, true, false); });
}

// Edits of a column whose numbers the sheet keeps (vm/column_numbers.h),
// with its runs and last totals made: each allocation failing in turn, the
// aggregates read through the kept numbers give what a walk of the cells
// gives, whether the edit was whole or undone.
TEST(EditAllocationFailure, KeptColumnNumbersFollowAnEditWholeOrUndone) {
  const FunctionTable& functions = worksheet_functions();
  Vm base;
  Sheet& cells = base.active_entry().cells;
  for (std::uint32_t r = 1; r <= 300; ++r) {
    cells.put_value(r, 1, r % 50 == 0 && r > 200 ? Value::error(ErrorKind::NA) : Value::floating(r * 0.75));
    cells.put_value(r, 2, Value::integer(r));
  }
  for (std::uint32_t r = 1; r <= 300; r += 4) cells.put(r, 3, Cell(Value::integer(0), "=B" + std::to_string(r) + "*2"));
  const std::vector<std::string> reads = {"=SUM(A1:A120)", "=SUM(A1:A121)", "=COUNTA(A1:A300)", "=MAX(B2:B290)",
                                          "=AVERAGE(C1:C300)", "=SUM(C1:C299)", "=COUNTBLANK(C1:C300)",
                                          "=MEDIAN(B1:B300)", "=SUM(B1:B1048576)"};
  const auto eval_all = [&](const Sheet& sheet) {
    std::vector<std::string> out;
    for (const std::string& text : reads) {
      auto expr = parse_formula(text);
      EXPECT_TRUE(expr) << text;
      const EvalContext ctx{sheet, nullptr, functions};
      const EvalResult got = eval_node(*expr, ctx);
      out.push_back(got ? got->debug_fmt() : got.error().message);
    }
    return out;
  };
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"set_range", [](Vm& vm) {
         return vm.write_value_block("sheet1", 100, 1, {{Value::str("a text long enough to allocate")},
                                                      {Value::error(ErrorKind::Value)}, {Value::integer(4)}});
       }},
      {"set_cell", [](Vm& vm) { return vm.put_cell("sheet1", 60, 2, Cell(Value::str("a long text in place"))); }},
      {"set_cell_formula", [&](Vm& vm) { return set_cell_formula(vm, functions, 61, 1, "=SUM(B1:B299)*2"); }},
      {"set_cell_formula_batch", [&](Vm& vm) {
         const std::vector<FormulaAt> batch = {{70, 1, "=1/0"}, {71, 1, "=SUM(A1:A69)"}, {72, 3, "=B72+SUM(C1:C71)"}};
         return set_cell_formula_batch(vm, functions, batch, nullptr);
       }},
      {"recalculate", [&](Vm& vm) -> Status {
         vm.active_entry().cells.put_value(9, 2, Value::floating(-7.5));
         QV_TRY(recalculate(vm, functions));
         return {};
       }},
      {"insert_rows", [](Vm& vm) { return shift_checked(vm, ShiftAxis::Rows, false, 50, 3, std::nullopt); }},
      {"a macro clearing", macro("Range(\"A110:C130\").ClearContents")},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    for (std::uint64_t n = 0; n < 200'000; ++n) {
      Vm vm = base;
      Sheet& sheet = vm.active_entry().cells;
      eval_all(sheet);  // the columns' numbers made, with runs and last totals
      bool fired = false;
      {
        FailNthAllocation fail(n);
        try {
          (void)edit(vm);
        } catch (const std::bad_alloc&) {
        }
        fired = fail.fired();
      }
      Sheet walked = sheet;
      walked.column_numbers().set_limit(0);
      ASSERT_EQ(eval_all(sheet), eval_all(walked)) << "allocation " << n;
      if (!fired) break;
    }
  }
}

// A batch over a ledger of running totals, the other categories' sums
// and smallest, and balances by two criteria, in the rows past those whose
// ranges are too short to be asked about: from its second row on, each
// question is answered by a running window the batch's cache makes and
// grows as it stores the formulas, and a failed allocation anywhere in it
// leaves the workbook as it was.
TEST(EditAllocationFailure, ABatchReadThroughRunningWindowsIsAllOrNothing) {
  const FunctionTable& functions = worksheet_functions();
  Vm base;
  constexpr std::uint32_t kFirst = 70, kLast = kFirst + 11;
  for (std::uint32_t r = 1; r <= kLast; ++r) {
    Sheet& cells = base.active_sheet_mut();
    cells.put_value(r, 1, Value::str("account " + std::to_string(r % 3) + ", a name long enough to allocate"));
    cells.put_value(r, 2, Value::floating(static_cast<double>(100 + r * 7919 % 99900) / 100));
    cells.put_value(r, 4, Value::str(r % 2 ? "north, a region long enough to allocate" : "south"));
  }
  std::vector<FormulaAt> batch;
  for (std::uint32_t r = kFirst; r <= kLast; ++r) {
    const std::string n = std::to_string(r);
    const std::string a = "$A$1:A" + n, b = "$B$1:B" + n, d = "$D$1:D" + n;
    batch.push_back({r, 5, "=SUMIF(" + a + ",A" + n + "," + b + ")"});
    batch.push_back({r, 6, "=SUMIF(" + a + ",\"<>\"&A" + n + "," + b + ")"});
    batch.push_back({r, 7, "=MINIFS(" + b + "," + a + ",\"<>\"&A" + n + ")"});
    batch.push_back({r, 8, "=SUMIFS(" + b + "," + a + ",A" + n + "," + d + ",D" + n + ")"});
  }
  expect_strong_guarantee(
      base, [&](Vm& vm) { return set_cell_formula_batch(vm, functions, batch); }, "a ledger's batch");
}

TEST(EditAllocationFailure, AMacroRunKeepsTheWorkbookUsable) {
  // A run keeps the changes made before a failure, so the workbook may hold a
  // part of them; each cell write is whole, and the workbook stays usable: the
  // macro (it writes fixed values) run again gives the clean result.
  auto module = parse_module(
      "Sub Main()\n Range(\"A1\").Value = \"a macro text long enough to allocate\"\n"
      " For i = 1 To 20\n  Cells(i, 2).Value = \"row \" & i & \" written by the macro, long\"\n Next\n"
      " Range(\"C1:C3\").Value = 7\nEnd Sub\n");
  ASSERT_TRUE(module);
  const Vm base = fixture();
  Vm clean = base;
  { auto r = vba::run_procedure(clean, *module, "Main"); ASSERT_TRUE(r) << r.error().message; }
  for (std::uint64_t n = 0; n < 200'000; ++n) {
    Vm vm = base;
    bool fired = false;
    {
      FailNthAllocation fail(n);
      try {
        (void)vba::run_procedure(vm, *module, "Main");
      } catch (const std::bad_alloc&) {
      }
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_TRUE(same_workbook(vm, clean));
      break;
    }
    ASSERT_TRUE(vba::run_procedure(vm, *module, "Main")) << "allocation " << n;
    ASSERT_TRUE(same_workbook(vm, clean)) << "allocation " << n << ": the macro, run again, differs";
  }
}

// Recalculates `vm` with its n-th allocation failing (the run then ends
// part way, with MemoryError); whether that allocation was met.
bool recalculate_failing(Vm& vm, std::uint64_t n) {
  FailNthAllocation fail(n);
  try {
    (void)recalculate(vm, worksheet_functions());
  } catch (const std::bad_alloc&) {
  }
  return fail.fired();
}

TEST(EditAllocationFailure, ARecalculationEndedPartWayHasTheOccupiedCellsLookedAtAgain) {
  // Results are stored as they are computed and stay when memory ends the
  // run part way: the index of occupied cells that macros walk (End) must
  // not keep missing the formula cells that gained a value, on either run.
  for (const char* formula : {"=\"computed, a text long enough to allocate \"&ROW()",
                              "=INDIRECT(\"B\"&ROW())&\" computed, a text long enough to allocate\""}) {
    SCOPED_TRACE(formula);
    Vm base;
    for (std::uint32_t row = 1; row <= 20; ++row) {
      base.active_sheet_mut().put(row, 1, Cell(Value(), formula));  // as loaded without values
      base.active_sheet_mut().put_value(row, 2, Value::integer(row));
    }
    std::uint64_t ended_part_way = 0;
    for (std::uint64_t n = 0; n < 200'000; ++n) {
      Vm vm = base;
      vm.vba.occupancy_dirty = false;  // as after a macro's End
      if (!recalculate_failing(vm, n)) break;
      bool stored = false;
      for (std::uint32_t row = 1; row <= 20; ++row) stored = stored || !vm.active_sheet().value_at(row, 1).is_empty();
      if (!stored) continue;
      ++ended_part_way;
      ASSERT_TRUE(vm.vba.occupancy_dirty) << "allocation " << n;
    }
    EXPECT_GT(ended_part_way, 0u);
  }
}

TEST(EditAllocationFailure, ARecalculationEndedPartWayLeavesTheKeptCellsAlone) {
  // The common idiom for the sheet's name, in two cells: the second tree of
  // one shape is torn down as the run reads the formulas, and a tree three
  // levels deep takes a stack that grows, while memory runs out. Loaded
  // cells a run keeps (what CELL cannot know, a wrong argument count) hold
  // their stored values whatever allocation fails; every other formula
  // holds its old value or its new one; a run after it completes.
  const FunctionTable& functions = worksheet_functions();
  Vm base;
  Sheet& sheet = base.active_sheet_mut();
  const char* idiom = "=MID(CELL(\"filename\",A1),FIND(\"]\",CELL(\"filename\",A1))+1,255)";
  sheet.put(1, 1, Cell(Value::str("Data, the name a text long enough to allocate"), idiom));
  sheet.put(2, 1, Cell(Value::str("Data, the name a text long enough to allocate"), idiom));
  sheet.put(3, 1, Cell(Value::integer(-3), "=IFERROR(FLOOR(B3,1,2),0)"));
  sheet.put(4, 1, Cell(Value::integer(-4), "=IFERROR(FLOOR(B4,1,2),0)"));
  sheet.put(5, 1, Cell(Value::integer(-5), "=LEN(A1)+A3+B3"));
  sheet.put(6, 1, Cell(Value::integer(-6), "=MID(\"a text long enough to allocate\",B3,3+LEN(A2))"));
  sheet.put_value(3, 2, Value::integer(7));
  Vm clean = base;
  const auto report = recalculate(clean, functions);
  ASSERT_TRUE(report);
  ASSERT_EQ(clean.active_sheet().value_at(5, 1), Value::integer(49));
  for (std::uint64_t n = 0; n < 200'000; ++n) {
    Vm vm = base;
    if (!recalculate_failing(vm, n)) break;
    for (std::uint32_t row = 1; row <= 6; ++row) {
      const Value& got = vm.active_sheet().value_at(row, 1);
      ASSERT_TRUE(got == base.active_sheet().value_at(row, 1) ||
                  (row > 4 && got == clean.active_sheet().value_at(row, 1)))
          << "allocation " << n << ", row " << row << ": " << got.debug_fmt();
    }
    const auto again = recalculate(vm, functions);
    ASSERT_TRUE(again) << "allocation " << n;
    ASSERT_EQ(again->message(), report->message()) << "allocation " << n;
    ASSERT_TRUE(same_workbook(vm, clean)) << "allocation " << n;
  }
}

TEST(EditAllocationFailure, ARunThatComputesAFormulaItMayKeepHoldsTheFilesValueOrNothing) {
  // A loaded formula a later run keeps while B1 > 0 (CELL cannot know the
  // file's name): a run that computes it keeps the file's value beside it
  // first. Whatever allocation fails, the cell holds the file's value or the
  // computed one, and a run that keeps it then shows the file's again.
  const FunctionTable& functions = worksheet_functions();
  const Value file = Value::str("[k.xlsx]S, the value its file stored, a text long enough to allocate");
  Vm base;
  Sheet& sheet = base.active_sheet_mut();
  sheet.put(1, 1, Cell(file, "=IF(B1>0,CELL(\"filename\"),\"computed, a text long enough to allocate\")"));
  sheet.put_value(1, 2, Value::integer(0));
  Vm clean = base;
  ASSERT_TRUE(recalculate(clean, functions));
  const Value computed = clean.active_sheet().value_at(1, 1);
  ASSERT_EQ(computed, Value::str("computed, a text long enough to allocate"));
  std::uint64_t met = 0;
  for (std::uint64_t n = 0; n < 200'000; ++n) {
    Vm vm = base;
    if (!recalculate_failing(vm, n)) break;
    ++met;
    const Value got = vm.active_sheet().value_at(1, 1);
    ASSERT_TRUE(got == file || got == computed) << "allocation " << n << ": " << got.debug_fmt();
    vm.active_sheet_mut().put_value(1, 2, Value::integer(1));
    ASSERT_TRUE(recalculate(vm, functions)) << "allocation " << n;
    ASSERT_EQ(vm.active_sheet().value_at(1, 1), file) << "allocation " << n;
  }
  EXPECT_GT(met, 0u);
}

// ---- the table underneath ---------------------------------------------------

TEST(FlatMapAllocationFailure, InsertsAreAllOrNothingAndTheTableStaysUsable) {
  // Long keys and values allocate; growth allocates; every failure is met.
  const auto text = [](int i) { return "a key long enough to be allocated " + std::to_string(i); };
  FlatMap<std::string, std::string> base;
  for (int i = 0; i < 40; ++i) base.try_emplace(text(i), text(-i));
  const auto insert_many = [&](FlatMap<std::string, std::string>& m) {
    for (int i = 30; i < 90; ++i) m.insert_or_assign(text(i), text(i * 2));
  };
  FlatMap<std::string, std::string> clean = base;
  insert_many(clean);
  for (std::uint64_t n = 0;; ++n) {
    FlatMap<std::string, std::string> m = base;
    bool fired = false;
    try {
      FailNthAllocation fail(n);
      insert_many(m);
      fired = fail.fired();
    } catch (const std::bad_alloc&) {
      fired = true;
    }
    if (!fired) {
      EXPECT_TRUE(m == clean);
      break;
    }
    // Each element is as before or as assigned; the failed step left nothing
    // behind (a half-built element would not compare equal to either).
    for (const auto& [key, value] : m)
      ASSERT_TRUE(value == clean.at(key) || (base.contains(key) && value == base.at(key))) << key;
    for (const auto& [key, value] : base) ASSERT_TRUE(m.contains(key)) << key;
    insert_many(m);
    ASSERT_TRUE(m == clean) << "allocation " << n;
  }
}

TEST(FlatMap, FindsEraseAndReinsertThroughTombstones) {
  FlatMap<std::uint64_t, int> m;
  for (std::uint64_t i = 0; i < 1000; ++i) m.try_emplace(i * 7919, static_cast<int>(i));
  for (std::uint64_t i = 0; i < 1000; i += 2) EXPECT_EQ(m.erase(i * 7919), 1u);
  EXPECT_EQ(m.size(), 500u);
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(m.contains(i * 7919), i % 2 == 1) << i;
  for (std::uint64_t i = 0; i < 1000; i += 2) EXPECT_TRUE(m.try_emplace(i * 7919, -1).second);
  EXPECT_FALSE(m.try_emplace(7919, 5).second);
  EXPECT_EQ(m.at(7919), 1);
  std::size_t seen = 0;
  for (const auto& entry : m) seen += entry.first % 7919 == 0;
  EXPECT_EQ(seen, 1000u);
  // Erasing while walking keeps the walk valid.
  for (auto it = m.begin(); it != m.end();) {
    auto here = it++;
    if (here->second < 0) m.erase(here);
  }
  EXPECT_EQ(m.size(), 500u);
  FlatSet<std::string> names{"b", "a"};
  EXPECT_TRUE(names.contains(std::string_view("a")));
  EXPECT_FALSE(names.insert("a").second);
}

}  // namespace
}  // namespace quarvid
