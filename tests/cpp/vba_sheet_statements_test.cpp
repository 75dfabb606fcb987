// Macros that change the workbook's structure while the run holds sheet keys
// (a With Worksheets block whose sheet, or the sheet active before it, goes
// away; filters and sorts on rows that later move), run here under the
// sanitizers too.
#include <gtest/gtest.h>

#include <string>

#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// Wraps macro text in a Sub called Main, parses it and runs it on the given Vm, so that tests can
// then inspect the workbook left behind. A parse failure comes back through the same Status as a
// run failure, and callers check that Status before reading sheet state. State lives in the Vm and
// not in the parsed module, which is local to one call. Both tests change structure in mid-run and
// then check order, active key, filter range and hidden rows together.
Status run_source(Vm& vm, const std::string& source) {
  auto module = parse_module("Sub Main()\n" + source + "\nEnd Sub\n");
  if (!module) return std::unexpected(module.error());
  return vba::run_procedure(vm, *module, "Main", {});
}

// Two ways to lose a sheet around a With block. First the sheet that was active before it goes:
// Sheet1 is deleted inside, so nothing is left to return to at End With and "temp" stays active,
// which is why the write to Cells(3, 1) lands there.
TEST(VbaSheetStatements, DeletingTheSheetsAWithBlockStandsOnLeavesAValidActiveSheet) {
  Vm vm;
  ASSERT_TRUE(run_source(vm,
                       "With Worksheets(\"Temp\")\n"
                       "  Cells(1, 1).Value = 1\n"
                       "  Worksheets(\"Sheet1\").Delete\n"
                       "  Cells(2, 1).Value = 2\n"
                       "End With\n"
                       "Cells(3, 1).Value = 3"));
  EXPECT_EQ(vm.sheet_order(), std::vector<std::string>{"temp"});
  EXPECT_EQ(vm.active_sheet_key(), "temp");
  EXPECT_EQ(vm.active_cell_value(3, 1), Value::integer(3));

  Vm other;
  other.set_sheet("keep");
  // Here the block's own sheet is deleted while the block is still open. The write that follows
  // must still succeed, and the active key afterwards must name a sheet that exists, here
  // "sheet1", the first in the order.
  Status s = run_source(other,
                      "With Worksheets(\"Gone\")\n"
                      "  Worksheets(\"Gone\").Delete\n"
                      "  Cells(1, 1).Value = 1\n"
                      "End With");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(other.active_sheet_key(), "sheet1");
  EXPECT_EQ(other.sheet_order(), (std::vector<std::string>{"sheet1", "keep"}));
}

TEST(VbaSheetStatements, FiltersAndSortsFollowRowsThatMoveAndVanish) {
  Vm vm;
  std::string fill;
  for (int r = 1; r <= 40; ++r) {
    fill += "Cells(" + std::to_string(r) + ", 1).Value = " + std::to_string((r * 17) % 7) + "\n";
    fill += "Cells(" + std::to_string(r) + ", 2).Value = \"r" + std::to_string(r) + "\"\n";
  }
  // Row 1 gets an empty row above it, so r1 to r40 move to rows 2 to 41. Deleting rows 3 to 20
  // removes r2 to r19 and leaves r1 in row 2 and r20 to r40 in rows 3 to 23. The sort keeps row 2
  // as header, and deleting column 1 moves the texts into column A, where the last filter looks
  // for "r40". Row 30 lies below the filter, so deleting it must not change the range.
  ASSERT_TRUE(run_source(vm, fill +
                               "Range(\"A1:B40\").AutoFilter Field:=1, Criteria1:=\"3\"\n"
                               "Rows(1).Insert\n"
                               "Range(\"A3:A20\").EntireRow.Delete\n"
                               "Range(\"A2:B23\").Sort Key1:=Range(\"A2\"), Header:=xlYes\n"
                               "Columns(1).Delete\n"
                               "Range(\"A2:A23\").AutoFilter\n"
                               "Range(\"A2:A23\").AutoFilter Field:=1, Criteria1:=\"r40\"\n"
                               "Rows(30).Delete"));
  const SheetEntry& sheet = vm.active_entry();
  ASSERT_TRUE(sheet.autofilter.has_value());
  EXPECT_EQ(sheet.autofilter->ref, (CellRange{2, 1, 23, 1}));
  // The header row and the one row whose text is "r40" stay visible.
  std::uint32_t shown = 0;
  // The sort decides which row holds "r40", so the loop looks for the visible row instead of
  // naming it. Hidden spans include both ends.
  for (std::uint32_t r = 3; r <= 23; ++r) {
    bool hidden = false;
    for (const auto& span : sheet.hidden.rows) hidden = hidden || (span.first <= r && r <= span.last);
    if (!hidden) {
      ++shown;
      EXPECT_EQ(vm.active_cell_value(r, 1), Value::str("r40"));
    }
  }
  EXPECT_EQ(shown, 1u);
}

}  // namespace
}  // namespace quarvid
