// The edits that change tables and the structured references that name
// them: column and row deletes, sheet deletes and copies, edit_table, writes
// into a header row; in cells, calculated columns and validation formulas
// of every sheet, with what a save is told to replay.
#include <gtest/gtest.h>

#include <limits>

#include "formula/functions/registry.h"
#include "vm/edit_ops.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_ops.h"
#include "vm/structure/table_edit.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// Sheet "Data": table Tbl over A1:C4 (columns A, B, C), its column C
// calculated from B, a validation naming it; sheet "Report" with formulas
// naming it; a second table Other on Report whose calculated column names Tbl.
Vm table_workbook() {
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
  Vm vm = table_workbook();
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
  Vm vm = table_workbook();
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
  Vm vm = table_workbook();
  vm.entry("data")->tables[0].source_part = "xl/tables/table1.xml";  // as loaded
  ASSERT_TRUE(delete_sheet(vm, "Data"));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(#REF!)");
  EXPECT_EQ(formula(vm, "report", 3, 1), "=ROWS(#REF!)+#REF!");
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(#REF!)");
  ASSERT_EQ(vm.changes.table_fates.size(), 1u);
  EXPECT_EQ(vm.changes.table_fates[0], (TableFate{"Tbl", true, std::nullopt, {}}));
}

TEST(TableRefsUnderEdits, EditTableRenamesAndRemovesColumns) {
  Vm vm = table_workbook();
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
  const Vm base = table_workbook();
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
  Vm vm = table_workbook();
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

// ---- writes into a header row -------------------------------------------------

using Names = std::vector<std::string>;

Names names(const Vm& vm, std::string_view sheet = "data") {
  Names out;
  for (const TableColumn& column : vm.entry(sheet)->tables[0].columns) out.push_back(column.name);
  return out;
}

TEST(TableHeaders, EachHeaderValueNamesItsColumn) {
  struct Case {
    const char* what;
    Value written;
    const char* name;
  };
  const Case cases[] = {
      {"a text", Value::str("Amount"), "Amount"},
      {"a whole number", Value::integer(2024), "2024"},
      {"a number, as shown", Value::floating(0.1 + 0.2), "0.3"},
      {"a Boolean", Value::boolean(true), "TRUE"},
      {"an error", Value::error(ErrorKind::NA), "#N/A"},
      {"nothing", Value(), "Column1"},
      {"an empty text", Value::str(""), "Column1"},
      {"not a number", Value::floating(std::numeric_limits<double>::quiet_NaN()), "Column1"},
      {"another column's name, in another case", Value::str("c"), "c2"},
      {"its own name", Value::str("B"), "B"},
  };
  for (const Case& c : cases) {
    Vm vm = table_workbook();
    ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 2, Cell(c.written))) << c.what;
    EXPECT_EQ(names(vm), (Names{"A", c.name, "C"})) << c.what;
    // The header cell keeps what was written.
    EXPECT_EQ(vm.entry("data")->cells.value_ref(1, 2).kind(), c.written.kind()) << c.what;
    const std::vector<TableEdit>& edits = vm.entry("data")->tables[0].edits;
    if (std::string(c.name) == "B") {
      EXPECT_TRUE(edits.empty()) << c.what;
      EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])") << c.what;
    } else {
      EXPECT_EQ(edits, (std::vector<TableEdit>{TableEditRenameColumn{1, c.name}})) << c.what;
      EXPECT_NE(formula(vm, "report", 1, 1), "=SUM(Tbl[B])") << c.what;
    }
  }
}

TEST(TableHeaders, EveryReferenceToTheColumnFollows) {
  Vm vm = table_workbook();
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 2, Cell(Value::str("Amount"))));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[Amount])");
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(Tbl[[A]:[C]])+SUM(tbl[[Amount]:[C]])");
  EXPECT_EQ(formula(vm, "data", 3, 3), "=[@Amount]*2");
  EXPECT_EQ(formula(vm, "data", 2, 5), "=[@B]+Tbl[@A]");  // beside every table: [@B] names none
  EXPECT_EQ(vm.entry("data")->tables[0].columns[2].calculated_column_formula, "Tbl[[#This Row],[Amount]]*2");
  const DataValidation& rule = vm.entry("data")->data_validations[0];
  EXPECT_EQ(rule.formula1, "Tbl[Amount]");
  EXPECT_TRUE(rule.formulas_changed);
  EXPECT_TRUE(vm.changes.validations_changed.contains("data"));
  EXPECT_EQ(vm.entry("data")->cells.value_ref(1, 2), Value::str("Amount"));
  // A table created since loading: nothing for a save to replay.
  EXPECT_TRUE(vm.changes.table_fates.empty());

  // A loaded table's renames are recorded, in order, for what a save carries;
  // another table's column of the same name stays.
  vm.entry("data")->tables[0].source_part = "xl/tables/table1.xml";
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 1, Cell(Value::str("Sum"))));
  EXPECT_EQ(vm.entry("report")->tables[0].columns[0].calculated_column_formula, "SUM(Tbl[Sum])");
  EXPECT_EQ(names(vm, "report"), (Names{"Sum"}));
  ASSERT_EQ(vm.changes.table_fates.size(), 1u);
  EXPECT_EQ(vm.changes.table_fates[0], (TableFate{"Tbl", false, std::nullopt,
                                                  {{"A", false, std::string("Sum")},
                                                   {"Amount", false, std::nullopt},
                                                   {"C", false, std::nullopt}}}));
}

TEST(TableHeaders, GeneratedAndNumberedNamesAreKeptWhileTheHeaderAsksForThem) {
  Vm vm = table_workbook();
  // Written together: the first "C" takes the name, the second is numbered,
  // the empty header gets a generated name ("C" is its own no longer).
  const std::vector<std::vector<Value>> header{{Value::str("C"), Value::str("C"), Value()}};
  ASSERT_TRUE(write_value_block_following_headers(vm, "data", 1, 1, header));
  EXPECT_EQ(names(vm), (Names{"C", "C2", "Column1"}));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[C2])");
  EXPECT_EQ(formula(vm, "report", 4, 1), "=SUM(Tbl[Column1])");
  EXPECT_EQ(vm.entry("data")->tables[0].columns[2].calculated_column_formula, "Tbl[[#This Row],[C2]]*2");
  const std::size_t recorded = vm.entry("data")->tables[0].edits.size();
  // Writing the same again renames nothing.
  ASSERT_TRUE(write_value_block_following_headers(vm, "data", 1, 1, header));
  EXPECT_EQ(names(vm), (Names{"C", "C2", "Column1"}));
  EXPECT_EQ(vm.entry("data")->tables[0].edits.size(), recorded);
  // Two columns trade names; a ragged block leaves what it does not reach.
  ASSERT_TRUE(write_value_block_following_headers(vm, "data", 1, 1, {{Value::str("C2"), Value::str("C")}}));
  EXPECT_EQ(names(vm), (Names{"C2", "C", "Column1"}));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[C])");
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(Tbl[[C2]:[Column1]])+SUM(tbl[[C]:[Column1]])");
  // A block of rows of one width, as set_range passes it.
  const Value flat[] = {Value::str("X"), Value::str("Y"), Value::str("Z"), Value::integer(1), Value::integer(2),
                        Value::integer(3)};
  ASSERT_TRUE(write_value_block_following_headers(vm, "data", 1, 1, flat, 3));
  EXPECT_EQ(names(vm), (Names{"X", "Y", "Z"}));
}

TEST(TableHeaders, WritesThatReachNoHeaderRenameNothing) {
  Vm vm = table_workbook();
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 2, 2, Cell(Value::str("Amount"))));  // a data row
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 4, Cell(Value::str("Amount"))));  // beside the header
  EXPECT_EQ(names(vm), (Names{"A", "B", "C"}));
  // A table without a header row has no names to follow.
  vm.entry("data")->tables[0].header_row_count = 0;
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 2, Cell(Value::str("Amount"))));
  EXPECT_EQ(names(vm), (Names{"A", "B", "C"}));
  EXPECT_TRUE(vm.entry("data")->tables[0].edits.empty());
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
}

TEST(TableHeaders, RefusedWritesChangeNothing) {
  const Vm base = table_workbook();
  // A formula that may name the renamed column and cannot be read.
  Vm vm = base;
  vm.entry("report")->cells.put(5, 1, Cell(Value::integer(0), "=SUM(Tbl[B]"));
  Status r = put_cell_following_headers(vm, "data", 1, 2, Cell(Value::str("Amount")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "cannot rename column 'B' of table 'Tbl' to 'Amount': the formula '=SUM(Tbl[B]' in Report!A5 "
            "cannot be read: a '(' is not closed");
  EXPECT_EQ(vm.entry("data")->cells.value_ref(1, 2), Value::str("B"));
  EXPECT_EQ(names(vm), (Names{"A", "B", "C"}));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
  // One that cannot name the table's columns does not stand in the way.
  vm.entry("report")->cells.put(5, 1, Cell(Value::integer(0), "=SUM(Other[B]"));
  ASSERT_TRUE(put_cell_following_headers(vm, "data", 1, 2, Cell(Value::str("Amount"))));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[Amount])");

  // The write itself refused: the names and references stay.
  vm = base;
  Sheet& cells = vm.entry("data")->cells;
  cells.put(1, 2, Cell(Value::str("B"), "=\"B\""));
  vm.entry("data")->array_formulas.assign({ArrayFormula{CellRange{1, 2, 2, 2}}});
  r = put_cell_following_headers(vm, "data", 1, 2, Cell(Value::str("Amount")));
  ASSERT_FALSE(r);
  EXPECT_EQ(names(vm), (Names{"A", "B", "C"}));
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[B])");
  EXPECT_EQ(vm.entry("data")->tables[0].columns[2].calculated_column_formula, "Tbl[[#This Row],[B]]*2");
  EXPECT_TRUE(vm.entry("data")->tables[0].edits.empty());
}

TEST(TableHeaders, FormulasMovesAndSortsThatReachAHeader) {
  Vm vm = table_workbook();
  ASSERT_TRUE(vm.select_active_sheet("data"));
  // A formula names its column by its value; the cell keeps the formula.
  ASSERT_TRUE(set_cell_formula_following_headers(vm, worksheet_functions(), 1, 2, "=\"Am\"&\"ount\""));
  EXPECT_EQ(names(vm), (Names{"A", "Amount", "C"}));
  EXPECT_EQ(formula(vm, "data", 1, 2), "=\"Am\"&\"ount\"");
  EXPECT_EQ(formula(vm, "report", 1, 1), "=SUM(Tbl[Amount])");

  // A move onto the header names the column after what moved there; the
  // header a cell moved away from is empty.
  vm.entry("data")->cells.put(20, 6, Cell(Value::str("Amount")));
  ASSERT_TRUE(move_range(vm, "data", CellRange{20, 6, 20, 6}, 1, 3));
  EXPECT_EQ(names(vm), (Names{"A", "Amount", "Amount2"}));
  ASSERT_TRUE(move_range(vm, "data", CellRange{1, 1, 1, 1}, 20, 1));
  EXPECT_EQ(names(vm), (Names{"Column1", "Amount", "Amount2"}));
  EXPECT_EQ(formula(vm, "report", 2, 1), "=SUM(Tbl[[Column1]:[Amount2]])+SUM(tbl[[Amount]:[Amount2]])");

  // A sort never moves a header row; one that would is refused.
  const Status r = sort_range(vm, "data", CellRange{1, 1, 4, 1}, 1, true, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot sort A1:A4: it would move the header row of table 'Tbl'");
  ASSERT_TRUE(sort_range(vm, "data", CellRange{1, 1, 4, 1}, 1, true, true));
  EXPECT_EQ(vm.entry("data")->cells.value_ref(2, 1), Value::integer(7));
}

}  // namespace
}  // namespace quarvid
