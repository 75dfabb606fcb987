#include <gtest/gtest.h>

#include "vm/cell_key.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

TEST(RangeMove, DestinationRecordsAreReplacedWhole) {
  Vm vm;
  SheetEntry& e = *vm.entry("sheet1");
  e.merges = {CellRange{1, 1, 2, 2}, CellRange{1, 4, 2, 5}, CellRange{10, 1, 11, 1}};
  e.cell_style_ids[pack_cell_key(1, 1)] = 3;
  e.cell_style_ids[pack_cell_key(1, 4)] = 4;  // in the destination, nothing lands on it
  e.cell_style_ids[pack_cell_key(2, 6)] = 5;  // outside both
  e.style_copies[pack_cell_key(2, 1)] = CellPos{1, 1};  // target and source move
  e.style_copies[pack_cell_key(2, 5)] = CellPos{9, 9};  // target in the destination: gone
  ASSERT_TRUE(move_range(vm, "sheet1", CellRange{1, 1, 2, 2}, 1, 4));
  // D1:E2 lay wholly inside the destination and went with its contents.
  EXPECT_EQ(e.merges, (std::vector<CellRange>{CellRange{10, 1, 11, 1}, CellRange{1, 4, 2, 5}}));
  EXPECT_EQ(e.cell_style_ids, (CellIds{{pack_cell_key(1, 4), 3}, {pack_cell_key(2, 6), 5}}));
  EXPECT_EQ(e.style_copies, (CellMap<CellPos>{{pack_cell_key(2, 4), CellPos{1, 4}}}));

  EXPECT_EQ(move_range(vm, "nope", CellRange{1, 1, 1, 1}, 2, 1).error().message, "unknown sheet: nope");
  EXPECT_TRUE(move_range(vm, "nope", CellRange{1, 1, 1, 1}, 1, 1));  // zero offsets look at nothing
}

TEST(RangeSort, KeyColumnOutsideTheRange) {
  Vm vm;
  Sheet& s = vm.entry("sheet1")->cells;
  s.put(1, 2, Cell(Value::integer(2)));
  s.put(2, 2, Cell(Value::integer(1)));
  s.put(1, 3, Cell(Value::integer(1)));
  s.put(2, 3, Cell(Value::integer(2)));
  // Right of the range: every key is Empty, nothing moves.
  ASSERT_TRUE(sort_range(vm, "sheet1", CellRange{1, 2, 2, 3}, 9, false, false));
  EXPECT_EQ(s.value_at(1, 2), Value::integer(2));
  // Left of the range: the first column is the key.
  ASSERT_TRUE(sort_range(vm, "sheet1", CellRange{1, 2, 2, 3}, 1, false, false));
  EXPECT_EQ(s.value_at(1, 2), Value::integer(1));
  EXPECT_EQ(s.value_at(1, 3), Value::integer(2));
  EXPECT_TRUE(sort_range(vm, "nope", CellRange{1, 2, 2, 3}, 2, false, false));
}

}  // namespace
}  // namespace quarvid
