// The edits that change tables and the structured references that name
// them: column and row deletes, sheet deletes and copies, edit_table; in
// cells, calculated columns and validation formulas of every sheet, with
// what a save is told to replay.
#include <gtest/gtest.h>

#include "vm/edit_ops.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_ops.h"
#include "vm/structure/table_edit.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// Sheet "Data": table Tbl over A1:C4 (columns A, B, C), its column C
// calculated from B, a validation naming it; sheet "Report" with formulas
// naming it; a second table Other on Report whose calculated column names Tbl.
Vm workbook() {
  Vm vm;
  vm.set_sheet("Data");
  EXPECT_TRUE(vm.write_value_block("data", 1, 1,
                                   {{Value::str("A"), Value::str("B"), Value::str("C")},
                                    {Value::integer(1), Value::integer(2), Value::integer(3)},
                                    {Value::integer(4), Value::integer(5), Value::integer(6)},
                                    {Value::integer(7), Value::integer(8), Value::integer(9)}}));
  EXPECT_TRUE(vm.create_table("data", CellRange{1, 1, 4, 3}, std::string("Tbl"), std::nullopt, std::nullopt));
  vm.entry("data")->tables[0].columns[2].calculated_column_formula = "Tbl[[#This Row],[B]]*2";
  vm.entry("data")->cells.put(2, 5, Cell(Value::integer(0), "=[@B]+Tbl[@A]"));  // outside the table: no host
  vm.entry("data")->cells.put(3, 3, Cell(Value::integer(0), "=[@B]*2"));        // inside: names Tbl
  DataValidationRequest rule;
  rule.validation_type = "list";
  rule.formula1 = "Tbl[B]";
  vm.add_data_validation("data", {CellRange{10, 1, 10, 1}}, rule);

  vm.set_sheet("Report");
  Sheet& report = vm.entry("report")->cells;
  report.put(1, 1, Cell(Value::integer(0), "=SUM(Tbl[B])"));
  report.put(2, 1, Cell(Value::integer(0), "=SUM(Tbl[[A]:[C]])+SUM(tbl[[B]:[C]])"));
  report.put(3, 1, Cell(Value::integer(0), "=ROWS(Tbl)+Data!A2"));
  report.put(4, 1, Cell(Value::integer(0), "=SUM(Tbl[C])"));
  EXPECT_TRUE(vm.write_value_block("report", 10, 1, {{Value::str("Sum")}, {Value::integer(1)}}));
  EXPECT_TRUE(vm.create_table("report", CellRange{10, 1, 11, 1}, std::string("Other"), std::nullopt, std::nullopt));
  vm.entry("report")->tables[0].columns[0].calculated_column_formula = "SUM(Tbl[A])";
  return vm;
}

std::string formula(const Vm& vm, std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  const Cell* cell = vm.entry(sheet)->cells.find(row, col);
  return cell && cell->has_formula() ? std::string(cell->formula()) : std::string("<none>");
}

TEST(TableRefsUnderEdits, DeletingAColumnOfATable) {
  Vm vm = workbook();
  ASSERT_TRUE(delete_cols(vm, "data", 2, 1));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(#REF!)");
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(Tbl[[A]:[C]])+SUM(tbl[[C]:[C]])");
  EXPECT_EQ(formula(vm, "report", 3, 1), "=ROWS(Tbl)+Data!A2");
  EXPECT_EQ(formula(vm, "report", 4, 1), "=SUM(Tbl[C])");
  EXPECT_EQ(formula(vm, "data", 2, 4), "=[@B]+Tbl[@A]");  // outside every table: [@B] names none
  EXPECT_EQ(formula(vm, "data", 3, 2), "=#REF!*2");        // inside Tbl (moved from C3)
  const Table& tbl = vm.entry("data")->tables[0];
  ASSERT_EQ(tbl.columns.size(), 2u);
  EXPECT_EQ(tbl.columns[1].calculated_column_formula, "#REF!*2");
  EXPECT_EQ(vm.entry("data")->data_validations[0].formula1, "#REF!");
  EXPECT_TRUE(vm.entry("data")->data_validations[0].formulas_changed);
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(Tbl[A])");
  // Created since loading: nothing for a save to replay.
  EXPECT_TRUE(vm.changes.table_fates.empty());

  // Deleting the rest of its columns deletes the table, and its name goes too.
  ASSERT_TRUE(delete_cols(vm, "data", 1, 2));
  EXPECT_TRUE(vm.entry("data")->tables.empty());
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(#REF!)+SUM(#REF!)");
  EXPECT_EQ(formula(vm, "report", 3, 1), "=ROWS(#REF!)+Data!#REF!");
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(#REF!)");
}

TEST(TableRefsUnderEdits, DeletingTheHeaderRowKeepsTheColumnNames) {
  Vm vm = workbook();
  ASSERT_TRUE(delete_rows(vm, "data", 1, 1));
  const Table& tbl = vm.entry("data")->tables[0];
  EXPECT_EQ(tbl.ref, (CellRange{1, 1, 3, 3}));
  EXPECT_EQ(tbl.header_row_count, 0u);
  EXPECT_EQ(tbl.columns[0].name, "A");
  EXPECT_FALSE(tbl.autofilter_ref);
  EXPECT_EQ(std::get<TableEditRowCounts>(tbl.edits.at(1)), (TableEditRowCounts{0, 0}));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
  // A delete below the header changes no count.
  ASSERT_TRUE(delete_rows(vm, "data", 2, 1));
  EXPECT_EQ(vm.entry("data")->tables[0].edits.size(), 3u);
}

TEST(TableRefsUnderEdits, DeletingTheSheetOfATable) {
  Vm vm = workbook();
  vm.entry("data")->tables[0].source_part = "xl/tables/table1.xml";  // as loaded
  ASSERT_TRUE(delete_sheet(vm, "Data"));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(#REF!)");
  EXPECT_EQ(formula(vm, "report", 3, 1), "=ROWS(#REF!)+#REF!");
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(#REF!)");
  ASSERT_EQ(vm.changes.table_fates.size(), 1u);
  EXPECT_EQ(vm.changes.table_fates[0], (TableFate{"Tbl", true, std::nullopt, {}}));
}

TEST(TableRefsUnderEdits, EditTableRenamesAndRemovesColumns) {
  Vm vm = workbook();
  vm.entry("data")->tables[0].source_part = "xl/tables/table1.xml";
  TableEditRequest request;
  request.display_name = "Sales";
  request.remove_columns = {"C"};
  ASSERT_TRUE(edit_table_checked(vm, "Tbl", std::string("Data"), std::nullopt, request));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Sales[B])");
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(Sales[[A]:[B]])+SUM(Sales[[B]:[B]])");
  EXPECT_EQ(formula(vm, "report", 3, 1), "=ROWS(Sales)+Data!A2");
  EXPECT_EQ(formula(vm, "report", 4, 1), "=SUM(#REF!)");
  EXPECT_EQ(vm.entry("data")->data_validations[0].formula1, "Sales[B]");
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(Sales[A])");
  ASSERT_EQ(vm.changes.table_fates.size(), 1u);
  const TableFate& fate = vm.changes.table_fates[0];
  EXPECT_EQ(fate.name, "Tbl");
  EXPECT_EQ(fate.new_name, "Sales");
  EXPECT_EQ(fate.columns, (std::vector<TableFate::Column>{{"A", false}, {"B", false}, {"C", true}}));
}

TEST(TableRefsUnderEdits, EditTableRefusalsChangeNothing) {
  const Vm base = workbook();
  struct Case {
    const char* what;
    std::string display_name;
    std::vector<std::string> remove;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another table's name", "other", {}, "Table 'other' already exists"},
      {"an unknown column", "Sales", {"Nope"}, "Column 'Nope' not found on table 'Tbl'"},
  };
  for (const Case& c : cases) {
    Vm vm = base;
    TableEditRequest request;
    request.display_name = c.display_name;
    request.remove_columns = c.remove;
    const Status r = edit_table_checked(vm, "Tbl", std::string("Data"), std::nullopt, request);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])") << c.what;
    EXPECT_EQ(vm.entry("data")->tables, base.entry("data")->tables) << c.what;
  }
  // A formula the rename must read but cannot: refused, naming it.
  Vm vm = base;
  vm.entry("report")->cells.put(5, 1, Cell(Value::integer(0), "=SUM(Tbl[B]"));
  TableEditRequest rename;
  rename.display_name = "Sales";
  const Status r = edit_table_checked(vm, "Tbl", std::string("Data"), std::nullopt, rename);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot edit table 'Tbl': the formula '=SUM(Tbl[B]' in Report!A5 cannot be read: a '(' is not closed");
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
  EXPECT_EQ(vm.entry("data")->tables[0].display_name, "Tbl");
}

TEST(TableRefsUnderEdits, ACopiedSheetsReferencesFollowItsNewTables) {
  Vm vm = workbook();
  ASSERT_TRUE(copy_sheet(vm, "Data", "Copy"));
  const Table& copied = vm.entry("copy")->tables[0];
  EXPECT_EQ(copied.display_name, "Tbl_2");
  EXPECT_EQ(copied.columns[2].calculated_column_formula, "Tbl_2[[#This Row],[B]]*2");
  EXPECT_EQ(formula(vm, "copy", 2, 5), "=[@B]+Tbl_2[@A]");
  EXPECT_EQ(vm.entry("copy")->data_validations[0].formula1, "Tbl_2[B]");
  // The source and the other sheets keep naming the source's table.
  EXPECT_EQ(formula(vm, "data", 2, 5), "=[@B]+Tbl[@A]");
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
}

}  // namespace
}  // namespace quarvid
