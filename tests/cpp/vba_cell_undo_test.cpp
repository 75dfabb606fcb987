// A range statement's record of what it changed: undoing it leaves the
// sheet exactly as it was, whatever the writes did and wherever they failed.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "alloc_failure.h"
#include "types/interrupt_watch.h"
#include "vm/vba/cell_undo.h"

namespace quarvid::vba {
namespace {

using Dump = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string, std::string>>;

// Every stored cell, Empty ones included, with its value's kind and text and its formula.
Dump dump(const Sheet& sheet) {
  Dump out;
  sheet.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    out.emplace_back(row, col, cell.value.debug_fmt(), cell.has_formula() ? std::string(cell.formula()) : "-");
  });
  return out;
}

Sheet sample() {
  Sheet sheet;
  sheet.put_value(1, 1, Value::integer(1));
  sheet.put_value(1, 3, Value::str("a text long enough to live on the heap"));
  sheet.put(2, 2, Cell(Value::integer(4), "=2*2"));
  sheet.put_value(3, 1, Value());  // a stored cell holding Empty
  sheet.put_value(9, 9, Value::boolean(true));
  return sheet;
}

TEST(CellUndo, PutsBackWritesErasesAndPositionsMetTwice) {
  Sheet sheet = sample();
  const Dump before = dump(sheet);
  CellUndo undo(sheet);
  for (std::uint32_t r = 1; r <= 3; ++r)
    for (std::uint32_t c = 1; c <= 4; ++c) {
      undo.keep(r, c);
      sheet.put(r, c, Cell(Value::integer(r * 10 + c), "=1"));
    }
  // The same positions again (areas of a paste may overlap), then erased.
  for (const auto& [r, c] : {std::pair{2u, 2u}, {1u, 3u}, {2u, 2u}}) {
    undo.keep(r, c);
    sheet.put_value(r, c, Value::str("again"));
  }
  for (std::uint32_t c = 1; c <= 4; ++c) {
    undo.keep(3, c);
    sheet.erase(3, c);
  }
  undo.keep(9, 9);
  sheet.erase(9, 9);
  ASSERT_NE(dump(sheet), before);
  undo.undo();
  EXPECT_EQ(dump(sheet), before);
  EXPECT_EQ(sheet.used_extent().last_row, 9u);
  // Forgotten once undone: a second undo changes nothing.
  sheet.put_value(5, 5, Value::integer(5));
  undo.undo();
  EXPECT_EQ(sheet.size(), before.size() + 1);
}

Status write_block(Sheet& sheet, CellUndo& undo, std::uint64_t fail_at, ErrorCode code) {
  std::uint64_t n = 0;
  for (std::uint32_t r = 1; r <= 20; ++r)
    for (std::uint32_t c = 1; c <= 20; ++c) {
      if (n++ == fail_at) return fail(code, "stopped");
      undo.keep(r, c);
      sheet.put_value(r, c, Value::integer(7));
    }
  return {};
}

TEST(CellUndo, OnlyAStopIsUndone) {
  for (const std::uint64_t at : {0u, 1u, 57u, 399u}) {
    Sheet sheet = sample();
    const Dump before = dump(sheet);
    Status status = undone_if_stopped(
        sheet, [&](CellUndo& undo) { return write_block(sheet, undo, at, ErrorCode::Interrupted); });
    ASSERT_FALSE(status);
    EXPECT_EQ(dump(sheet), before) << at;
  }
  // Any other failure keeps what was written before it.
  Sheet sheet = sample();
  Status status =
      undone_if_stopped(sheet, [&](CellUndo& undo) { return write_block(sheet, undo, 57, ErrorCode::Runtime); });
  ASSERT_FALSE(status);
  EXPECT_EQ(sheet.value_at(3, 17).debug_fmt(), Value::integer(7).debug_fmt());
  EXPECT_TRUE(sheet.value_at(3, 18).is_empty());
  // A write that runs to its end is kept whole.
  Sheet done = sample();
  ASSERT_TRUE(undone_if_stopped(done, [&](CellUndo& undo) { return write_block(done, undo, 1000, ErrorCode::Runtime); }));
  EXPECT_EQ(done.value_at(20, 20).debug_fmt(), Value::integer(7).debug_fmt());
}

TEST(CellUndo, AWriteThatRunsOutOfMemoryIsUndone) {
  // Every allocation of the write and of the record fails once in turn:
  // the sheet is as it was each time.
  const Sheet base = sample();
  const Dump before = dump(base);
  const std::uint64_t runs = testing_alloc::sweep_allocation_failures([&](std::uint64_t n, bool& fired) {
    Sheet sheet = base;
    try {
      testing_alloc::FailNthAllocation fail(n);
      (void)undone_if_stopped(sheet, [&](CellUndo& undo) { return write_block(sheet, undo, 1000, ErrorCode::Runtime); });
      fired = fail.fired();
    } catch (const std::bad_alloc&) {
      fired = true;
      EXPECT_EQ(dump(sheet), before) << "allocation " << n;
    }
  });
  EXPECT_GT(runs, 10u);
}

// A statement that covers array formulas whole lets them go as it writes;
// stopped, it puts them back with the cells, and it lets go of none when it
// covers part of one.
TEST(CellUndo, ArrayFormulasComeBackWithTheirCells) {
  Sheet sheet = sample();
  ArrayFormulas arrays;
  arrays.assign({ArrayFormula{CellRange{1, 1, 2, 1}}, ArrayFormula{CellRange{5, 5, 5, 5}}});
  const ArrayFormulas before = arrays;
  CellUndo undo(sheet);
  const Status part = undo.release_array_formulas(arrays, CellRange{2, 1, 3, 1});
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().code, ErrorCode::Value);
  EXPECT_EQ(arrays, before);
  ASSERT_TRUE(undo.release_array_formulas(arrays, CellRange{1, 1, 4, 4}));
  ASSERT_TRUE(undo.release_array_formulas(arrays, CellRange{5, 5, 5, 5}));
  EXPECT_TRUE(arrays.empty());
  undo.keep(1, 1);
  sheet.put_value(1, 1, Value::integer(7));
  undo.undo();
  EXPECT_EQ(arrays, before);
  EXPECT_EQ(sheet.find(1, 1)->value.debug_fmt(), Value::integer(1).debug_fmt());
}

}  // namespace
}  // namespace quarvid::vba
