// Range objects and sheet operands: address texts, Set / Union / Areas /
// SpecialCells, With targets and Worksheets(...) qualifiers.
#include <gtest/gtest.h>

#include <string>

#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vba/range_objects.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// A parse failure and a runtime failure come back through the same Status, so callers compare
// messages without knowing the stage. Variables set by the body stay in vm afterwards; the tests
// read them there and may run a second body on the same vm.
Status run_body(Vm& vm, const std::string& body) {
  auto module = parse_module("Sub Main()\n" + body + "\nEnd Sub\n");
  if (!module) return std::unexpected(module.error());
  return vba::run_procedure(vm, *module, "Main", {});
}

std::string run_error(Vm& vm, const std::string& body) {
  Status s = run_body(vm, body);
  // A body that succeeds gives "<ok>", which matches no expected message, so an error that fails
  // to appear shows up as a plain mismatch.
  return s ? std::string("<ok>") : s.error().message;
}

// std::get throws when the variable holds something other than a range, such as a sheet, which
// ends the test. The reference points into vm, so read it before running another body that sets
// the same name.
const VbaRangeRef& range_of(const Vm& vm, const std::string& name) {
  return std::get<VbaRangeRef>(vm.vba.object_variables.at(name).object);
}

TEST(VbaRangeObjects, AreaTextsAcceptDollarSignsAndStayInsideTheSheet) {
  struct Case {
    const char* text;
    std::optional<CellRange> area;
  };
  // CellRange lists first row, first column, last row, last column, so XFD1048576 is row 1048576,
  // column 16384, the last cell of the sheet. XFE and row 1048577 are each one step outside. A
  // list such as "A1,B2" is refused here because the function reads a single area, although Range
  // accepts lists in the next test.
  const Case cases[] = {
      {"A1", CellRange{1, 1, 1, 1}},
      {" b2 ", CellRange{2, 2, 2, 2}},
      {"$A$1:C$3", CellRange{1, 1, 3, 3}},
      {"B2:A1", CellRange{2, 2, 1, 1}},  // kept as written
      {"XFD1048576", CellRange{1048576, 16384, 1048576, 16384}},
      {"A1:XFE1", std::nullopt},
      {"A1048577", std::nullopt},
      {"A0", std::nullopt},
      {"A:A", std::nullopt},
      {"1:1", std::nullopt},
      {"Sheet1!A1", std::nullopt},
      {"A1,B2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vba::parse_vba_area(c.text), c.area) << c.text;
}

TEST(VbaRangeObjects, SetUnionAndAreasBuildRangesOnTheActiveSheet) {
  Vm vm;
  // The statements run in order, and a depends on r being set first. Areas counts from 1, so
  // r.Areas(2) is the second listed area, C3:D4.
  ASSERT_TRUE(run_body(vm,
                       "Set r = Range(\"A1,C3:D4\")\n"
                       "Set a = r.Areas(2)\n"
                       "Set u = Union(Range(\"A1\"), Range(\"C3\"), Range(\"A1:B2\"))\n"
                       "Set b = Range(\"B2:A1\")\n"
                       "Set c = Range(\"$B$2:$C$3\")"));
  EXPECT_EQ(range_of(vm, "r").areas, (std::vector<CellRange>{{1, 1, 1, 1}, {3, 3, 4, 4}}));
  EXPECT_EQ(range_of(vm, "a").areas, (std::vector<CellRange>{{3, 3, 4, 4}}));
  // Overlaps and duplicates are kept, in order.
  EXPECT_EQ(range_of(vm, "u").areas, (std::vector<CellRange>{{1, 1, 1, 1}, {3, 3, 3, 3}, {1, 1, 2, 2}}));
  EXPECT_EQ(range_of(vm, "b").areas, (std::vector<CellRange>{{2, 2, 1, 1}}));
  EXPECT_EQ(range_of(vm, "c").areas, (std::vector<CellRange>{{2, 2, 3, 3}}));
  // A Range without a qualifier records the key of the active sheet.
  EXPECT_EQ(range_of(vm, "r").sheet, vm.active_sheet_key());
}

TEST(VbaRangeObjects, ObjectFailuresNameTheirCause) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Valid Areas indexes run from 1 to the number of areas, so both 0 and count + 1 fail. The
  // message also switches between "1 area" and "2 areas".
  const Case cases[] = {
      {"Set r = Range(\"A1,C3\")\nSet x = r.Areas(3)", "Areas: index 3 out of range (range has 2 areas)"},
      {"Set r = Range(\"A1\")\nSet x = r.Areas(0)", "Areas: index 0 out of range (range has 1 area)"},
      {"Set s = ActiveSheet\nSet u = Union(Range(\"A1\"), s)",
       "Union: expected a Range object, got a Worksheet reference"},
      {"Set w = ThisWorkbook\nSet x = w.Areas(1)", "Areas: expected a Range object, got a Workbook reference"},
      {"Set x = Range(\"A1048577\")", "Range: invalid address 'A1048577'"},
      {"Set x = Nothing\nv = x.Value", "Object variable or With block variable not set"},
  };
  for (const Case& c : cases) {
    // Each case gets a new Vm, so no object variable is left over from the case before.
    Vm vm;
    EXPECT_EQ(run_error(vm, c.body), c.message) << c.body;
  }
}

TEST(VbaRangeObjects, SetFromAnUnsetVariableKeepsTheTarget) {
  Vm vm;
  // y was never set, yet the statement succeeds and x still refers to B3.
  ASSERT_TRUE(run_body(vm, "Set x = Range(\"B3\")\nSet x = y"));
  EXPECT_EQ(range_of(vm, "x").areas, (std::vector<CellRange>{{3, 2, 3, 2}}));
  // A failing Set leaves the variable as it was.
  EXPECT_EQ(run_error(vm, "Set x = Range(\"A1,B1\").Areas(5)"), "Areas: index 5 out of range (range has 2 areas)");
  EXPECT_EQ(range_of(vm, "x").areas, (std::vector<CellRange>{{3, 2, 3, 2}}));
}

TEST(VbaRangeObjects, SpecialCellsVisibleSplitsAroundHiddenRowsAndColumns) {
  Vm vm;
  const std::string key = vm.active_sheet_key();
  // Hiding rows 3 and 4 cuts A1:B6 into rows 1 to 2 and rows 5 to 6, each still two columns wide.
  vm.set_row_hidden(key, 3, true);
  vm.set_row_hidden(key, 4, true);
  ASSERT_TRUE(run_body(vm, "Set v = Range(\"A1:B6\").SpecialCells(xlCellTypeVisible)"));
  EXPECT_EQ(range_of(vm, "v").areas, (std::vector<CellRange>{{1, 1, 2, 2}, {5, 1, 6, 2}}));
  // With column B hidden too, A1:C2 splits into A1:A2 and C1:C2. Rows 3 and 4 are still hidden but
  // lie outside this range.
  vm.set_column_hidden(key, 2, true);
  ASSERT_TRUE(run_body(vm, "Set v = Range(\"A1:C2\").SpecialCells(xlCellTypeVisible)"));
  EXPECT_EQ(range_of(vm, "v").areas, (std::vector<CellRange>{{1, 1, 2, 1}, {1, 3, 2, 3}}));
  // Column A is still visible, but with all six rows hidden no cell of A1:B6 is left, which is an
  // error and not an empty range.
  for (std::uint32_t r = 1; r <= 6; ++r) vm.set_row_hidden(key, r, true);
  EXPECT_EQ(run_error(vm, "Set v = Range(\"A1:B6\").SpecialCells(xlCellTypeVisible)"),
            "SpecialCells: no visible cells were found (Error 1004)");
}

TEST(VbaRangeObjects, NamedRangesResolveCaseInsensitivelyAndOnlyOnce) {
  Vm vm;
  vm.vba.named_ranges["data"] = "A1:B2";
  vm.vba.named_ranges["pair"] = "A1,B2";
  // The stored text of a name must itself be an address. "data" is not looked up a second time,
  // and the message gives the name that was asked for, in upper case.
  vm.vba.named_ranges["alias"] = "data";
  ASSERT_TRUE(run_body(vm, "Set d = Range(\"DATA\")\nSet p = Range(\"pair\")"));
  EXPECT_EQ(range_of(vm, "d").areas, (std::vector<CellRange>{{1, 1, 2, 2}}));
  EXPECT_EQ(range_of(vm, "p").areas.size(), 2u);
  EXPECT_EQ(run_error(vm, "Set a = Range(\"alias\")"), "Range: invalid address 'ALIAS'");
}

TEST(VbaRangeObjects, WithCellsKeepsTheSheetActiveWhenItBegan) {
  Vm vm;
  ASSERT_TRUE(run_body(vm, "With Cells(2, 3)\n .Value = 5\nEnd With"));
  // The arguments are row then column, so Cells(2, 3) is C2. The leading dot in the body binds to
  // that With target.
  EXPECT_EQ(vm.active_cell_value(2, 3), Value::integer(5));
  EXPECT_EQ(run_error(vm, "Set n = Nothing\nWith n\n .Value = 1\nEnd With"),
            "Object variable or With block variable not set");
}

// Each write kind changes the cells End navigates, so the next End sees it.
TEST(VbaRangeObjects, EndSeesEveryKindOfWriteMadeBeforeIt) {
  // Each entry fills exactly A2:A4 by a different route, so the same three row numbers are
  // expected for all of them.
  const char* writes[] = {
      "Range(\"A2:A4\").Value = 1",
      "Worksheets(1).Range(\"A2:A4\").Value = 1",
      "Set r = Range(\"A2:A4\")\nr.Value = 1",
      "Range(\"A1\").Offset(1, 0).Value = 1\nCells(3, 1).Value = 1\nActiveSheet.Cells(4, 1).Value = 1",
      "With Range(\"A2:A4\")\n .Value = 1\nEnd With",
      "Range(\"A2:A4\").Formula = \"=1\"",
  };
  for (const char* write : writes) {
    Vm vm;
    // Only A1 is filled at first, so a is 1. After the write the run is A1:A4 and b is 4; clearing
    // A3 cuts it to A1:A2 and c is 2. Reading a before the write matters: an End that reused what
    // it had found then would give 1 again for b.
    vm.active_sheet_mut().put_value(1, 1, Value::integer(1));
    ASSERT_TRUE(run_body(vm, std::string("a = Cells(1, 1).End(xlDown).Row\n") + write +
                                 "\nb = Cells(1, 1).End(xlDown).Row\nRange(\"A3\").Clear\n"
                                 "c = Cells(1, 1).End(xlDown).Row"))
        << write;
    EXPECT_EQ(*vm.vba.variables.find("a"), Value::integer(1)) << write;
    EXPECT_EQ(*vm.vba.variables.find("b"), Value::integer(4)) << write;
    EXPECT_EQ(*vm.vba.variables.find("c"), Value::integer(2)) << write;
  }
}

TEST(VbaRangeObjects, AProtectedSheetRefusesWritesBeforeTheValueIsEvaluated) {
  // Undefined1 is never assigned. The expected message is about the sheet whether that name stands
  // as the value or as a row index.
  const char* writes[] = {
      "Range(\"A1\").Value = Undefined1",
      "Range(\"A1\").Offset(1, 1).Value = Undefined1",
      "Worksheets(1).Cells(Undefined1, 1).Value = 1",
      "Worksheets(1).Range(\"A1\").Formula = Undefined1",
      "Set r = Range(\"A1\")\nr.Value = 1",
      "Range(\"A1\").Clear",
  };
  for (const char* write : writes) {
    Vm vm;
    // The 7 is put in directly through the sheet, not by a macro. It must still be there after
    // each refused write, so a write that reports the error but changes A1 also fails.
    vm.active_sheet_mut().put_value(1, 1, Value::integer(7));
    vm.protected_sheets.insert(vm.active_sheet_key());
    EXPECT_EQ(run_error(vm, write), "Cannot edit: sheet '" + vm.active_sheet_key() + "' is protected") << write;
    EXPECT_EQ(vm.active_cell_value(1, 1), Value::integer(7)) << write;
  }
}

TEST(VbaRangeObjects, EndStopsAtTheRunEdgeTheEmptyColumnAndTheSheetEdge) {
  Vm vm;
  Sheet& sheet = vm.active_sheet_mut();
  // Column A holds a run in rows 1 to 5 and column C a run in the last two rows. Row 2 has A2, D2
  // and the last column filled, with a gap between each. Column B stays empty.
  for (std::uint32_t r = 1; r <= 5; ++r) sheet.put_value(r, 1, Value::integer(r));
  sheet.put_value(1048576, 3, Value::integer(1));
  sheet.put_value(1048575, 3, Value::integer(1));
  sheet.put_value(2, 16384, Value::integer(1));
  sheet.put_value(2, 4, Value::str(""));  // a stored text counts as occupied
  struct Case {
    const char* expr;
    std::int64_t expected;
  };
  // Going down from row 1 stops at row 5, the end of the run. Going left from column 16383, which
  // is empty, stops at column 4, where the empty text is stored.
  const Case cases[] = {
      {"Cells(1, 1).End(xlDown).Row", 5},
      {"Cells(5, 1).End(xlDown).Row", 5},
      {"Cells(7, 1).End(xlDown).Row", 6},
      {"Cells(Rows.Count, 1).End(xlUp).Row", 5},
      {"Cells(3, 1).End(xlUp).Row", 3},
      {"Cells(1, 2).End(xlDown).Row", 0},  // empty column
      {"Cells(1, 2).End(xlUp).Row", 1},
      {"Cells(1, 1).End(xlUp).Column", 1},
      {"Cells(1048575, 3).End(xlDown).Row", 1048576},  // a run to the last row
      {"Cells(Rows.Count, 3).End(xlUp).Row", 1048576},
      {"Cells(2, 16384).End(xlToRight).Column", 16384},
      {"Cells(2, Columns.Count).End(xlToLeft).Column", 16384},
      {"Cells(2, 16383).End(xlToLeft).Column", 4},
      {"Cells(2, 1).End(xlToRight).Column", 1},
  };
  // The cases share one Vm because they only read the sheet; x is overwritten each time. The
  // ASSERT stops at the first body that fails, so x is never read from an earlier case.
  for (const Case& c : cases) {
    ASSERT_TRUE(run_body(vm, std::string("x = ") + c.expr)) << c.expr;
    EXPECT_EQ(*vm.vba.variables.find("x"), Value::integer(c.expected)) << c.expr;
  }
}

}  // namespace
}  // namespace quarvid
