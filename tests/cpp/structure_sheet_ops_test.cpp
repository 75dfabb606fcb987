#include <gtest/gtest.h>

#include "types/closest_name.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

TEST(ClosestName, NearestWithinTheLimitTiesToTheFirst) {
  const std::vector<std::string> keys{"data", "date", "summary"};
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Dta", "data"},         // one deletion, compared lower-cased
           {"dat", "data"},         // "data" and "date" both at 1: the first in order
           {"SUMMRY", "summary"},   // limit max(2, 6 / 2) = 3
           {"xyz", std::nullopt},   // 4 edits from "data", limit 2
           {"", std::nullopt},      // 4 from everything
           {"süm", std::nullopt},   // characters, not bytes: 3 edits from "data" / "date"
       }) {
    EXPECT_EQ(closest_name(c.name, keys), c.expected) << c.name;
  }
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("Ä", "A"), 1u);
  EXPECT_EQ(closest_name("x", {}), std::nullopt);
}

TEST(SheetOps, UnknownSheetOnDeleteLeavesTheDiagnostic) {
  Vm vm;
  vm.set_sheet("Data");
  const Status s = delete_sheet(vm, "Dta");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Sheet 'Dta' not found");
  ASSERT_TRUE(vm.last_error_detail);
  EXPECT_EQ(vm.last_error_detail->kind, ErrorDetail::Kind::UnknownSheet);
  EXPECT_EQ(vm.last_error_detail->text, "Worksheets(\"Dta\")");
  EXPECT_EQ(vm.last_error_detail->sheet_keys, (std::vector<std::string>{"data", "sheet1"}));
  EXPECT_EQ(vm.last_error_detail->suggestion, "data");
  ASSERT_FALSE(delete_sheet(vm, "Nothing like it"));
  EXPECT_EQ(vm.last_error_detail->suggestion, std::nullopt);
}

TEST(SheetOps, ProtectionRefusesDeleteAndRenameButNotCopyOrMove) {
  Vm vm;
  vm.set_sheet("Locked");
  vm.protected_sheets.insert("locked");
  ASSERT_TRUE(vm.select_active_sheet("locked"));
  const Vm before = vm;

  Status s = delete_sheet(vm, "LOCKED");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Cannot edit: sheet 'LOCKED' is protected");
  EXPECT_EQ(vm.last_error_detail->kind, ErrorDetail::Kind::ProtectedSheet);
  // Protection is checked after the new name's form, before its uniqueness.
  s = rename_sheet(vm, "Locked", " ");
  EXPECT_EQ(s.error().message, "Sheet name must not be empty");
  s = rename_sheet(vm, "Locked", "Locked");
  EXPECT_EQ(s.error().message, "Cannot rename: sheet 'Locked' is protected");
  s = rename_sheet(vm, "Locked", "sheet1");
  EXPECT_EQ(s.error().message, "Cannot rename: sheet 'Locked' is protected");
  EXPECT_EQ(vm.sheet_order(), before.sheet_order());
  EXPECT_EQ(vm.entry("locked")->source, before.entry("locked")->source);

  ASSERT_TRUE(copy_sheet(vm, "Locked", "Copy"));
  EXPECT_FALSE(vm.protected_sheets.contains("copy"));
  EXPECT_EQ(vm.active_sheet_key(), "locked");
  ASSERT_TRUE(move_sheet(vm, "locked", 0));
  EXPECT_EQ(vm.sheet_order(), (std::vector<std::string>{"locked", "sheet1", "copy"}));
}

TEST(SheetOps, RenameRecordsAgainstTheLoadedNameAndRekeysEverything) {
  Vm vm;
  vm.set_sheet("A");
  SheetEntry& a = *vm.entry("a");
  a.source->loaded_name = "A";
  a.source->sheet_id = "2";
  a.cells.put(1, 1, Cell(Value(), "=A!B1+'a'!C1+B1"));
  vm.entry("sheet1")->cells.put(1, 1, Cell(Value(), " =SUM(a!A1:A2)"));
  vm.changes.validations_changed.insert("a");
  ASSERT_TRUE(vm.select_active_sheet("a"));

  ASSERT_TRUE(rename_sheet(vm, "a", "B"));
  vm.set_sheet("A");
  ASSERT_TRUE(rename_sheet(vm, "A", "C"));  // the new sheet: no record
  ASSERT_TRUE(rename_sheet(vm, "b", "It's"));
  EXPECT_EQ(vm.changes.renamed_sheets, (std::map<std::string, std::string>{{"a", "It's"}}));
  EXPECT_EQ(vm.sheet_order(), (std::vector<std::string>{"sheet1", "it's", "c"}));
  EXPECT_EQ(vm.active_sheet_key(), "it's");
  EXPECT_TRUE(vm.changes.validations_changed.contains("it's"));
  EXPECT_FALSE(vm.changes.validations_changed.contains("a"));
  const SheetEntry& renamed = *vm.entry("it's");
  EXPECT_EQ(renamed.source->sheet_id, "2");
  EXPECT_EQ(renamed.source->name, "It's");
  EXPECT_EQ(renamed.cells.find(1, 1)->formula(), "='It''s'!B1+'It''s'!C1+B1");
  EXPECT_EQ(vm.entry("sheet1")->cells.find(1, 1)->formula(), "=SUM('It''s'!A1:A2)");

  // Back to the loaded name: nothing left to rewrite in the source's names.
  ASSERT_TRUE(rename_sheet(vm, "it's", "A"));
  EXPECT_TRUE(vm.changes.renamed_sheets.empty());
}

TEST(SheetOps, CopiedTablesAreNewAndUniquelyNamed) {
  Vm vm;
  Table t;
  t.name = "Sales";
  t.display_name = "Sales";
  t.source_part = "xl/tables/table1.xml";
  t.edits.push_back(TableEditStyle{"TableStyleLight1"});
  t.ref = CellRange{1, 1, 3, 2};
  Table other = t;
  other.name = "Legacy";
  other.display_name = "Sales_2";  // takes the first candidate name
  other.ref = CellRange{5, 1, 6, 2};
  vm.entry("sheet1")->tables = {t, other};
  ASSERT_TRUE(copy_sheet(vm, "Sheet1", "Copy"));
  const auto& copied = vm.entry("copy")->tables;
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].name, "Sales_3");
  EXPECT_EQ(copied[0].display_name, "Sales_3");
  EXPECT_EQ(copied[1].display_name, "Sales_2_2");
  EXPECT_EQ(copied[1].name, "Legacy_2");
  // New parts, made from the source's part as its records leave it.
  for (const Table& c : copied) {
    EXPECT_TRUE(c.source_part.empty());
    EXPECT_EQ(c.copied_part, "xl/tables/table1.xml");
    EXPECT_EQ(c.edits, t.edits);
  }
  EXPECT_EQ(vm.entry("sheet1")->tables[0], t);
}

// Every formula text of the copy names the copy where it named the source
// alone; what names other sheets, a range of sheets or another workbook
// stays, and so does the source.
TEST(SheetOps, CopyNamesItselfInItsFormulaTexts) {
  Vm vm;
  vm.set_sheet("Data");
  vm.set_sheet("Other");
  SheetEntry& data = *vm.entry("data");
  struct Case {
    const char* stored;
    const char* copied;
  };
  const std::vector<Case> cells{
      {"=Data!A1*2", "='My Copy'!A1*2"},
      {"='DATA'!$A$1:B2", "='My Copy'!$A$1:B2"},
      {"=Other!A1+data!A1", "=Other!A1+'My Copy'!A1"},
      {"SUM(Data:Other!A1)+SUM(Other:Data!A1)", "SUM(Data:Other!A1)+SUM(Other:Data!A1)"},
      {"=[1]Data!A1+'[Book.xlsx]Data'!A1", "=[1]Data!A1+'[Book.xlsx]Data'!A1"},
      {"=A1+Other!A1", "=A1+Other!A1"},
      {"=SUM(Data!A1", "=SUM(Data!A1"},  // cannot be read: kept
      {"=Data!A1+Tbl[v]", "='My Copy'!A1+Tbl_2[v]"},
  };
  for (std::uint32_t row = 0; row < cells.size(); ++row)
    data.cells.put(row + 1, 1, Cell(Value::integer(row), cells[row].stored));
  Table table;
  table.name = table.display_name = "Tbl";
  table.ref = CellRange{1, 5, 3, 6};
  table.columns = {TableColumn{.name = "k"}, TableColumn{.name = "v", .calculated_column_formula = "Data!$A$1*[@k]"}};
  data.tables = {table};
  DataValidation rule;
  rule.validation_type = "list";
  rule.formula1 = "Data!$A$1:$A$2";
  rule.formula2 = "Other!$A$1";
  rule.sqref = {CellRange{1, 8, 1, 8}};
  rule.xml = "<dataValidation type=\"list\" sqref=\"H1\"><formula1>Data!$A$1:$A$2</formula1></dataValidation>";
  data.data_validations = {rule};
  const std::vector<Table> tables_before = data.tables;
  const std::vector<DataValidation> rules_before = data.data_validations;

  ASSERT_TRUE(copy_sheet(vm, "Data", "My Copy"));
  const SheetEntry& copy = *vm.entry("my copy");
  for (std::uint32_t row = 0; row < cells.size(); ++row)
    EXPECT_EQ(copy.cells.find(row + 1, 1)->formula(), cells[row].copied) << cells[row].stored;
  EXPECT_EQ(copy.tables[0].display_name, "Tbl_2");
  EXPECT_EQ(copy.tables[0].columns[1].calculated_column_formula, "'My Copy'!$A$1*[@k]");
  const DataValidation& copied_rule = copy.data_validations[0];
  EXPECT_EQ(copied_rule.formula1, "'My Copy'!$A$1:$A$2");
  EXPECT_EQ(copied_rule.formula2, "Other!$A$1");
  EXPECT_TRUE(copied_rule.formulas_changed);  // a save writes the new texts into its element
  EXPECT_TRUE(vm.changes.validations_changed.contains("my copy"));
  const SheetEntry& source = *vm.entry("data");
  for (std::uint32_t row = 0; row < cells.size(); ++row)
    EXPECT_EQ(source.cells.find(row + 1, 1)->formula(), cells[row].stored);
  EXPECT_EQ(source.tables, tables_before);
  EXPECT_EQ(source.data_validations, rules_before);
}

// Sheet names a text spells otherwise than the key: doubled quotes, another
// case of letters beyond ASCII.
TEST(SheetOps, CopyFindsItsSourceHoweverTheTextSpellsIt) {
  struct Case {
    const char* source;
    const char* stored;
    const char* copied;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"It's", "='It''s'!A1+'IT''S'!B2", "=Copy!A1+Copy!B2"},
           {"Dätä", "='DÄTÄ'!A1+Dätä!B2", "=Copy!A1+Copy!B2"},
           {"Data", "=DATA!A1+'Data 2'!A1", "=Copy!A1+'Data 2'!A1"},
       }) {
    Vm vm;
    vm.set_sheet(c.source);
    vm.set_sheet("Data 2");
    vm.entry(Vm::sheet_key(c.source))->cells.put(1, 1, Cell(Value::integer(1), c.stored));
    ASSERT_TRUE(copy_sheet(vm, c.source, "Copy")) << c.source;
    EXPECT_EQ(vm.entry("copy")->cells.find(1, 1)->formula(), c.copied) << c.source;
  }
}

// A copied table's new name is none a formula of the workbook uses as a
// name: a LET or LAMBDA parameter there would take the copy's references to
// the table ("LET(tbl_2,10,tbl_2+ROWS(Tbl_2))"), a name alone would start
// naming it. Names compare as table names do, in any case.
TEST(SheetOps, CopiedTableNamesPassOverNamesFormulasUse) {
  Vm vm;
  vm.set_sheet("Data");
  SheetEntry& data = *vm.entry("data");
  Table table;
  table.name = table.display_name = "Tbl";
  table.ref = CellRange{1, 1, 3, 2};
  table.columns = {TableColumn{.name = "k"}, TableColumn{.name = "v"}};
  data.tables = {table};
  data.cells.put(1, 4, Cell(Value::integer(13), "=LET(tbl_2,10,tbl_2+ROWS(Tbl))"));
  vm.entry("sheet1")->cells.put(1, 1, Cell(Value::integer(1), "=LAMBDA(TBL_3,TBL_3+1)(1)"));
  DataValidation rule;
  rule.validation_type = "custom";
  rule.formula1 = "_xlpm.tbl_4>0";  // as a file spells it
  data.data_validations = {rule};
  data.defined_names = {SheetDefinedName{"Local", "Tbl_5*2", "<definedName name=\"Local\">", "</definedName>"}};

  ASSERT_TRUE(copy_sheet(vm, "Data", "Copy"));
  const SheetEntry& copy = *vm.entry("copy");
  EXPECT_EQ(copy.tables[0].display_name, "Tbl_6");
  EXPECT_EQ(copy.tables[0].name, "Tbl_6");
  EXPECT_EQ(copy.cells.find(1, 4)->formula(), "=LET(tbl_2,10,tbl_2+ROWS(Tbl_6))");
}

}  // namespace
}  // namespace quarvid
