#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formula/functions/registry.h"
#include "formula/range_cache.h"
#include "formula/recalc.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

class Recalc : public ::testing::Test {
 protected:
  Vm vm;
  Sheet& sheet() { return vm.active_entry().cells; }
  void formula(std::uint32_t row, std::uint32_t col, const std::string& text) {
    // Stored as a loaded workbook would hold it: text and an old value.
    sheet().put(row, col, Cell(Value::integer(-1), text));
  }
  void value(std::uint32_t row, std::uint32_t col, Value v) { sheet().put_value(row, col, std::move(v)); }
  const Value& at(std::uint32_t row, std::uint32_t col) { return sheet().value_ref(row, col); }
  std::int64_t int_at(std::uint32_t row, std::uint32_t col) {
    const Value& v = at(row, col);
    EXPECT_TRUE(v.is_integer()) << v.debug_fmt();
    return v.is_integer() ? v.as_integer() : -999;
  }
};

TEST_F(Recalc, ChainsAreOrderedWhateverTheStorageOrder) {
  formula(1, 1, "=B1+1");
  formula(1, 2, "=C1*2");
  value(1, 3, Value::integer(5));
  vm.vba.occupancy_dirty = false;
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 2), 10);
  EXPECT_EQ(int_at(1, 1), 11);
  EXPECT_TRUE(vm.vba.occupancy_dirty);
  EXPECT_EQ(sheet().find(1, 1)->formula(), "=B1+1");

  // A long chain stored bottom-up.
  Vm chain;
  Sheet& s = chain.active_entry().cells;
  for (std::uint32_t r = 2000; r >= 2; --r) s.put(r, 1, Cell(Value(), "=A" + std::to_string(r - 1) + "+1"));
  s.put_value(1, 1, Value::integer(0));
  ASSERT_TRUE(recalculate(chain, worksheet_functions()));
  EXPECT_EQ(s.value_ref(2000, 1).as_integer(), 1999);
}

TEST_F(Recalc, RangesDiamondsAndReversedCorners) {
  // A diamond: D1 reads B1 and C1, both read A1.
  formula(1, 4, "=B1+C1");
  formula(1, 2, "=A1*2");
  formula(1, 3, "=A1*3");
  formula(1, 1, "=1");
  // A reversed range is a dependency like an ordered one.
  formula(5, 1, "=SUM(B7:B6)");
  formula(6, 2, "=5");
  formula(7, 2, "=B6+1");
  // A running total over a column of formulas.
  for (std::uint32_t r = 10; r <= 400; ++r) {
    formula(r, 1, "=" + std::to_string(r));
    formula(r, 2, "=SUM(A$10:A" + std::to_string(r) + ")");
  }
  formula(9, 3, "=SUM(B10:B400)");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 4), 5);
  EXPECT_EQ(int_at(5, 1), 11);
  EXPECT_EQ(int_at(400, 2), (10 + 400) * 391 / 2);
  std::int64_t total = 0;
  for (std::int64_t r = 10; r <= 400; ++r) total += (10 + r) * (r - 9) / 2;
  EXPECT_EQ(int_at(9, 3), total);
}

TEST_F(Recalc, SelfReferencesAndCycles) {
  formula(1, 1, "=A1+1");
  sheet().put(1, 1, Cell(Value::integer(4), "=A1+1"));
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 1), 5);
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 1), 6);

  // A range holding its own cell reads its previous value, with no cycle.
  Vm other;
  Sheet& s = other.active_entry().cells;
  s.put(1, 1, Cell(Value::integer(1), "=SUM(A1:A3)"));
  s.put_value(2, 1, Value::integer(10));
  s.put(3, 1, Cell(Value(), "=A2*2"));
  ASSERT_TRUE(recalculate(other, worksheet_functions()));
  EXPECT_EQ(s.value_ref(1, 1).as_integer(), 31);

  // A two-cell cycle: both evaluated, the second sees the first's new value.
  Vm cyc;
  Sheet& c = cyc.active_entry().cells;
  c.put(1, 1, Cell(Value::integer(7), "=B1"));
  c.put(1, 2, Cell(Value::integer(3), "=A1"));
  c.put(1, 3, Cell(Value(), "=A1+B1"));  // behind the cycle
  ASSERT_TRUE(recalculate(cyc, worksheet_functions()));
  EXPECT_EQ(c.value_ref(1, 1).as_integer(), 3);
  EXPECT_EQ(c.value_ref(1, 2).as_integer(), 3);
  EXPECT_EQ(c.value_ref(1, 3).as_integer(), 6);
}

TEST_F(Recalc, SkippedFormulasAndFailures) {
  value(1, 1, Value::integer(2));
  formula(1, 2, "=Sheet2!A1+1");
  formula(1, 3, "=1+");
  formula(1, 4, "=A1*10");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 2), -1);
  EXPECT_EQ(int_at(1, 3), -1);
  EXPECT_EQ(int_at(1, 4), 20);

  Vm failing;
  Sheet& s = failing.active_entry().cells;
  s.put(1, 1, Cell(Value(), "=1/0"));
  s.put(2, 1, Cell(Value::integer(-1), "=-A1"));
  s.put(3, 1, Cell(Value::integer(-1), "=A2+1"));
  failing.vba.occupancy_dirty = false;
  // Errors are values: every formula gets one, in dependency order, and the
  // error passes down the chain; a wrong argument count shows #VALUE!.
  s.put(4, 1, Cell(Value::integer(-1), "=ABS()"));
  s.put(5, 1, Cell(Value::integer(-1), "=A4"));
  ASSERT_TRUE(recalculate(failing, worksheet_functions()));
  for (std::uint32_t row = 1; row <= 3; ++row) {
    ASSERT_TRUE(s.value_ref(row, 1).is_error()) << row;
    EXPECT_EQ(s.value_ref(row, 1).as_error(), ErrorKind::DivZero) << row;
  }
  EXPECT_EQ(s.value_ref(4, 1).as_error(), ErrorKind::Value);
  EXPECT_EQ(s.value_ref(5, 1).as_error(), ErrorKind::Value);
  EXPECT_TRUE(failing.vba.occupancy_dirty);

  // Only a formula that reads more cells than a formula may stops it.
  s.put(6, 1, Cell(Value::integer(-1), "=MEDIAN(B1:K200000)"));
  auto status = recalculate(failing, worksheet_functions());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, ErrorCode::Memory);

  Vm empty;
  empty.active_entry().cells.put_value(1, 1, Value::integer(1));
  empty.vba.occupancy_dirty = false;
  ASSERT_TRUE(recalculate(empty, worksheet_functions()));
  EXPECT_FALSE(empty.vba.occupancy_dirty);
}

TEST_F(Recalc, RandomAcyclicSheetsReachTheirFixpointInOneRun) {
  // Each formula reads random rectangles strictly below its own row, so the
  // sheet is acyclic and its stored (row, col) order is the wrong one: one
  // run in a correct order leaves nothing for a second run to change.
  std::mt19937 rng(7);
  const std::uint32_t rows = 300, columns = 8;
  for (std::uint32_t r = 1; r <= rows; ++r) {
    for (std::uint32_t c = 1; c <= columns; ++c) {
      if (r == rows || rng() % 5 == 0) {
        value(r, c, Value::integer(static_cast<std::int64_t>(rng() % 10)));
        continue;
      }
      std::string text = "=1";
      for (int k = 0, refs = 1 + static_cast<int>(rng() % 3); k < refs; ++k) {
        const std::uint32_t r1 = r + 1 + rng() % (rows - r), r2 = r + 1 + rng() % (rows - r);
        const std::uint32_t c1 = 1 + rng() % columns, c2 = 1 + rng() % columns;
        // Corners in any order, single cells and ranges alike.
        text += "+SUM(" + a1_cell_text(r1, c1) + ":" + a1_cell_text(r2, c2) + ")/7";
      }
      formula(r, c, text);
    }
  }
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  std::vector<Value> first;
  for (std::uint32_t r = 1; r <= rows; ++r)
    for (std::uint32_t c = 1; c <= columns; ++c) first.push_back(at(r, c));
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  std::size_t i = 0;
  for (std::uint32_t r = 1; r <= rows; ++r)
    for (std::uint32_t c = 1; c <= columns; ++c, ++i) EXPECT_EQ(at(r, c), first[i]) << a1_cell_text(r, c);
}

// Formulas behind a cycle read values the cycle is still changing. Ranges read
// again and again get an index during a recalculation; a value stored into a
// range drops its index, so a later read sees the new value.
TEST_F(Recalc, StoredValuesReachRangesReadAgainAndAgain) {
  for (std::uint32_t r = 1; r <= 9; ++r) value(r, 4, Value::integer(5));
  sheet().put(10, 4, Cell(Value::integer(7), "=E10"));  // D10, on a cycle with E10
  sheet().put(10, 5, Cell(Value::integer(5), "=D10+1"));
  for (std::uint32_t r : {1u, 2u, 3u, 4u, 5u, 20u, 21u, 22u, 23u, 24u}) formula(r, 2, "=COUNTIF(D1:D10,5)");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  // Cycles and what waits on them go in position order: B1..B5, D10, E10,
  // B20..B24. D10 turns from 7 into a match, 5.
  EXPECT_EQ(int_at(10, 4), 5);
  for (std::uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(int_at(r, 2), 9) << r;
  for (std::uint32_t r = 20; r <= 24; ++r) EXPECT_EQ(int_at(r, 2), 10) << r;
}

// Formulas stored one after another with one cache (a batch): a formula
// stored into an indexed range is seen by the next ones.
TEST_F(Recalc, FormulasStoredWithOneCacheSeeEachOther) {
  for (std::uint32_t r = 1; r <= 4; ++r) value(r, 1, Value::integer(1));
  RangeCache ranges(sheet(), 0);
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 2, "=COUNTIF(A1:A6,1)", &ranges));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 5, 1, "=1", &ranges));   // a new match
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 2, 2, "=COUNTIF(A1:A6,1)", &ranges));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=2", &ranges));   // one match fewer
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 3, 2, "=COUNTIF(A1:A6,1)", &ranges));
  EXPECT_EQ(int_at(1, 2), 4);
  EXPECT_EQ(int_at(2, 2), 5);
  EXPECT_EQ(int_at(3, 2), 4);
}

TEST_F(Recalc, HugeRangesDoNotExpand) {
  formula(1, 1, "=SUM(B1:XFD1048576)");
  formula(5, 2, "=7");
  formula(1000000, 16000, "=B5*2");
  formula(2, 1, "=MAX(A1:XFD1048576)");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 1), 21);
  EXPECT_EQ(int_at(2, 1), 21);
}

TEST_F(Recalc, SetCellFormulaStoresTextAndValue) {
  value(1, 1, Value::integer(3));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 2, " =A1*2"));
  EXPECT_EQ(int_at(1, 2), 6);
  EXPECT_EQ(sheet().find(1, 2)->formula(), " =A1*2");
  value(1, 1, Value::integer(4));
  EXPECT_EQ(int_at(1, 2), 6);
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 3, "=1/0"));
  EXPECT_TRUE(at(1, 3).is_error());

  auto bad = set_cell_formula(vm, worksheet_functions(), 1, 2, "=1+");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Unexpected end of formula");
  EXPECT_EQ(sheet().find(1, 2)->formula(), " =A1*2");
  auto cross = set_cell_formula(vm, worksheet_functions(), 1, 2, "=Sheet1!A1");
  ASSERT_FALSE(cross);
  EXPECT_EQ(cross.error().message, "cross-sheet formula evaluation is not supported yet");
  // A result that is an error value is stored; a wrong argument count is
  // refused and leaves the cell alone.
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 9, 9, "=\"a\"+1"));
  EXPECT_EQ(at(9, 9).as_error(), ErrorKind::Value);
  auto arity = set_cell_formula(vm, worksheet_functions(), 9, 10, "=ABS(1,2)");
  ASSERT_FALSE(arity);
  EXPECT_EQ(arity.error().message, "ABS requires 1 argument");
  EXPECT_EQ(sheet().find(9, 10), nullptr);
}

}  // namespace
}  // namespace quarvid
