// A batch of formulas that does not finish, stopped by the host or refused,
// leaves the workbook as it was: the cells, the array formulas it covered,
// the mark that cells changed and the formulas recalculation keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "formula/recalc_cache.h"
#include "interrupt_hosts.h"
#include "stored_cells.h"
#include "types/interrupt_watch.h"
#include "vm/structure/formula_batch.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

using testing_cells::stored_cells;
using testing_cells::StoredCells;

// Numbers and texts down two long columns, formulas reading them, an array
// formula of one cell; recalculated, so that its formulas are kept, and
// with the index of occupied cells a macro reads up to date. (Built in
// place: a sheet moved is a new sheet, which the kept formulas do not match.)
void long_columns(Vm& vm) {
  Sheet& sheet = vm.active_entry().cells;
  for (std::uint32_t r = 1; r <= 9000; ++r) {
    sheet.put_value(r, 1, Value::integer(r * 7919 % 9001));
    sheet.put_value(r, 2, Value::str("t" + std::to_string(r % 300) + "x"));
  }
  sheet.put(1, 4, Cell(Value::integer(0), "=SUM(A1:A9000)"));
  sheet.put(2, 4, Cell(Value::integer(0), "=COUNTIF(B1:B9000,\"t1*\")"));
  sheet.put(3, 4, Cell(Value::integer(0), "=SUM(A1:A3*2)"));
  vm.active_entry().array_formulas.assign({ArrayFormula{CellRange{3, 4, 3, 4}}});
  EXPECT_TRUE(recalculate(vm, worksheet_functions()));
  vm.vba.occupancy_dirty = false;
}

// Cheap formulas at the cadence of the batch's own points, criteria over
// the long columns (each range read by several formulas: scanned, then
// indexed), and formulas over the kept ones, the array formula included.
std::vector<FormulaAt> long_batch() {
  std::vector<FormulaAt> batch;
  for (std::uint32_t r = 1; r <= 100; ++r) batch.push_back({r, 5, "=A" + std::to_string(r) + "*2"});
  for (std::uint32_t r = 1; r <= 30; ++r) {
    const std::string k = std::to_string(r * 97);
    batch.push_back({r, 6, "=COUNTIF(A1:A9000,\">\"&" + k + ")"});
    batch.push_back({r, 7, "=SUMIF(B1:B9000,\"t" + std::to_string(r) + "*\",A1:A9000)"});
    batch.push_back({r, 8, "=COUNTIF(A" + std::to_string(r) + ":A9000,\"<\"&A" + std::to_string(r) + ")"});
  }
  batch.push_back({1, 4, "=MAX(A1:A9000)"});
  batch.push_back({3, 4, "=SUM(A1:A3)"});
  return batch;
}

::testing::AssertionResult as_it_was(Vm& vm, const StoredCells& cells, const ArrayFormulas& arrays,
                                     const SheetFormulas* kept) {
  const Sheet& sheet = vm.active_entry().cells;
  if (stored_cells(sheet) != cells) return ::testing::AssertionFailure() << "cells differ";
  if (!(vm.active_entry().array_formulas == arrays)) return ::testing::AssertionFailure() << "array formulas differ";
  if (vm.vba.occupancy_dirty) return ::testing::AssertionFailure() << "cells marked changed";
  if (vm.recalc_cache.get<SheetFormulas>() != kept || kept->stamp() != sheet.formula_stamp())
    return ::testing::AssertionFailure() << "the kept formulas no longer hold";
  return ::testing::AssertionSuccess();
}

// Stops `batch` at each of its interrupt points in turn, while it parses,
// between its formulas or inside one, on the same workbook (as a user who
// pressed Ctrl-C would use it again), checking each time that it stored
// none of them; then lets it finish. Gives the number of stops.
int stops_until_done(Vm& vm, const std::vector<FormulaAt>& batch) {
  const StoredCells cells = stored_cells(vm.active_entry().cells);
  const ArrayFormulas arrays = vm.active_entry().array_formulas;
  const SheetFormulas* kept = vm.recalc_cache.get<SheetFormulas>();
  EXPECT_NE(kept, nullptr);
  for (int stop_at = 1;; ++stop_at) {
    testing_interrupts::StopAtAsk host{0, stop_at};
    std::size_t refused = 12345;
    Status done;
    {
      InterruptWatch watch({&testing_interrupts::StopAtAsk::ask, &host}, 0);
      done = set_cell_formula_batch(vm, worksheet_functions(), batch, &refused);
    }
    if (done) {
      EXPECT_LT(host.asked, stop_at);  // past the last point
      return stop_at - 1;
    }
    EXPECT_EQ(done.error().code, ErrorCode::Interrupted) << stop_at;
    EXPECT_EQ(refused, 12345u) << stop_at;
    const auto same = as_it_was(vm, cells, arrays, kept);
    EXPECT_TRUE(same) << "stop " << stop_at;
    if (!same) return -1;
  }
}

// Wherever it is stopped, a batch stores none of its formulas; left to
// finish under the watch, it stores what it stores without one.
TEST(FormulaBatchStops, AStopAtAnyPointStoresNoneOfTheFormulas) {
  const std::vector<FormulaAt> batch = long_batch();
  Vm unwatched;
  long_columns(unwatched);
  ASSERT_TRUE(set_cell_formula_batch(unwatched, worksheet_functions(), batch));
  Vm vm;
  long_columns(vm);
  // The points inside the criteria, scans of the long columns and the
  // indexes built over them, besides the 13 between formulas.
  EXPECT_GT(stops_until_done(vm, batch), 150);
  EXPECT_EQ(stored_cells(vm.active_entry().cells), stored_cells(unwatched.active_entry().cells));

  // Formulas that each do little stop at the cadence of a recalculation.
  std::vector<FormulaAt> cheap;
  for (std::uint32_t r = 1; r <= 200; ++r) cheap.push_back({r, 9, "=A" + std::to_string(r) + "+1"});
  Vm fresh;
  long_columns(fresh);
  EXPECT_EQ(stops_until_done(fresh, cheap), (200 + kFormulasPerInterruptPoint - 1) / kFormulasPerInterruptPoint);
}

// Parsing thousands of texts has points of its own: a stop there stores
// nothing either, before the first formula is evaluated.
TEST(FormulaBatchStops, AStopWhileParsingStoresNothing) {
  Vm vm;
  long_columns(vm);
  const StoredCells cells = stored_cells(vm.active_entry().cells);
  const ArrayFormulas arrays = vm.active_entry().array_formulas;
  std::vector<FormulaAt> batch;
  for (std::uint32_t r = 1; r <= 2 * kInterruptLoopTurns; ++r) batch.push_back({r, 5, "=A1+" + std::to_string(r)});
  testing_interrupts::StopAtAsk host{0, 1};
  InterruptWatch watch({&testing_interrupts::StopAtAsk::ask, &host}, 0);
  const Status done = set_cell_formula_batch(vm, worksheet_functions(), batch);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::Interrupted);
  EXPECT_TRUE(as_it_was(vm, cells, arrays, vm.recalc_cache.get<SheetFormulas>()));
}

// A refusal that only evaluation meets, after the other formulas were
// stored, puts back the same.
TEST(FormulaBatchStops, ARefusedBatchPutsBackTheSame) {
  Vm vm;
  long_columns(vm);
  const StoredCells cells = stored_cells(vm.active_entry().cells);
  const ArrayFormulas arrays = vm.active_entry().array_formulas;
  const SheetFormulas* kept = vm.recalc_cache.get<SheetFormulas>();
  std::vector<FormulaAt> batch = long_batch();
  batch.push_back({200, 5, "=ABS(1,2)"});
  std::size_t refused = 0;
  const Status done = set_cell_formula_batch(vm, worksheet_functions(), batch, &refused);
  ASSERT_FALSE(done);
  EXPECT_EQ(refused, batch.size() - 1);
  EXPECT_TRUE(as_it_was(vm, cells, arrays, kept));
}

}  // namespace
}  // namespace quarvid
