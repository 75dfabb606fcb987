#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formula/functions/registry.h"
#include "formula/range_index/range_cache.h"
#include "formula/recalc.h"
#include "formula/recalc_cache.h"
#include "formula/written_references.h"
#include "interrupt_hosts.h"
#include "types/interrupt_watch.h"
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

  // A range holding its own cell reads its previous value.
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

// A formula that reads its own cell lies on a circular reference, whether
// its text names the cell or a reference built at run time reaches it, and
// is counted once however many ways it reads it. It reads its own previous
// value all the same, so each run adds to what the last one left. Loops
// through written references are found from the text, whatever branch the
// values take. A formula that only looks at where its own cell lies reads
// nothing of it.
TEST(RecalcOwnCell, AFormulaReadingItsOwnCellIsOnACircularReference) {
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Entry {
    std::uint32_t row, col;
    std::string text;  // a formula, or an integer
  };
  struct Case {
    std::vector<Entry> cells;
    Cells circular;
    std::uint32_t row, col;  // the cell watched over two runs
    std::int64_t first, second;
  };
  std::vector<Entry> one_to_nine;  // A1:A9 = 1...9
  for (std::uint32_t r = 1; r <= 9; ++r) one_to_nine.push_back({r, 1, std::to_string(r)});
  const auto with = [](std::vector<Entry> cells, std::vector<Entry> more) {
    cells.insert(cells.end(), more.begin(), more.end());
    return cells;
  };
  const Case cases[] = {
      {with(one_to_nine, {{10, 1, "=SUM(A1:A10)"}}), {{10, 1}}, 10, 1, 45, 90},
      {{{1, 1, "5"}, {1, 2, "=A1+B1"}}, {{1, 2}}, 1, 2, 5, 10},
      {{{1, 1, "=A1+1"}}, {{1, 1}}, 1, 1, 1, 2},
      // The INDEX lands on C2 but only its row is read; "+C2" reads C2.
      {{{1, 1, "1"}, {2, 3, "=ROW(INDEX(C1:C9,A1+1))+C2"}}, {{2, 3}}, 2, 3, 2, 4},
      {with(one_to_nine, {{10, 1, "=SUM(OFFSET(A1,0,0,10,1))"}}), {{10, 1}}, 10, 1, 45, 90},
      {with(one_to_nine, {{10, 1, "=SUM(INDIRECT(\"A1:A10\"))"}}), {{10, 1}}, 10, 1, 45, 90},
      {{{10, 1, "=SUM(INDIRECT(\"A10\"))+1"}}, {{10, 1}}, 10, 1, 1, 2},
      {with(one_to_nine, {{10, 1, "=SUM(OFFSET(A1,0,0,A2+8,1))"}}), {{10, 1}}, 10, 1, 45, 90},
      // SUMIF reads its sum range and its criteria range.
      {{{1, 1, "1"}, {2, 1, "1"}, {1, 2, "2"}, {2, 2, "3"}, {3, 1, "1"}, {3, 2, "=SUMIF(A1:A3,1,B1:B3)"}},
       {{3, 2}}, 3, 2, 5, 10},
      {{{1, 1, "1"}, {2, 1, "2"}, {3, 1, "=SUMIF(A1:A3,\">0\")"}}, {{3, 1}}, 3, 1, 3, 6},
      // The sum range in the criteria range's shape: B1:B3.
      {{{1, 1, "1"}, {2, 1, "1"}, {3, 1, "1"}, {1, 2, "2"}, {3, 2, "=SUMIF(A1:A3,1,B1)"}}, {{3, 2}}, 3, 2, 2, 4},
      // Read through a LET name, INDEX's value, a lookup's table.
      {{{1, 1, "=LET(x,A1,x+1)"}}, {{1, 1}}, 1, 1, 1, 2},
      {{{1, 1, "2"}, {3, 1, "=INDEX(A1:A3,3)+A1"}}, {{3, 1}}, 3, 1, 2, 4},
      {{{1, 1, "7"}, {2, 1, "=VLOOKUP(7,A1:B2,2,FALSE)+1"}, {1, 2, "=B2"}, {2, 2, "=B1"}},
       {{1, 2}, {2, 1}, {2, 2}}, 2, 1, 1, 1},
      // The branch not taken counts as read, as for any written reference.
      {{{1, 1, "=IF(FALSE,A1,0)+1"}}, {{1, 1}}, 1, 1, 1, 1},
      // Its own cell and a loop with another: counted once.
      {{{1, 1, "=A1+B1+1"}, {1, 2, "=A1"}}, {{1, 1}, {1, 2}}, 1, 2, 1, 3},
      // On a sheet whose run watches its reads, a cell the order counts and
      // the run reaches again is counted once.
      {{{1, 1, "2"}, {3, 1, "=INDEX(A1:A3,3)+A1"}, {1, 3, "=INDIRECT(\"A3\")"}}, {{3, 1}}, 3, 1, 2, 4},
      {{{1, 1, "=INDIRECT(\"A1\")+A1+1"}}, {{1, 1}}, 1, 1, 1, 3},
      // Where only the position of its own cell is read, no loop.
      {{{1, 1, "=ROW(A1)+COLUMN(A1)"}}, {}, 1, 1, 2, 2},
      {{{1, 1, "=CELL(\"row\",A1)+CELL(\"col\",A1:B2)"}}, {}, 1, 1, 2, 2},
      {{{1, 1, "=ROW(INDEX(A1:A3,1))+ROW(INDIRECT(\"A1\"))"}}, {}, 1, 1, 2, 2},
      {{{2, 1, "5"}, {1, 1, "=OFFSET(A1,1,0)+ROW(OFFSET(A1,0,0,A2,1))"}}, {}, 1, 1, 6, 6},
      {{{1, 1, "=LET(x,A1,ROW(x))+LEN(FORMULATEXT(A1))"}}, {}, 1, 1, 39, 39},
  };
  for (const Case& c : cases) {
    Vm vm;
    Sheet& sheet = vm.active_entry().cells;
    for (const Entry& e : c.cells) {
      if (e.text.starts_with('=')) sheet.put(e.row, e.col, Cell(Value::integer(0), e.text));
      else sheet.put_value(e.row, e.col, Value::integer(std::stoll(e.text)));
    }
    const std::string what(sheet.find(c.row, c.col)->formula());
    for (const std::int64_t want : {c.first, c.second}) {
      auto report = recalculate(vm, worksheet_functions());
      ASSERT_TRUE(report) << what;
      EXPECT_EQ(report->circular.count, c.circular.size()) << what << ": " << report->message();
      EXPECT_EQ(report->circular.first, c.circular) << what;
      EXPECT_EQ(report->everything_computed(), c.circular.empty()) << what << ": " << report->message();
      EXPECT_EQ(sheet.value_ref(c.row, c.col), Value::integer(want)) << what;
    }
  }
  // Storing one formula computes it once and reports nothing.
  Vm vm;
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=A1+1"));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 1, 1, "=A1+1"));
  EXPECT_EQ(vm.active_entry().cells.value_ref(1, 1), Value::integer(2));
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
  // error passes down the chain; an entered formula reaching a wrong
  // argument count shows #VALUE!, a loaded one keeps its value.
  Cell entered(Value::integer(-1), "=ABS()");
  entered.mark_formula_entered();
  s.put(4, 1, std::move(entered));
  s.put(5, 1, Cell(Value::integer(-1), "=A4"));
  s.put(4, 2, Cell(Value::integer(-2), "=ABS()"));
  s.put(5, 2, Cell(Value::integer(-1), "=B4*3"));
  ASSERT_TRUE(recalculate(failing, worksheet_functions()));
  for (std::uint32_t row = 1; row <= 3; ++row) {
    ASSERT_TRUE(s.value_ref(row, 1).is_error()) << row;
    EXPECT_EQ(s.value_ref(row, 1).as_error(), ErrorKind::DivZero) << row;
  }
  EXPECT_EQ(s.value_ref(4, 1).as_error(), ErrorKind::Value);
  EXPECT_EQ(s.value_ref(5, 1).as_error(), ErrorKind::Value);
  EXPECT_EQ(s.value_ref(4, 2), Value::integer(-2));
  EXPECT_EQ(s.value_ref(5, 2), Value::integer(-6));
  EXPECT_TRUE(failing.vba.occupancy_dirty);

  // A formula that reads more cells than a formula may is no exception: it
  // shows #VALUE!, is counted apart, and the formulas after it still run.
  s.put(6, 1, Cell(Value::integer(-1), "=MEDIAN(B1:K200000)"));
  s.put(7, 1, Cell(Value::integer(-1), "=A6"));
  s.put(8, 1, Cell(Value::integer(-1), "=SEQUENCE(2000,1000)"));
  s.put(9, 1, Cell(Value::integer(-1), "=B1+1"));
  auto report = recalculate(failing, worksheet_functions());
  ASSERT_TRUE(report);
  for (std::uint32_t row : {6u, 7u, 8u}) EXPECT_EQ(s.value_ref(row, 1).as_error(), ErrorKind::Value) << row;
  EXPECT_EQ(s.value_ref(9, 1), Value::integer(1));
  EXPECT_EQ(report->too_large.count, 2u);
  EXPECT_EQ(report->failed.count, 1u);
  EXPECT_NE(report->message().find("2 formula cells (A6, A8) read or make more than 1,000,000 values and show "
                                   "#VALUE!, more than a formula may"),
            std::string::npos)
      << report->message();

  Vm empty;
  empty.active_entry().cells.put_value(1, 1, Value::integer(1));
  empty.vba.occupancy_dirty = false;
  ASSERT_TRUE(recalculate(empty, worksheet_functions()));
  EXPECT_FALSE(empty.vba.occupancy_dirty);
}

// A formula outside the evaluated language is told with what it uses that
// is not supported, each reason once with its cells; a plain syntax error
// with the parser's message.
TEST_F(Recalc, CellsOutsideTheLanguageAreToldWithWhatTheyUse) {
  formula(1, 1, "=A9^2");
  formula(2, 1, "=SUM(B:B)");
  formula(3, 1, "=A9^3");
  formula(4, 1, "=SUM(1");
  formula(5, 1, "=A9%");
  formula(6, 1, "=A9^4");  // past the cells shown
  auto report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->message(),
            "recalculate() did not compute every formula of the sheet: 6 formula cells (A1, A2, A3, A4, A5, ...) "
            "kept their previous values: their syntax is outside the evaluated formula language (A1, A3: the "
            "operator '^' is not supported; A2: a whole column or row ('B:B') is not supported; A4: Expected ')' "
            "after arguments of 'SUM'; A5: the operator '%' is not supported).");

  // Cells counted in any order keep their reasons beside them; a reason is
  // made only for a cell shown.
  RecalcReport::Kind kind;
  std::size_t made = 0;
  for (std::uint32_t row = 8; row >= 1; --row)
    kind.add(row, 1, [&] {
      ++made;
      return "row " + std::to_string(row);
    });
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(kind.count, 8u);
  EXPECT_EQ(kind.first, (Cells{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(kind.why, (std::vector<std::string>{"row 1", "row 2", "row 3", "row 4", "row 5"}));
  EXPECT_EQ(made, 8u);  // each came before those shown at its time
  kind.add(9, 1, [&] {
    ++made;
    return std::string("row 9");
  });
  EXPECT_EQ(made, 8u);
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

// Columns of formulas read through windows of their own line while the
// run computes them: a running count over the column's own results above,
// a running total over a column computed beside it row by row (its index,
// built part way, holds the old values of the rows below), and ranks over
// a column computed before them. Every result is the one each formula
// gives alone, stored row by row in the order of the run.
TEST_F(Recalc, WindowsOfColumnsComputedInTheSameRun) {
  constexpr std::uint32_t kRows = 400;
  const auto texts = [](std::uint32_t r) {
    const std::string n = std::to_string(r), above = std::to_string(r - 1);
    return std::vector<std::pair<std::uint32_t, std::string>>{
        {2, r == 1 ? std::string("=A1") : "=COUNTIF($B$1:B" + above + ",\"<\"&A" + n + ")+A" + n},
        {3, "=A" + n + "*3-B" + n},
        {4, "=SUMIF($C$1:C" + n + ",\">\"&A" + n + ",$A$1:A" + n + ")+COUNTIF($C$1:C" + n + ",C" + n + ")"},
        {5, "=COUNTIF(C" + n + ":$C$" + std::to_string(kRows) + ",\">\"&C" + n + ")"},
    };
  };
  Vm alone;
  Sheet& plain = alone.active_entry().cells;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    value(r, 1, Value::integer(static_cast<std::int64_t>(r * 7 % 13)));
    plain.put_value(r, 1, Value::integer(static_cast<std::int64_t>(r * 7 % 13)));
    for (const auto& [col, text] : texts(r)) formula(r, col, text);
  }
  // Alone: B and C row by row, then D and E, which read all of C.
  for (const bool before : {true, false})
    for (std::uint32_t r = 1; r <= kRows; ++r)
      for (const auto& [col, text] : texts(r))
        if ((col <= 3) == before) {
          ASSERT_TRUE(set_cell_formula(alone, worksheet_functions(), r, col, text));
        }
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  for (std::uint32_t r = 1; r <= kRows; ++r)
    for (std::uint32_t c = 2; c <= 5; ++c)
      ASSERT_EQ(at(r, c), plain.value_ref(r, c)) << a1_cell_text(r, c) << ": " << sheet().find(r, c)->formula();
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
  EXPECT_EQ(cross.error().message, "a reference naming a sheet ('Sheet1!A1') is not supported, in '=Sheet1!A1'");
  // A result that is an error value is stored; a wrong argument count is
  // refused and leaves the cell alone.
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 9, 9, "=\"a\"+1"));
  EXPECT_EQ(at(9, 9).as_error(), ErrorKind::Value);
  auto arity = set_cell_formula(vm, worksheet_functions(), 9, 10, "=ABS(1,2)");
  ASSERT_FALSE(arity);
  EXPECT_EQ(arity.error().message, "ABS requires 1 argument");
  EXPECT_EQ(sheet().find(9, 10), nullptr);
}

// Every formula is evaluated for its own cell: ROW() and COLUMN() without an
// argument name it, whether it is stored alone or recalculated.
TEST_F(Recalc, RowAndColumnWithoutArgumentAreTheFormulasOwnCell) {
  formula(7, 3, "=ROW()");
  formula(7, 4, "=COLUMN()");
  formula(2, 5, "=ROW()*100+COLUMN()");
  formula(9, 1, "=ROW(B4)+COLUMN(C1)");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(7, 3), 7);
  EXPECT_EQ(int_at(7, 4), 4);
  EXPECT_EQ(int_at(2, 5), 205);
  EXPECT_EQ(int_at(9, 1), 7);
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 12, 26, "=ROW()&\"/\"&COLUMN()"));
  EXPECT_EQ(at(12, 26), Value::str("12/26"));
}

// OFFSET with its shifts and size written as numbers depends on the cells it
// reads, so they are computed before it whatever their order.
TEST_F(Recalc, OffsetWithWrittenShiftsDependsOnItsRectangle) {
  formula(1, 1, "=SUM(OFFSET(B1,1,0,3,1))");
  formula(2, 1, "=OFFSET(B5,-1,0)");
  formula(2, 2, "=B3+1");
  formula(3, 2, "=B4+1");
  formula(4, 2, "=5");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 1), 18);
  EXPECT_EQ(int_at(2, 1), 5);
}

// SUMIF and AVERAGEIF sum the cells of their criteria range's shape from
// the sum range's first cell: those cells are computed before them.
TEST_F(Recalc, ASumRangeOfAnotherShapeDependsOnWhatItSums) {
  for (std::uint32_t r = 1; r <= 3; ++r) value(r, 3, Value::integer(1));
  formula(1, 1, "=SUMIF(C1:C3,\">0\",D1)");
  formula(2, 1, "=AVERAGEIF(C1:C3,\">0\",D1)");
  value(1, 4, Value::integer(1));
  formula(2, 4, "=D3+1");
  formula(3, 4, "=5");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(1, 1), 12);
  EXPECT_EQ(int_at(2, 1), 4);
}

// ROW, COLUMN, FORMULATEXT and the base of an OFFSET look only at where a
// reference lies: a formula that names a cell only there does not wait for
// it, and forms no cycle with it.
TEST_F(Recalc, ReferencesReadOnlyForWhereTheyLieOrderNothing) {
  formula(1, 1, "=ROW(B1)+COLUMN(B1:C2)+LEN(FORMULATEXT(B1))+SUM(OFFSET(B1,1,0))");
  formula(1, 2, "=A1*10");
  value(2, 2, Value::integer(100));
  auto report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->everything_computed()) << report->message();
  EXPECT_EQ(int_at(1, 1), 1 + 2 + 6 + 100);
  EXPECT_EQ(int_at(1, 2), 1090);
}

// A reference that INDEX, OFFSET, CHOOSE, IF, IFERROR, LET, IFS or SWITCH
// gives to a function that reads only where it lies orders nothing either,
// while the arguments that find it (INDEX's position, OFFSET's shift, IF's
// condition) are read as usual, and so is a reference such a call gives to
// a function that reads its values. A1 reads B1, which names A1:A9; C1 and
// C2 hold formulas the (row, column) order puts after B1.
TEST_F(Recalc, ReferencesGivenByCallsToPlaceReadersOrderOnlyWhatFindsThem) {
  struct Case {
    const char* b1;
    std::int64_t want;
  };
  const Case cases[] = {
      {"=ROW(OFFSET(A1,0,0))", 1},
      {"=ROW(OFFSET(A1,C1,0))", 4},
      {"=CELL(\"row\",A3)", 3},
      {"=CELL(\"col\",INDEX(A1:A9,C2))", 1},
      {"=ROW(INDEX(A1:A9,3))", 3},
      {"=ROW(INDEX(A1:A9,C1))", 3},
      {"=COLUMN(INDEX(A1:E1,1,3))", 3},
      {"=ROW(IF(TRUE,A1,A2))", 1},
      {"=ROW(IF(C1>2,A2,A1))", 2},
      {"=ROW(CHOOSE(C2,A1,A5,A6))", 5},
      {"=ROW(IFERROR(A2,A3))+ROW(LET(x,C1,A4))", 6},
      {"=ROW(IFS(FALSE,A1,TRUE,A7))+ROW(SWITCH(C1,3,A2,A3))", 9},
      {"=ROW(OFFSET(INDEX(A1:A9,C2),1,0))", 3},
      {"=LEN(FORMULATEXT(IF(TRUE,A1)))", 6},
      // A LET name only such functions read (they see no reference in it).
      {"=LET(x,A1,ROW(x))", 1},
      {"=LET(r,A1:A9,y,C1,ROW(r)+COLUMN(r)+y)", 5},
      {"=ROW(LET(r,A1:A9,x,C2,IF(x>1,r)))", 1},
      // Also through a later name that holds what it finds, and when the
      // name holds a reference built at run time.
      {"=LET(r,A1:A9,s,INDEX(r,C2),ROW(s))", 2},
      {"=LET(r,A1:A9,s,r,t,OFFSET(s,C1,0),ROW(t)+COLUMN(s))", 5},
      {"=LET(r,INDIRECT(\"A1:A9\"),COLUMN(r))", 1},
      // A binding nothing reads after a later one of its name hides it, in
      // the same LET, an inner LET or a LAMBDA's parameters.
      {"=LET(x,A1,x,C1,x)", 3},
      {"=LET(x,A1:A9,y,ROW(x),x,C2,x+y)", 3},
      {"=LET(x,A1,LET(x,C1,x+1))", 4},
      {"=LET(x,A1,y,LET(z,C2,x,z,x*2),y)", 4},
      {"=LET(x,A1,SUM(MAP(C1:C2,LAMBDA(x,x*2))))", 10},
      {"=LET(x,C1,LET(y,x,x,A1,ROW(x)+y))", 4},
      {"=CELL(\"row\")+CELL(\"col\")", 2},
  };
  // Recalculates a fresh sheet holding B1, C1 = 3 and C2 = 2, and A1 when asked.
  const auto run = [&](const Case& c, bool reader) {
    vm = Vm();
    if (reader) formula(1, 1, "=B1*10");
    formula(1, 2, c.b1);
    formula(1, 3, "=D1+1");
    formula(2, 3, "=C1-1");
    value(1, 4, Value::integer(2));
    auto report = recalculate(vm, worksheet_functions());
    ASSERT_TRUE(report) << c.b1;
    EXPECT_TRUE(report->everything_computed()) << c.b1 << ": " << report->message();
    EXPECT_EQ(int_at(1, 2), c.want) << c.b1;
  };
  for (const Case& c : cases) {
    run(c, true);
    EXPECT_EQ(int_at(1, 1), c.want * 10) << c.b1;
  }
  // Where the cells are read they order as always, also through the calls
  // that give a reference, and whatever reads only where they lie beside.
  const Case reads[] = {
      {"=SUM(INDEX(C1:C9,2))", 2},
      {"=INDEX(C1:C9,C1-1)*1", 2},
      {"=ROW(C2)+C2", 4},
      {"=CELL(\"contents\",C2)", 2},
      {"=ROW(INDEX(C1:C9,C2))+SUM(IF(TRUE,C2))", 4},
      {"=SUM(OFFSET(C9,-7,0))+ROW(OFFSET(C9,0,0))", 11},
      {"=LET(x,C2,ROW(C9)+x)", 11},
      {"=LET(r,C1:C2,ROW(r)+SUM(r))", 6},
      {"=LET(r,C2,ROW(INDEX(C1:C9,r)))", 2},
      {"=LET(x,C1,y,x-1,y)", 2},
      {"=LET(r,C1:C9,s,INDEX(r,2),s*1)", 2},
      {"=LET(r,INDIRECT(\"C1:C2\"),s,r,SUM(s))", 5},
      {"=LET(r,OFFSET(C1,D1-1,0),r+ROW(r))", 4},
      // The binding a value reads before its name is bound again, or from
      // around an inner LET or a LAMBDA that binds other names.
      {"=LET(x,C1,x,x-1,x)", 2},
      {"=LET(x,C2,LET(y,x,x,5,y))", 2},
      {"=LET(x,C2,MAP(D1,LAMBDA(y,x+y)))", 4},
      // A sum range that takes the criteria range's shape where the text
      // does not say which cells that makes.
      {"=SUMIF(D1:D2,\"\",INDEX(C1:C1,1))+AVERAGEIF(INDIRECT(\"D1:D2\"),\"\",C1)*2", 6},
  };
  for (const Case& c : reads) run(c, false);
}

// The order's list of the calls that give back references is the function
// table's: a call it misses would order its branches as values, one it
// wrongly holds would read nothing of a reference given to a value.
TEST(WrittenReferences, TheCallsGivingReferencesAreThoseWithReferenceBodies) {
  const FunctionTable& table = worksheet_functions();
  for (std::string_view name : table.names()) {
    FormulaExpr call;
    call.kind = FormulaExpr::Kind::Call;
    call.text = std::string(name);
    EXPECT_EQ(call_reach(call).gives_reference, table.find_reference(name) != nullptr) << name;
  }
}

// A cell reached through a reference built at run time is computed before
// the formula that reads it, however long the chain of such references: no
// evaluation runs inside another. A loop closed through one is counted on
// a circular reference once, also where the order already knew of a cycle.
TEST_F(Recalc, ReferencesBuiltAtRunTimeAreComputedFirst) {
  constexpr std::uint32_t n = 100'000;
  for (std::uint32_t r = 1; r <= n; ++r) formula(r, 1, "=INDIRECT(\"A\"&(ROW()+1))+1");
  value(n + 1, 1, Value::integer(0));
  auto report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->everything_computed()) << report->message();
  EXPECT_EQ(int_at(1, 1), n);

  formula(n + 1, 1, "=INDIRECT(\"A1\")");  // the chain becomes one loop
  formula(1, 3, "=D1");                      // a cycle the order knows of,
  formula(1, 4, "=C1+1");
  formula(2, 3, "=INDIRECT(\"C\"&1)");      // read at run time
  formula(1, 5, "=INDIRECT(\"E1\")");       // its own cell
  report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->circular.count, std::size_t{n} + 1 + 2 + 1);
  // Named in (row, column) order, whether the order or the run found them.
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(report->circular.first, (Cells{{1, 1}, {1, 3}, {1, 4}, {1, 5}, {2, 1}}));
  EXPECT_EQ(at(2, 3), at(1, 3));
}

// A host that lets its first ask pass and says stop at every later one;
// asks come at most every few milliseconds, so a run stops only after
// working that long, wherever it is by then.
struct StopAfterFirstAsk {
  int asked = 0;
  static bool ask(void* context) { return ++static_cast<StopAfterFirstAsk*>(context)->asked > 1; }
};

// A stop the host asks for ends a run wherever it is: the cells computed
// before keep their new values, the others their old ones, what the run
// keeps between runs stays right, and a later run completes the sheet.
TEST_F(Recalc, AStoppedRunKeepsWhatItComputedAndTheNextCompletesIt) {
  constexpr std::uint32_t n = 100'000;
  // A chain whose every link also sums a hundred cells: a run of some
  // hundreds of milliseconds, far more than the host's ask interval.
  for (std::uint32_t r = 1; r <= 100; ++r) value(r, 3, Value::integer(r));
  for (std::uint32_t r = 2; r <= n; ++r) formula(r, 1, "=A" + std::to_string(r - 1) + "+1+0*SUM($C$1:$C$100)");
  value(1, 1, Value::integer(0));
  // While ordering: nothing is computed and nothing kept.
  {
    InterruptWatch watch({[](void*) { return true; }, nullptr});
    auto stopped = recalculate(vm, worksheet_functions());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ErrorCode::Interrupted);
  }
  EXPECT_EQ(vm.recalc_cache.get<SheetFormulas>(), nullptr);
  EXPECT_EQ(int_at(2, 1), -1);
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(n, 1), n - 1);

  // While evaluating the kept order: a first stretch of the chain is new.
  value(1, 1, Value::integer(5));
  {
    StopAfterFirstAsk host;
    InterruptWatch watch({&StopAfterFirstAsk::ask, &host});
    auto stopped = recalculate(vm, worksheet_functions());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ErrorCode::Interrupted);
  }
  ASSERT_NE(vm.recalc_cache.get<SheetFormulas>(), nullptr);
  std::uint32_t computed = 1;
  while (computed < n && int_at(computed + 1, 1) == computed + 5) ++computed;
  EXPECT_GT(computed, 1u);
  EXPECT_LT(computed, n);
  for (std::uint32_t r = computed + 1; r <= n; r += 997) EXPECT_EQ(int_at(r, 1), r - 1);
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  EXPECT_EQ(int_at(n, 1), n + 4);
}

// A stop comes inside one formula that works long, between its long reads
// or its LAMBDA's applications: the cell keeps its value, and the next run
// computes it. The aggregates read the column's cells either way: walked
// (the sheet keeps no column numbers), or into the column's numbers, made
// afresh in the stopped run (once made, a later read takes no time).
TEST_F(Recalc, AStopComesInsideALongFormula) {
  constexpr std::uint32_t n = 200'000;
  for (std::uint32_t r = 1; r <= n; ++r) value(r, 4, Value::integer(r));
  const std::string d = "D1:D" + std::to_string(n);
  const std::string long_formulas[] = {
      "=SUM(MAP(SEQUENCE(300000),LAMBDA(x,x*2)))",
      "=SUM(" + d + ")+MAX(" + d + ")+MIN(" + d + ")+SUM(" + d + ")",
      "=AVERAGE(" + d + ")+AVERAGE(" + d + ")+AVERAGE(" + d + ")",
      "=SUMPRODUCT(" + d + "," + d + ")+SUMPRODUCT(" + d + "," + d + ")+SUMPRODUCT(" + d + "," + d + ")",
  };
  for (const bool kept : {false, true}) {
    sheet().column_numbers().set_limit(kept ? SIZE_MAX : 0);
    for (const std::string& text : long_formulas) {
      SCOPED_TRACE((kept ? "column numbers made in the stopped run: " : "cells walked: ") + text);
      formula(1, 2, text);
      ASSERT_TRUE(recalculate(vm, worksheet_functions()));  // ordered and kept
      const Value full = at(1, 2);
      sheet().replace_value(1, 2, Value::integer(-1));
      sheet().column_numbers().clear();
      {
        StopAfterFirstAsk host;
        InterruptWatch watch({&StopAfterFirstAsk::ask, &host});
        auto stopped = recalculate(vm, worksheet_functions());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().code, ErrorCode::Interrupted);
        EXPECT_EQ(int_at(1, 2), -1);
      }
      ASSERT_TRUE(recalculate(vm, worksheet_functions()));
      EXPECT_EQ(at(1, 2), full);
    }
  }
}

// A sheet whose run passes interrupt points of every kind: the order and
// the first walk over the cells, the cadence of cheap formulas, long sums
// and reads, LAMBDA applications, a criteria range scanned then indexed
// (its sorted numbers, ranks and sums too, complements, windows, several
// criteria, the distinct texts matched and sorted), a database walk,
// wildcards over long texts, and chains of references built at run time.
// Every formula depends on Z1.
void build_interruptible_sheet(Vm& vm, std::int64_t z1) {
  Sheet& sheet = vm.active_entry().cells;
  const auto formula = [&](std::uint32_t row, std::uint32_t col, const std::string& text) {
    sheet.put(row, col, Cell(Value::integer(-1), text));
  };
  sheet.put_value(1, 26, Value::integer(z1));
  for (std::uint32_t r = 1; r <= 5000; ++r) sheet.put_value(r, 4, Value::integer(r));
  sheet.put_value(1, 6, Value::str("F"));
  sheet.put_value(1, 7, Value::str("G"));
  for (std::uint32_t r = 2; r <= 4100; ++r) {
    sheet.put_value(r, 6, Value::integer(r));
    sheet.put_value(r, 7, Value::integer(r % 7));
  }
  sheet.put_value(1, 8, Value::str("F"));
  sheet.put_value(2, 8, Value::str(">10"));
  // Texts a wildcard matches only after a long search.
  sheet.put_value(1, 5, Value::str("T"));
  for (std::uint32_t r = 2; r <= 5; ++r) sheet.put_value(r, 5, Value::str(std::string(12000, 'a') + "b"));
  sheet.put_value(1, 9, Value::str("T"));
  sheet.put_value(2, 9, Value::str("*" + std::string(63, 'a') + "?b*"));
  for (std::uint32_t r = 1; r <= 5000; ++r) sheet.put_value(r, 10, Value::str("t" + std::to_string(r % 700) + "x"));
  const char* column_a[] = {
      "=Z1+1",
      "=SUM(D1:D5000)*Z1",
      "=SUM(MAP(SEQUENCE(5),LAMBDA(x,x*Z1)))",
      "=COUNTIF(D1:D5000,\">\"&(Z1*1000))",
      "=SUMIF(D1:D5000,\"<\"&(Z1*100+ROW()),D1:D5000)",
      "=SUMIF(D1:D5000,\"<\"&(Z1*100+ROW()),D1:D5000)",
      "=SUMIF(D1:D5000,\"<\"&(Z1*100+ROW()),D1:D5000)",
      "=SUMIF(D1:D5000,\"<\"&(Z1*100+ROW()),D1:D5000)",
      "=IFERROR(SUM(INDIRECT(\"D1:D\"&(4000+Z1))),-1)",
      "=ISERROR(LET(r,D1:D5000,SUM(r)))+Z1",
      "=DSUM(F1:G4100,\"G\",H1:H2)*Z1",
      "=COUNTIF(E2:E5,\"*\"&REPT(\"A\",63)&\"?B*\")+Z1",
      "=COUNTIFS(E2:E5,\"*A?A*\",D2:D5,\">\"&Z1)+DCOUNTA(E1:E5,\"T\",I1:I2)*Z1",
      "=INDIRECT(\"A\"&15)*2",
      "=A1*3",
      "=SUMIF(D1:D5000,\"<>\"&(Z1*7),D1:D5000)",
      "=MAXIFS(D1:D5000,D1:D5000,\"<>\"&(Z1*5000))",
      "=SUMIFS(D1:D5000,D1:D5000,\">=\"&Z1,D1:D5000,\"<\"&(Z1*3000))",
      "=COUNTIFS(D1:D5000,\"<\"&(Z1*2000),J1:J5000,\"<>t1*\")",
      "=COUNTIFS(J1:J5000,\"t\"&Z1&\"*\",D1:D5000,\">\"&Z1)",
      "=COUNTIF(J1:J5000,\"<t\"&Z1)",
      "=SUMIF(J1:J5000,\"<>*\"&Z1&\"x\",D1:D5000)",
      "=COUNTIF(J1:J5000,\"t\"&Z1&\"*\")",
  };
  std::uint32_t row = 1;
  for (const char* text : column_a) formula(row++, 1, text);
  for (std::uint32_t r = 1; r < 40; ++r) formula(r, 2, "=INDIRECT(\"B\"&(ROW()+1))+Z1");
  formula(40, 2, "=Z1");
  for (std::uint32_t r = 1; r <= 100; ++r) formula(r, 3, "=Z1*ROW()");
}

// Where the sheet holds a formula, and what each of them holds.
std::vector<Value> formula_values(Vm& vm, std::vector<CellPos>* where = nullptr) {
  std::vector<Value> out;
  vm.active_entry().cells.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (!cell.has_formula()) return;
    out.push_back(cell.value);
    if (where != nullptr) where->push_back(CellPos{row, col});
  });
  return out;
}

// A stop at each interrupt point of a run in turn, whether the run orders
// the formulas first or uses the order it kept: every formula cell holds
// what it held before the run or what the run computes, never a value a
// stopped step made up, and a later run completes the sheet from whatever
// the stop left (the order kept or not), with the report a run without a
// stop gives.
TEST(RecalcStops, AStopAtAnyPointLeavesEveryCellOldOrNew) {
  for (const bool kept_order : {false, true}) {
    Vm want;
    build_interruptible_sheet(want, 1);
    if (kept_order) {
      ASSERT_TRUE(recalculate(want, worksheet_functions()));
    }
    want.active_entry().cells.put_value(1, 26, Value::integer(2));
    auto full = recalculate(want, worksheet_functions());
    ASSERT_TRUE(full);
    ASSERT_EQ(full->message(), "");
    std::vector<CellPos> cells;
    const std::vector<Value> computed = formula_values(want, &cells);
    ASSERT_EQ(computed[0], Value::integer(3));  // A1

    int stops = 0;
    for (int stop_at = 1;; ++stop_at) {
      Vm vm;
      build_interruptible_sheet(vm, 1);
      if (kept_order) {
        ASSERT_TRUE(recalculate(vm, worksheet_functions()));
      }
      const std::vector<Value> before = formula_values(vm);
      vm.active_entry().cells.put_value(1, 26, Value::integer(2));
      testing_interrupts::StopAtAsk host{0, stop_at};
      Result<RecalcReport> run = RecalcReport{};
      {
        InterruptWatch watch({&testing_interrupts::StopAtAsk::ask, &host}, 0);
        run = recalculate(vm, worksheet_functions());
      }
      if (run) {
        ASSERT_LT(host.asked, stop_at);  // past the last point
        break;
      }
      ++stops;
      ASSERT_EQ(run.error().code, ErrorCode::Interrupted) << stop_at;
      const std::vector<Value> after = formula_values(vm);
      for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_TRUE(after[i] == before[i] || after[i] == computed[i])
            << "stop " << stop_at << " at " << a1_cell_text(cells[i].row, cells[i].col) << ": "
            << after[i].debug_fmt();
      auto next = recalculate(vm, worksheet_functions());
      ASSERT_TRUE(next);
      EXPECT_EQ(next->message(), "") << stop_at;
      EXPECT_EQ(formula_values(vm), computed) << stop_at;
    }
    // Every kind of point was met: far more than the formulas' cadence.
    EXPECT_GT(stops, 40) << kept_order;
  }
}

// set_cell_formula evaluates the formula once, under the watch of whoever
// calls it (a macro): stopped, it stores nothing.
TEST(RecalcStops, AStoppedFormulaIsNotStored) {
  Vm vm;
  Sheet& sheet = vm.active_entry().cells;
  for (std::uint32_t r = 1; r <= 5000; ++r) sheet.put_value(r, 4, Value::integer(r));
  sheet.put_value(1, 1, Value::integer(7));
  for (const char* text : {"=SUM(D1:D5000)", "=SUM(MAP(SEQUENCE(3),LAMBDA(x,x)))", "=COUNTIF(D1:D5000,\">9\")"}) {
    testing_interrupts::StopAtAsk host{0, 1};
    InterruptWatch watch({&testing_interrupts::StopAtAsk::ask, &host}, 0);
    const Status stored = set_cell_formula(vm, worksheet_functions(), 1, 1, text);
    ASSERT_FALSE(stored) << text;
    EXPECT_EQ(stored.error().code, ErrorCode::Interrupted);
    EXPECT_EQ(sheet.find(1, 1)->value, Value::integer(7)) << text;
    EXPECT_FALSE(sheet.find(1, 1)->has_formula()) << text;
  }
}

// The same while a run computes the cells references built at run time
// reach, however long the chain it follows.
TEST_F(Recalc, AStoppedRunThroughBuiltReferencesKeepsWhatItComputed) {
  constexpr std::uint32_t n = 100'000;
  for (std::uint32_t r = 1; r <= n; ++r) formula(r, 1, "=INDIRECT(\"A\"&(ROW()+1))+1");
  value(n + 1, 1, Value::integer(0));
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  value(n + 1, 1, Value::integer(10));
  {
    StopAfterFirstAsk host;
    InterruptWatch watch({&StopAfterFirstAsk::ask, &host});
    auto stopped = recalculate(vm, worksheet_functions());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ErrorCode::Interrupted);
  }
  // The chain is computed from its bottom up once the run has found it: a
  // last stretch of it may be new, the rest is as it was.
  EXPECT_EQ(int_at(1, 1), n);
  for (std::uint32_t r = 1; r <= n; r += 997) {
    const std::int64_t was = n - r + 1;
    EXPECT_TRUE(int_at(r, 1) == was || int_at(r, 1) == was + 10) << r;
  }
  auto report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->everything_computed()) << report->message();
  EXPECT_EQ(int_at(1, 1), n + 10);
}

// A result read from an empty cell is 0 in the cell, whichever way the
// formula reaches it; the empty cell itself still reads as blank inside it.
TEST_F(Recalc, AnEmptyCellAsTheResultIsZero) {
  value(1, 1, Value::str("a"));
  value(2, 1, Value::str("b"));
  value(1, 2, Value::integer(10));  // B2 is empty
  const char* formulas[] = {"=D7", "=IF(TRUE,D7)", "=CHOOSE(2,B1,B2)", "=INDEX(B1:B2,2)",
                            "=VLOOKUP(\"b\",A1:B2,2,FALSE)", "=XLOOKUP(\"b\",A1:A2,B1:B2)",
                            "=HLOOKUP(10,B1:B2,2,FALSE)", "=LOOKUP(\"b\",A1:A2,B1:B2)"};
  std::uint32_t row = 10;
  for (const char* text : formulas) formula(row++, 1, text);
  formula(20, 1, "=ISBLANK(INDEX(B1:B2,2))");
  formula(21, 1, "=INDEX(B1:B2,0)");
  ASSERT_TRUE(recalculate(vm, worksheet_functions()));
  for (std::uint32_t r = 10; r < row; ++r) EXPECT_EQ(at(r, 1), Value::integer(0)) << formulas[r - 10];
  EXPECT_EQ(at(20, 1), Value::boolean(true));
  EXPECT_EQ(at(21, 1), Value::array({Value::integer(10), Value::integer(0)}));
  ASSERT_TRUE(set_cell_formula(vm, worksheet_functions(), 22, 1, "=D7"));
  EXPECT_EQ(at(22, 1), Value::integer(0));
}

// The report of what a run did not compute: each kind counted in full, the
// first cells kept in (row, column) order.
TEST_F(Recalc, TheReportCountsWhatWasNotComputed) {
  for (std::uint32_t r = 9; r >= 1; --r) formula(r, 2, "=Sheet2!A" + std::to_string(r));
  formula(3, 3, "=1+");
  formula(4, 4, "=ABS()");  // loaded: kept, with the refusal
  Cell entered(Value::integer(-1), "=ABS()");
  entered.mark_formula_entered();
  sheet().put(5, 4, std::move(entered));
  formula(1, 6, "=G1");  // F1 and G1 form a cycle; H1 waits behind it
  formula(1, 7, "=F1+1");
  formula(1, 8, "=G1");
  formula(2, 6, "=SUM(F3:F5)");  // a cycle through a range
  formula(4, 6, "=F2");
  auto report = recalculate(vm, worksheet_functions());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->other_sheet.count, 9u);
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(report->other_sheet.first, (Cells{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
  EXPECT_EQ(report->outside_language.count, 2u);
  EXPECT_EQ(report->failed.count, 1u);
  EXPECT_EQ(report->failed.first, (Cells{{5, 4}}));
  EXPECT_EQ(report->circular.count, 4u);
  EXPECT_EQ(report->circular.first, (Cells{{1, 6}, {1, 7}, {2, 6}, {4, 6}}));
  EXPECT_EQ(report->message(),
            "recalculate() did not compute every formula of the sheet: 9 formula cells (B1, B2, B3, B4, B5, ...) "
            "kept their previous values: they refer to another sheet, and formulas are evaluated within one sheet; "
            "2 formula cells (C3, D4) kept their previous values: their syntax is outside the evaluated formula "
            "language (C3: Unexpected end of formula; D4: ABS requires 1 argument); "
            "1 formula cell (D5) could not be evaluated and shows #VALUE! (such as a wrong argument count); "
            "4 formula cells (F1, G1, F2, F4) lie on a circular reference and were evaluated once, each reading the "
            "values its cycle held then.");

  Vm clean;
  clean.active_entry().cells.put(1, 1, Cell(Value(), "=ROW(A1)+1"));  // only where its own cell lies
  clean.active_entry().cells.put(2, 1, Cell(Value(), "=SUM(A1,A3)"));
  auto fine = recalculate(clean, worksheet_functions());
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->everything_computed());
  EXPECT_EQ(fine->message(), "");
}

}  // namespace
}  // namespace quarvid
