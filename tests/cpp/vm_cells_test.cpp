/*
 * Exercises how a Vm stores, reads and measures cells and their number formats. Each test fills a
 * fresh Vm, either through its active sheet or through calls that take a sheet name in any letter
 * case, and then reads the result back as blocks of rows or columns. Positions count from 1, and a
 * range is written as first row, first column, last row, last column, with both ends included.
 * Number formats are kept on the sheet's entry, apart from its cells, so setting one creates no
 * cell.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vm/vm.h"

namespace quarvid {
namespace {

using Block = std::vector<std::vector<Value>>;

Value I(std::int64_t v) { return Value::integer(v); }
// A default-made Value is Empty; it stands for a blank in the expected blocks.
const Value E;

// A block written as "1 _ 3|4 _ _" (integers and Empty only), so the tests
// compare blocks without leaning on value equality.
std::string show(const Block& block) {
  // Two rows without cells give "|", but one such row gives the same empty text as no rows at all.
  // Where that difference matters, a test has to check the block itself.
  std::string s;
  for (std::size_t r = 0; r < block.size(); ++r) {
    if (r) s += '|';
    for (std::size_t c = 0; c < block[r].size(); ++c) {
      if (c) s += ' ';
      const Value& v = block[r][c];
      // as_integer is reached only for an Integer. Any other kind becomes "?", which no expected
      // block contains, so a wrong kind shows up as a mismatch.
      s += v.is_empty() ? "_" : v.is_integer() ? std::to_string(v.as_integer()) : "?";
    }
  }
  return s;
}

// The write replaces a cell as a whole: the formula put at row 1, column 2 is gone and the value 2
// stands there. The second row of the block is shorter, so the two cells after its 4 stay blank.
TEST(VmCells, WriteValueBlockReplacesCellsAndAcceptsRaggedRows) {
  Vm vm;
  vm.active_sheet_mut().put(1, 2, Cell(I(9), "=A1"));
  ASSERT_TRUE(vm.write_value_block("SHEET1", 1, 1, Block{{I(1), I(2), I(3)}, {I(4)}}));
  const Cell* c = vm.active_sheet().find(1, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->has_formula());
  EXPECT_EQ(c->value.as_integer(), 2);
  EXPECT_EQ(show(vm.get_range("sheet1", {1, 1, 2, 3})), show(Block{{I(1), I(2), I(3)}, {I(4), E, E}}));
  // Unknown sheet: nothing, and no failure.
  EXPECT_TRUE(vm.write_value_block("nope", 1, 1, Block{{I(1)}}));
}

// A block must fit entirely: one cell at the last row and column is accepted, while a second row
// below it, or a third column starting from the last but one, is refused. Row 0 and column 0 are
// refused too.
TEST(VmCells, WriteValueBlockStaysInsideTheSheet) {
  Vm vm;
  constexpr std::uint32_t kLastRow = kMaxSheetRows, kLastCol = kMaxSheetColumns;
  EXPECT_TRUE(vm.write_value_block("sheet1", kLastRow, kLastCol, Block{{I(1)}}));
  EXPECT_FALSE(vm.write_value_block("sheet1", kLastRow, 1, Block{{I(1)}, {I(2)}}));
  EXPECT_FALSE(vm.write_value_block("sheet1", 1, kLastCol - 1, Block{{I(1), I(2), I(3)}}));
  EXPECT_FALSE(vm.write_value_block("sheet1", 0, 1, Block{{I(1)}}));
  EXPECT_FALSE(vm.write_value_block("sheet1", 1, 0, Block{{I(1)}}));
  // From the largest 32-bit position, an end worked out in 32 bits could wrap round to a small
  // number and seem to fit.
  constexpr std::uint32_t kLast32 = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(vm.write_value_block("sheet1", kLast32, kLast32, Block{{I(1)}}));
  EXPECT_EQ(vm.active_sheet().size(), 1u);  // the failed writes wrote nothing
  // The last row is used: there is no row left to append to.
  EXPECT_FALSE(vm.next_append_row("sheet1").has_value());
}

// The next row is one below the last row that holds a non-empty value in some column; a stored
// Empty doesn't count. With values in rows 3 and 10 the answer is 11, and once row 10 is emptied
// it falls back to 4. An empty sheet and an unknown one both give 1.
TEST(VmCells, NextAppendRowFollowsNonEmptyValues) {
  Vm vm;
  EXPECT_EQ(vm.next_append_row("sheet1").value(), 1u);
  EXPECT_EQ(vm.next_append_row("missing").value(), 1u);
  vm.active_sheet_mut().put_value(7, 1, Value());
  EXPECT_EQ(vm.next_append_row("sheet1").value(), 1u);
  vm.active_sheet_mut().put_value(3, 1, I(1));
  vm.active_sheet_mut().put_value(10, 2, I(1));
  EXPECT_EQ(vm.next_append_row("Sheet1").value(), 11u);
  vm.active_sheet_mut().put_value(10, 2, Value());  // the extent shrinks back
  EXPECT_EQ(vm.next_append_row("sheet1").value(), 4u);
}

// The block has the size of the range asked for, with blanks where nothing is stored, even for an
// unknown sheet. Reversed rows give no rows at all, while reversed columns still give each row,
// without cells.
TEST(VmCells, GetRangeShapes) {
  Vm vm;
  EXPECT_EQ(show(vm.get_range("sheet1", {2, 2, 3, 3})), show(Block{{E, E}, {E, E}}));
  EXPECT_EQ(show(vm.get_range("missing", {1, 1, 1, 2})), show(Block{{E, E}}));
  EXPECT_TRUE(vm.get_range("sheet1", {3, 1, 2, 1}).empty());
  EXPECT_EQ(show(vm.get_range("sheet1", {1, 3, 2, 1})), show(Block{{}, {}}));
  // The last row and column are reachable without the loop wrapping.
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  // put_value accepts this position although it lies beyond the limits that write_value_block
  // enforces. A 32-bit counter tested with "up to and including the last" would never pass this
  // end.
  vm.active_sheet_mut().put_value(kLast, kLast, I(5));
  EXPECT_EQ(show(vm.get_range("sheet1", {kLast - 1, kLast, kLast, kLast})), show(Block{{E}, {I(5)}}));
}

// One sheet content and window, with the blocks expected from iter_rows and iter_cols. An unset
// maximum means the window ends where the used cells end.
struct IterCase {
  const char* name;
  std::vector<std::pair<CellPos, std::int64_t>> cells;
  std::uint32_t min_row, min_col;
  std::optional<std::uint32_t> max_row, max_col;
  Block rows, columns;
};

// On an empty sheet an axis without a maximum has no extent, so nothing is expected along it. With
// only max_row at 2, iter_rows still gives two rows of one blank each, while iter_cols gives none;
// max_col alone mirrors this. A minimum past the used cells gives nothing either way.
TEST(VmCells, IterRowsAndColsTable) {
  const std::vector<IterCase> cases = {
      {"empty", {}, 1, 1, {}, {}, {}, {}},
      {"empty, max_row", {}, 1, 1, 2, {}, {{E}, {E}}, {}},
      {"empty, max_col", {}, 1, 1, {}, 2, {}, {{E}, {E}}},
      {"empty, both", {}, 1, 1, 1, 2, {{E, E}}, {{E}, {E}}},
      {"A1 and C2", {{{1, 1}, 1}, {{2, 3}, 2}}, 1, 1, {}, {},
       {{I(1), E, E}, {E, E, I(2)}}, {{I(1), E}, {E, E}, {E, I(2)}}},
      {"min_row past use", {{{3, 1}, 1}}, 5, 1, {}, {}, {}, {}},
      {"min_col past use", {{{1, 3}, 1}}, 1, 4, {}, {}, {}, {}},
      {"window", {{{2, 2}, 1}, {{4, 4}, 2}}, 2, 2, 3, 3, {{I(1), E}, {E, E}}, {{I(1), E}, {E, E}}},
  };
  for (const IterCase& tc : cases) {
    // A new Vm for each case, since cells left from the last one would change the used extent.
    Vm vm;
    for (const auto& [pos, v] : tc.cells) vm.active_sheet_mut().put_value(pos.row, pos.col, I(v));
    EXPECT_EQ(show(vm.iter_rows("sheet1", tc.min_row, tc.max_row, tc.min_col, tc.max_col)), show(tc.rows)) << tc.name;
    EXPECT_EQ(show(vm.iter_cols("sheet1", tc.min_row, tc.max_row, tc.min_col, tc.max_col)), show(tc.columns)) << tc.name;
  }
}

TEST(VmCells, MaterialisedCellsNeverWraps) {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(materialised_cells({1, 1, 2, 3}), 6u);
  // Reversed columns still count one for each row, because get_range returns those rows even
  // without cells: rows 1 to 2 give 2.
  EXPECT_EQ(materialised_cells({1, 3, 2, 1}), 2u);
  EXPECT_EQ(materialised_cells({2, 1, 1, 1}), 0u);
  // Widened before multiplying: (2^32 - 1) squared still fits in 64 unsigned bits but not in 32.
  EXPECT_EQ(materialised_cells({1, 1, kLast, kLast}), std::uint64_t{kLast} * kLast);
  // 1,048,576 rows by 16,384 columns make 2^34 cells, more than may be materialised.
  EXPECT_GT(materialised_cells({1, 1, 1'048'576, 16'384}), kMaxMaterialisedCells);
}

TEST(VmCells, NumberFormatsCoverTheRectangleWithoutCreatingCells) {
  Vm vm;
  vm.set_number_format("sheet1", {1, 1, 2, 2}, "0.00");
  for (std::uint32_t r = 1; r <= 2; ++r)
    for (std::uint32_t c = 1; c <= 2; ++c) EXPECT_EQ(vm.get_cell_number_format(r, c), "0.00");
  EXPECT_FALSE(vm.get_cell_number_format(3, 1).has_value());
  EXPECT_TRUE(vm.active_sheet().empty());
  EXPECT_EQ(vm.active_entry().number_format_overrides.size(), 4u);
  vm.set_number_format("missing", {1, 1, 1, 1}, "0");  // no sheet: nothing
  vm.set_sheet("Other");
  vm.set_number_format("other", {1, 1, 1, 1}, "@");
  EXPECT_EQ(vm.get_cell_number_format(1, 1), "0.00");  // reads the active sheet
}

TEST(VmCells, NumberFormatsSetOverEachOtherAgreeWithAMap) {
  // Rectangles overlapping earlier ones, inside and across the chunks of a
  // wide row: the last code set on a cell is its code, every code is held
  // once, and the overrides follow the formats.
  Vm vm;
  // A plain map filled cell by cell serves as the reference; later sets overwrite earlier ones.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> model;
  const std::vector<std::pair<CellRange, std::string>> sets{
      {{1, 100, 1, 400}, "0.00"}, {{1, 50, 1, 150}, "@"},   {{1, 390, 3, 410}, "0%"},
      {{2, 1, 2, 1}, "0.00"},     {{1, 200, 1, 200}, "@"}, {{3, 1, 1, 1}, "never"}};  // an empty rectangle
  for (const auto& [range, code] : sets) {
    vm.set_number_format("sheet1", range, code);
    // For the last entry the first row, 3, is above the last row, 1, so this loop doesn't run and
    // the model gains nothing.
    for (std::uint32_t r = range.r1; r <= range.r2; ++r)
      for (std::uint32_t c = range.c1; c <= range.c2; ++c) model[{r, c}] = code;
  }
  const SheetEntry& e = vm.active_entry();
  EXPECT_EQ(e.number_formats.size(), model.size());
  EXPECT_EQ(e.number_format_overrides, e.number_formats);
  // Row 4 and the columns after 410 lie outside each rectangle, so cells without a format are
  // compared as well.
  for (std::uint32_t r = 1; r <= 4; ++r)
    for (std::uint32_t c = 1; c <= 420; ++c) {
      const auto it = model.find({r, c});
      EXPECT_EQ(vm.get_cell_number_format(r, c), it == model.end() ? std::nullopt : std::optional(it->second))
          << r << "," << c;
    }
  // "0.00", "@" and "0%": the first two are set twice but held once, and the code of the empty
  // rectangle isn't held.
  EXPECT_EQ(vm.number_format_codes.size(), 3u);
  EXPECT_TRUE(vm.active_sheet().empty());
}

// Row 0, column 0 is no cell of the sheet, yet reading it gives Empty instead of failing.
TEST(VmCells, ActiveCellValueCopiesOrGivesEmpty) {
  Vm vm;
  EXPECT_TRUE(vm.active_cell_value(0, 0).is_empty());
  vm.active_sheet_mut().put_value(2, 3, Value::str("x"));
  EXPECT_EQ(vm.active_cell_value(2, 3).as_str(), "x");
}

}  // namespace
}  // namespace quarvid
