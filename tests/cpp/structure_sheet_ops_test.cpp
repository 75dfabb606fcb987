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

}  // namespace
}  // namespace quarvid
