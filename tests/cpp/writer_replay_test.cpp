#include <gtest/gtest.h>

#include "reader/load_into_model.h"
#include "reader/parsed_sheet.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_ops.h"
#include "writer/replay_shifts.h"
#include "writer/text_host.h"

namespace quarvid {
namespace {

// A workbook loaded with the given sheets, each from its own part.
Vm loaded_with(const std::vector<std::string>& names) {
  Vm vm;
  std::vector<ParsedSheet> parsed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ParsedSheet p;
    p.name = names[i];
    p.source.sheet_id = std::to_string(i + 1);
    p.source.rel_id = "rId" + std::to_string(i + 1);
    p.source.part_path = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    parsed.push_back(std::move(p));
  }
  load_parsed_workbook(vm, std::move(parsed));
  return vm;
}

// A text on the loaded sheet whose name at load is `key` (lower-cased),
// "" for none; what lies on cells of the sheet whose source part is `path`.
TextHost on(std::string_view key) { return loaded_text_host("", key); }
TextHost in_part(std::string_view path) { return loaded_text_host(path, ""); }

std::string carried(const Vm& vm, std::string_view text, std::string_view host) {
  return carry_formula_for_save(vm, text, on(host)).value_or("<unchanged>");
}

TEST(CarryForSave, TextsFollowShiftsRenamesAndDeletes) {
  Vm vm = loaded_with({"Data", "Other", "Gone"});
  EXPECT_EQ(carried(vm, "Data!$A$2", ""), "<unchanged>");
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 1, 2, std::string("Data")));
  ASSERT_TRUE(rename_sheet(vm, "Other", "My Other"));
  ASSERT_TRUE(delete_sheet(vm, "Gone"));
  // Source texts name the sheets as loaded; unqualified references lie on the host.
  EXPECT_EQ(carried(vm, "SUM(Data!$A$1:$A$3)+Other!B2", ""), "SUM(Data!$A$3:$A$5)+'My Other'!B2");
  EXPECT_EQ(carried(vm, "A1+Other!A1", "data"), "A3+'My Other'!A1");
  EXPECT_EQ(carried(vm, "A1", "other"), "<unchanged>");
  EXPECT_EQ(carried(vm, "Gone!$C$3+1", ""), "#REF!+1");
  // Another workbook's sheets of the same names stay as written.
  EXPECT_EQ(carried(vm, "[1]Data!$A$1+[1]'Other'!B2+['file:///C:/x.ods']Gone!C3+Data!$A$1", ""),
            "[1]Data!$A$1+[1]'Other'!B2+['file:///C:/x.ods']Gone!C3+Data!$A$3");

  const auto areas = carry_areas_for_save(vm, {CellRange{1, 1, 2, 2}}, in_part("xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(areas);
  EXPECT_EQ(*areas, (std::vector<CellRange>{{3, 1, 4, 2}}));
  EXPECT_FALSE(carry_areas_for_save(vm, {CellRange{1, 1, 2, 2}}, in_part("xl/worksheets/sheet2.xml")));
}

TEST(CarryForSave, StructuredReferencesFollowTheTablesFatesInTurn) {
  // The table renamed, then a column of it renamed: a text of the table
  // itself (a totals row formula) names the column without the table.
  Vm vm = loaded_with({"Data"});
  vm.changes.table_fates = {TableFate{"Tbl", false, std::string("Sales"), {}},
                            TableFate{"Sales", false, std::nullopt,
                                      {{"City", false, std::nullopt}, {"Val", false, std::string("Amount")}}}};
  EXPECT_EQ(carry_formula_for_save(vm, "SUBTOTAL(109,[Val])+SUM(Tbl[Val])", on("data"), "Tbl"),
            "SUBTOTAL(109,[Amount])+SUM(Sales[Amount])");
  EXPECT_EQ(carry_formula_for_save(vm, "SUBTOTAL(109,[Val])", on("data"), "Other"), std::nullopt);
}

TEST(CarryForSave, MovesCarryWhatLiesInsideAndDropWhatTheDestinationCovered) {
  Vm vm = loaded_with({"Data", "Other"});
  // B2:C3 moved to D5:E6.
  ASSERT_TRUE(move_range(vm, "data", CellRange{2, 2, 3, 3}, 5, 4));
  const std::pair<const char*, const char*> texts[] = {
      {"Data!$B$2+SUM(Data!B2:C3)^2", "Data!$D$5+SUM(Data!D5:E6)^2"},
      {"SUM(Data!A1:B2)", "<unchanged>"},   // cut through: left as it is
      {"[1]Data!B2+SUM('[B.xlsx]Data'!A1:B2)+Data!C3", "[1]Data!B2+SUM('[B.xlsx]Data'!A1:B2)+Data!E6"},
      {"SUM(Data!A:A)+Other!B2", "<unchanged>"},
      {"SUM(Data!B2", "<unchanged>"},       // cannot be read: left to the caller
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(carried(vm, in, ""), out) << in;
  EXPECT_EQ(carried(vm, "B2*5%", "data"), "D5*5%");
  EXPECT_EQ(carried(vm, "B2*5%", "other"), "<unchanged>");

  const std::vector<CellRange> areas{{2, 2, 3, 3}, {5, 4, 5, 4}, {1, 1, 9, 9}, {7, 7, 7, 7}};
  const auto moved = carry_areas_for_save(vm, areas, in_part("xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<CellRange>{{5, 4, 6, 5}, {1, 1, 9, 9}, {7, 7, 7, 7}}));
  EXPECT_FALSE(carry_areas_for_save(vm, {CellRange{9, 9, 9, 9}}, in_part("xl/worksheets/sheet1.xml")));
}

TEST(CarryForSave, SortsTakeWhatBelongsToCellsWithTheirRowsAndLeaveTheRest) {
  Vm vm = loaded_with({"Data", "Other"});
  // Rows 2 to 4 of B:C keyed 3, 1, 2 (the rows go to 4, 2, 3); column A and row 5 hold cells no sort moves.
  ASSERT_TRUE(vm.write_value_block("data", 2, 1,
                                    {{Value::integer(3), Value::integer(3), Value::integer(30)},
                                     {Value::integer(1), Value::integer(1), Value::integer(10)},
                                     {Value::integer(2), Value::integer(2), Value::integer(20)}}));
  const std::string part = "xl/worksheets/sheet1.xml";
  ASSERT_TRUE(sort_range(vm, "data", CellRange{2, 2, 4, 3}, 2, false, false));
  ASSERT_EQ(vm.changes.source_sheet_shifts.size(), 1u);
  // A sort that moves nothing, and one of a sheet no package holds, record nothing.
  ASSERT_TRUE(sort_range(vm, "data", CellRange{2, 2, 4, 3}, 2, false, false));
  vm.set_sheet("New");
  ASSERT_TRUE(vm.write_value_block("new", 1, 1, {{Value::integer(1)}, {Value::integer(2)}}));
  ASSERT_TRUE(sort_range(vm, "new", CellRange{1, 1, 2, 1}, 1, true, false));
  EXPECT_EQ(vm.changes.source_sheet_shifts.size(), 1u);

  // References and what lies on a range stay.
  EXPECT_EQ(carried(vm, "SUM(Data!B2:B4)+Data!B2", ""), "<unchanged>");
  EXPECT_FALSE(carry_areas_for_save(vm, {CellRange{2, 2, 2, 2}, CellRange{2, 2, 4, 3}}, in_part(part)));

  const struct {
    CellRange area;
    std::vector<CellRange> landed;  // empty: unchanged
  } cases[] = {
      {{2, 2, 2, 2}, {{4, 2, 4, 2}}},                               // one cell goes with its row
      {{3, 3, 3, 3}, {{2, 3, 2, 3}}},
      {{2, 1, 2, 1}, {}},                                           // left of the range's columns
      {{5, 2, 5, 2}, {}},                                           // below its rows
      {{2, 2, 4, 3}, {}},                                           // the whole block: its cells stay in it
      {{1, 2, 6, 2}, {}},                                           // a column through it: whole again
      {{3, 2, 4, 2}, {{2, 2, 3, 2}}},                               // rows 3 and 4 landed on 2 and 3
      {{2, 2, 3, 2}, {{2, 2, 2, 2}, {4, 2, 4, 2}}},                 // scattered: one piece per run of rows
      {{1, 2, 2, 2}, {{1, 2, 1, 2}, {4, 2, 4, 2}}},                 // the part above stays
      {{2, 1, 2, 4}, {{4, 2, 4, 3}, {2, 1, 2, 1}, {2, 4, 2, 4}}},   // the parts left and right stay
  };
  for (const auto& c : cases) {
    const auto moved = carry_cell_areas_for_save(vm, {c.area}, in_part(part));
    if (c.landed.empty()) {
      EXPECT_FALSE(moved) << a1_range_text(c.area);
    } else {
      ASSERT_TRUE(moved) << a1_range_text(c.area);
      EXPECT_EQ(*moved, c.landed) << a1_range_text(c.area);
    }
  }
  EXPECT_FALSE(carry_cell_areas_for_save(vm, {CellRange{2, 2, 2, 2}}, in_part("xl/worksheets/sheet2.xml")));

  // Another sort of the block (by C, descending: rows 2 to 4 go to 4, 3, 2) is folded into the same
  // record: B2 went to B4 and back, B3 to B2 and on to B4.
  ASSERT_TRUE(sort_range(vm, "data", CellRange{2, 2, 4, 3}, 3, true, false));
  ASSERT_EQ(vm.changes.source_sheet_shifts.size(), 1u);
  EXPECT_FALSE(carry_cell_areas_for_save(vm, {CellRange{2, 2, 2, 2}}, in_part(part)));
  EXPECT_EQ(carry_cell_areas_for_save(vm, {CellRange{3, 2, 3, 2}}, in_part(part)),
            (std::vector<CellRange>{{4, 2, 4, 2}}));
  ASSERT_TRUE(sort_range(vm, "data", CellRange{2, 2, 4, 3}, 2, false, false));  // as after the first
  ASSERT_EQ(vm.changes.source_sheet_shifts.size(), 1u);

  // Later edits replay over where the sort put the cells: B2 went to B4, which a delete of row 3 takes
  // to B3; C4 went to C3, which it deletes.
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, true, 3, 1, std::string("Data")));
  EXPECT_EQ(carry_cell_areas_for_save(vm, {CellRange{2, 2, 2, 2}}, in_part(part)),
            (std::vector<CellRange>{{3, 2, 3, 2}}));
  EXPECT_EQ(carry_cell_areas_for_save(vm, {CellRange{4, 3, 4, 3}}, in_part(part)), (std::vector<CellRange>{}));
}

TEST(CarryForSave, ACopysTextFollowsTheSheetHoldingItAtEachEdit) {
  Vm vm = loaded_with({"Data", "Other"});
  Table table;
  table.name = table.display_name = "Tbl";
  table.columns = {TableColumn{.name = "Val"}};
  table.source_part = "xl/tables/table1.xml";
  table.ref = CellRange{10, 1, 12, 1};
  vm.entry("data")->tables.push_back(table);
  const std::string text = "A1+Data!B1+Other!A2+SUM(Tbl[Val])+SUM(Other:Data!C1)";
  // Rows 1 and 2 inserted before the copy, then one on the source and
  // three on the copy; a row on Other; the source renamed.
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 1, 2, std::string("Data")));
  ASSERT_TRUE(copy_sheet(vm, "Data", "Copy"));
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 1, 1, std::string("Data")));
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 1, 3, std::string("Copy")));
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 1, 1, std::string("Other")));
  ASSERT_TRUE(rename_sheet(vm, "Data", "Src"));
  ASSERT_EQ(vm.changes.copied_sheets.size(), 1u);
  EXPECT_EQ(vm.changes.source_sheet_shifts[2].copy, 1u);
  EXPECT_EQ(vm.entry("copy")->tables[0].copied_part, "xl/tables/table1.xml");

  const TextHost source = *sheet_text_host(vm, *vm.entry("src"));
  const std::optional<TextHost> copy = sheet_text_host(vm, *vm.entry("copy"));
  ASSERT_TRUE(copy && copy->is_copy());
  EXPECT_EQ(carry_formula_for_save(vm, text, source), "A4+Src!B4+Other!A3+SUM(Tbl[Val])+SUM(Other:Src!C1)");
  // The copy's references to its own sheet alone name it, and its table's
  // new name; a range of sheets ending at the source stays as written.
  EXPECT_EQ(carry_formula_for_save(vm, text, *copy), "A6+Copy!B6+Other!A3+SUM(Tbl_2[Val])+SUM(Other:Src!C1)");
  EXPECT_EQ(carry_areas_for_save(vm, {CellRange{1, 1, 1, 1}}, source), (std::vector<CellRange>{{4, 1, 4, 1}}));
  EXPECT_EQ(carry_areas_for_save(vm, {CellRange{1, 1, 1, 1}}, *copy), (std::vector<CellRange>{{6, 1, 6, 1}}));

  // A copy of the copy holds the text from then on: the first copy's later
  // edits and its deletion do not reach it, nor does the source's deletion.
  ASSERT_TRUE(copy_sheet(vm, "Copy", "Third"));
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, true, 1, 1, std::string("Copy")));
  ASSERT_TRUE(delete_sheet(vm, "Copy"));
  ASSERT_TRUE(delete_sheet(vm, "Src"));
  const std::optional<TextHost> third = sheet_text_host(vm, *vm.entry("third"));
  ASSERT_TRUE(third);
  ASSERT_EQ(third->copies.size(), 2u);
  EXPECT_EQ(carry_formula_for_save(vm, text, *third), "A6+Third!B6+Other!A3+SUM(Tbl_2_2[Val])+SUM(#REF!)");
  EXPECT_EQ(carry_areas_for_save(vm, {CellRange{1, 1, 1, 1}}, *third), (std::vector<CellRange>{{6, 1, 6, 1}}));
  // Loaded texts name no copy.
  EXPECT_EQ(carried(vm, "Other!A1+Data!A1", ""), "Other!A2+#REF!");
}

}  // namespace
}  // namespace quarvid
