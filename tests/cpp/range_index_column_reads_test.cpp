// The aggregates read through a column's kept numbers against the same
// formulas read from the row store (a sheet whose columns may keep nothing),
// bit for bit, over columns of mixed values, through edits between reads and
// recalculations, and under allocation failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "formula/range_index/range_cache.h"
#include "formula/recalc.h"
#include "vm/structure/row_col_edit.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

constexpr std::uint32_t kRows = 400;

// An error of any kind: each kind is told apart in a column's numbers.
Value any_error(std::mt19937& rng) { return Value::error(static_cast<ErrorKind>(rng() % kErrorKindCount)); }

// A value of the mix: numbers of every sort, texts (number-like and empty),
// Booleans, Dates, errors, Empty; nothing (no cell) as often as a number.
std::optional<Value> mixed(std::mt19937& rng) {
  // The last four turn every sum over them to #NUM!: rare, so most ranges
  // hold none.
  const double specials[] = {-0.0, 0.0, 4.9e-324, 1e-300, 0.1, -2.5, 3.0, 1e15, -1e15,
                             1e308, -1e308, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
  switch (rng() % 16) {
    case 0: return std::nullopt;
    case 1: return std::nullopt;
    case 2: return Value::str("text");
    case 3: return Value::str("12");
    case 4: return Value::str("");
    case 5: return Value::boolean(rng() % 2 == 0);
    case 6: return Value::date(40000 + rng() % 100);
    case 7: return rng() % 40 == 0 ? any_error(rng) : Value::integer(static_cast<int>(rng() % 1000) - 500);
    case 8: return rng() % 40 == 0 ? any_error(rng) : Value::floating(specials[rng() % 9]);
    case 9: return Value::empty();
    case 10: return Value::floating(specials[rng() % 60 == 0 ? 9 + rng() % 4 : rng() % 9]);
    default: return Value::floating(static_cast<double>(rng() % 2000003) / 997.0 - 1000.0);
  }
}

void fill(Sheet& sheet, std::uint32_t col, std::mt19937& rng, std::uint32_t rows, bool errors) {
  for (std::uint32_t r = 1; r <= rows; ++r) {
    std::optional<Value> v = mixed(rng);
    if (v && v->is_error() && !errors) v = Value::floating(-0.0);
    if (!v) continue;
    if (rng() % 13 == 0) sheet.put(r, col, Cell(*v, "=1"));  // a formula cell holding its last value
    else sheet.put_value(r, col, *v);
  }
}

// Equal to the bit: the same kind, the same double bits, the same text, or
// the same failure message.
::testing::AssertionResult same(const EvalResult& got, const EvalResult& want) {
  if (got.has_value() != want.has_value())
    return ::testing::AssertionFailure() << (got ? got->debug_fmt() : got.error().message) << " vs "
                                         << (want ? want->debug_fmt() : want.error().message);
  if (!got) {
    if (got.error().message == want.error().message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.error().message << " vs " << want.error().message;
  }
  const Value& a = *got;
  const Value& b = *want;
  bool equal = a.kind() == b.kind();
  if (equal && a.is_float()) equal = std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
  else if (equal) equal = a.debug_fmt() == b.debug_fmt();
  if (equal) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.debug_fmt() << " vs " << b.debug_fmt();
}

EvalResult eval_on(const Sheet& sheet, const std::string& text) {
  auto expr = parse_formula(text);
  if (!expr) return fail("parse: " + expr.error().message);
  const EvalContext ctx{sheet, nullptr, worksheet_functions()};
  return eval_node(*expr, ctx);
}

// Every function that reads a range's numbers, over A first..last (B beside).
std::vector<std::string> formulas_over(std::uint32_t first, std::uint32_t last) {
  const std::string a = "A" + std::to_string(first) + ":A" + std::to_string(last);
  const std::string b = "B" + std::to_string(first) + ":B" + std::to_string(last);
  const std::string reversed = "A" + std::to_string(last) + ":A" + std::to_string(first);
  return {"=SUM(" + a + ")",          "=SUM(" + reversed + ")",   "=AVERAGE(" + a + ")",
          "=COUNT(" + a + ")",        "=COUNTA(" + a + ")",       "=COUNTBLANK(" + a + ")",
          "=MAX(" + a + ")",          "=MIN(" + a + ")",          "=PRODUCT(" + a + ")",
          "=SUMPRODUCT(" + a + "," + b + ")", "=SUMPRODUCT(" + a + ")", "=STDEV(" + a + ")",
          "=STDEV.P(" + a + ")",      "=VAR(" + a + ")",          "=VARP(" + a + ")",
          "=MEDIAN(" + a + ")",       "=LARGE(" + a + ",3)",      "=SMALL(" + a + ",2)",
          "=PERCENTILE(" + a + ",0.3)", "=SUBTOTAL(9," + a + ")", "=SUBTOTAL(1," + a + ")",
          "=SUBTOTAL(4," + a + ")",   "=SUBTOTAL(2," + a + ")",   "=AGGREGATE(9,6," + a + ")",
          "=SUM(OFFSET(" + a + ",0,0))", "=MAX(A1:A1048576)",     "=COUNTBLANK(A1:A1048576)",
          "=AGGREGATE(9,4," + a + ")", "=AGGREGATE(4,4," + a + ")", "=AGGREGATE(12,4," + a + ")",
          "=AGGREGATE(14,4," + a + ",2)", "=AGGREGATE(16,4," + a + ",0.4)", "=AGGREGATE(1,4," + a + "," + b + ")",
          "=AGGREGATE(9,4,A1:A1048576)", "=RANK(A5," + a + ")", "=PERCENTRANK(" + a + ",A9)"};
}

// The sheet's results against those of a copy that reads the store, for
// ranges from a few first rows to growing last rows (asked again and again,
// as a running total asks).
void expect_same_as_store(const Sheet& sheet, const std::string& when) {
  Sheet store = sheet;
  store.column_numbers().set_limit(0);
  // The range asked last before the edits, asked first after them.
  for (const char* f : {"=SUM(A2:A400)", "=MAX(A2:A400)"}) {
    EXPECT_TRUE(same(eval_on(sheet, f), eval_on(store, f))) << when << ": " << f;
  }
  for (const std::uint32_t first : {1u, 2u, 37u}) {
    for (std::uint32_t last = first + 60; last <= kRows + 30; last += 47) {
      for (const std::string& f : formulas_over(first, last)) {
        // Twice: the second ask is answered from what the first kept.
        for (int round = 0; round < 2; ++round)
          EXPECT_TRUE(same(eval_on(sheet, f), eval_on(store, f))) << when << ": " << f << " round " << round;
      }
    }
  }
  for (const char* f : {"=SUM(A2:A400)", "=MAX(A2:A400)"})
    EXPECT_TRUE(same(eval_on(sheet, f), eval_on(store, f))) << when << ": " << f;
}

TEST(ColumnReads, MixedColumnsReadAsTheStoreReadsThemThroughEdits) {
  for (const bool errors : {false, true}) {
    std::mt19937 rng(errors ? 7 : 11);
    Sheet sheet;
    fill(sheet, 1, rng, kRows, errors);
    fill(sheet, 2, rng, kRows, false);
    expect_same_as_store(sheet, "as filled");
    // Values changed, cleared and erased here and there, the kept numbers
    // patched as they change.
    for (int step = 0; step < 6; ++step) {
      for (int k = 0; k < 20; ++k) {
        const std::uint32_t row = 1 + rng() % (kRows + 20);
        const std::optional<Value> v = mixed(rng);
        if (!v) sheet.erase(row, 1);
        else if (v->is_error() && !errors) sheet.put_value(row, 1, Value::floating(-0.0));
        else if (rng() % 3 == 0 && sheet.find(row, 1) != nullptr) sheet.replace_value(row, 1, *v);
        else sheet.put_value(row, 1, *v);
      }
      if (step == 3) sheet.move_cell(5, 1, kRows + 10, 1);
      expect_same_as_store(sheet, "after edits " + std::to_string(step));
    }
  }
}

TEST(ColumnReads, AViewThatCannotBeMadeLeavesTheStoreToAnswer) {
  std::mt19937 rng(3);
  Sheet base;
  fill(base, 1, rng, kRows, true);
  fill(base, 2, rng, kRows, false);
  Sheet store = base;
  store.column_numbers().set_limit(0);
  const std::vector<std::string> fs = {"=SUM(A2:A300)", "=SUM(A2:A300)", "=SUM(A2:A350)", "=AVERAGE(A2:A400)",
                                       "=MAX(A1:A390)", "=COUNT(A2:A301)", "=MEDIAN(A1:A400)",
                                       "=SUMPRODUCT(A1:A400,B1:B400)", "=COUNTA(A1:A400)"};
  std::vector<EvalResult> want;
  for (const std::string& f : fs) want.push_back(eval_on(store, f));
  // A limit too small for any column: every read goes to the store.
  Sheet small = base;
  small.column_numbers().set_limit(64);
  for (std::size_t i = 0; i < fs.size(); ++i) EXPECT_TRUE(same(eval_on(small, fs[i]), want[i])) << fs[i];
  EXPECT_TRUE(small.column_numbers().empty());
  // Each allocation in turn failing: the formula fails with the allocation
  // or gives the store's result, never another, and what the columns count
  // as held is what they hold.
  const std::uint64_t runs = testing_alloc::sweep_allocation_failures([&](std::uint64_t n, bool& fired) {
    Sheet sheet = base;
    std::vector<EvalResult> got;
    {
      testing_alloc::FailNthAllocation failing(n);
      try {
        for (const std::string& f : fs) got.push_back(eval_on(sheet, f));
      } catch (const std::bad_alloc&) {
      }
      fired = failing.fired();
    }
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << fs[i] << " failing " << n;
    if (sheet.column_numbers().empty()) {
      EXPECT_EQ(sheet.column_numbers().bytes(), 0u) << "failing " << n;
    }
    // Read again without failures: whatever was kept is right.
    for (std::size_t i = 0; i < fs.size(); ++i) EXPECT_TRUE(same(eval_on(sheet, fs[i]), want[i])) << fs[i];
  });
  EXPECT_GT(runs, 0u);
}

// What the columns count as held follows what they hold, as a column is
// read further and further down (each read growing its arrays), runs are
// made and cut, and a column past the limit goes: a column read in steps
// within a limit that holds it is kept, and none kept counts nothing.
TEST(ColumnReads, TheBytesCountedAreTheBytesHeld) {
  constexpr std::uint32_t n = 5000;
  Sheet sheet;
  for (std::uint32_t r = 1; r <= n; ++r)
    sheet.put_value(r, 1, r % 97 == 0 ? Value::error(ErrorKind::NA) : Value::floating(r * 0.25));
  sheet.put_value(40 * n, 1, Value::integer(1));
  ColumnNumbers& numbers = sheet.column_numbers();
  // Room for the arrays of n rows and a run over them, twice over.
  const std::size_t limit = 2 * n * (9 + 28) + 4096;
  for (std::uint32_t last = 100; last <= n; last += last / 2 + 1) {
    ASSERT_NE(numbers.reach(sheet, 1, last, limit), nullptr) << last;
    // Twice from row 1 to another last row: a run.
    numbers.totals(1, 1, last, ColumnNumbers::kSum, limit);
    numbers.totals(1, 1, last - 1, ColumnNumbers::kSum, limit);
    ASSERT_LE(numbers.bytes(), limit) << last;
  }
  ASSERT_NE(numbers.reach(sheet, 1, n, limit), nullptr);
  sheet.put_value(50, 1, Value::integer(1));  // cuts the run
  numbers.totals(1, 1, n, ColumnNumbers::kSum, limit);
  // The whole column passes the limit: it goes, and nothing is held.
  EXPECT_EQ(numbers.reach(sheet, 1, 40 * n, limit), nullptr);
  EXPECT_TRUE(numbers.empty());
  EXPECT_EQ(numbers.bytes(), 0u);
}

// The columns and the indexes of a recalculation share one budget: while a
// cache lives, its indexes take only what the columns leave of it, and the
// columns grow only into what the indexes leave.
TEST(ColumnReads, TheColumnsAndARecalculationsIndexesShareOneBudget) {
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 1000; ++r) {
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::integer(r * 3));
  }
  const CellRange a{1, 1, 1000, 1};
  // The least budget that holds the index of A1:A1000.
  std::size_t need = 0;
  for (std::size_t low = 0, high = std::size_t{1} << 24; low + 1 < high;) {
    const std::size_t mid = (low + high) / 2;
    RangeCache cache(sheet, 0, mid);
    (cache.index(a) != nullptr ? high : low) = mid;
    need = high;
  }
  ColumnNumbers& numbers = sheet.column_numbers();
  ASSERT_NE(numbers.reach(sheet, 2, 1000, SIZE_MAX), nullptr);
  const std::size_t held = numbers.bytes();
  ASSERT_GT(held, 0u);
  {
    RangeCache cache(sheet, 0, need);
    EXPECT_EQ(cache.index(a), nullptr);  // the columns hold part of the budget
  }
  {
    RangeCache cache(sheet, 0, need + held);
    EXPECT_NE(cache.index(a), nullptr);
  }
  numbers.clear();
  {
    // Room left past the index for less than a column of 1000 rows.
    RangeCache cache(sheet, 0, need + 4000);
    ASSERT_NE(cache.index(a), nullptr);
    EXPECT_EQ(numbers.reach(sheet, 2, 1000, SIZE_MAX), nullptr);
    EXPECT_EQ(numbers.bytes(), 0u);
  }
  // The cache gone, the columns may take what their caller allows.
  EXPECT_NE(numbers.reach(sheet, 2, 1000, SIZE_MAX), nullptr);
}

// Two workbooks built alike, one whose sheet reads the store: recalculated
// through the same edits, every value alike to the bit.
class RecalcPair : public ::testing::Test {
 protected:
  Vm kept, store;
  void SetUp() override { store.active_entry().cells.column_numbers().set_limit(0); }
  template <typename F>
  void both(F&& f) {
    f(kept);
    f(store);
  }
  void recalc_and_compare(const std::string& when) {
    ASSERT_TRUE(recalculate(kept, worksheet_functions())) << when;
    ASSERT_TRUE(recalculate(store, worksheet_functions())) << when;
    const Sheet& a = kept.active_entry().cells;
    const Sheet& b = store.active_entry().cells;
    ASSERT_EQ(a.size(), b.size()) << when;
    a.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      const Cell* other = b.find(row, col);
      ASSERT_NE(other, nullptr) << when;
      EXPECT_TRUE(same(cell.value, other->value)) << when << " at row " << row << " column " << col << " "
                                                  << (cell.has_formula() ? cell.formula() : "");
    });
  }
};

TEST_F(RecalcPair, FormulasReadingColumnsComputedInTheSameRecalculation) {
  constexpr std::uint32_t n = 300;
  both([&](Vm& vm) {
    Sheet& s = vm.active_entry().cells;
    std::mt19937 rng(5);
    fill(s, 2, rng, n, false);
    for (std::uint32_t r = 1; r <= n; ++r) {
      // A: a formula over B in most rows, so the recalculation stores the
      // column the sums below read; D, E, F: a running total, a running
      // maximum, a share of a fixed total; G: a sum of D's own results.
      if (r % 5 != 0) s.put(r, 1, Cell(Value::integer(-1), "=B" + std::to_string(r) + "*1.5"));
      const std::string row = std::to_string(r);
      s.put(r, 4, Cell(Value::integer(-1), "=SUM($A$1:A" + row + ")"));
      s.put(r, 5, Cell(Value::integer(-1), "=MAX($A$1:A" + row + ")"));
      s.put(r, 6, Cell(Value::integer(-1), "=B" + row + "/SUM($B$1:$B$" + std::to_string(n) + ")"));
      s.put(r, 7, Cell(Value::integer(-1), "=COUNT($D$1:D" + row + ")+AVERAGE($C$1:C" + std::to_string(n) + ",1)"));
    }
  });
  recalc_and_compare("first recalculation");
  recalc_and_compare("again, nothing changed");
  // A column changed.
  both([&](Vm& vm) {
    Sheet& s = vm.active_entry().cells;
    for (std::uint32_t r = 3; r <= n; r += 17) s.put_value(r, 2, Value::floating(r * 0.37));
  });
  recalc_and_compare("after B changed");
  both([&](Vm& vm) { vm.active_entry().cells.put_value(60, 2, Value::error(ErrorKind::Num)); });
  recalc_and_compare("after an error stored in B");
  // Rows inserted and deleted, values cleared.
  both([&](Vm& vm) { ASSERT_TRUE(insert_rows(vm, vm.active_sheet_key(), 50, 3)); });
  recalc_and_compare("after rows inserted");
  both([&](Vm& vm) { ASSERT_TRUE(delete_rows(vm, vm.active_sheet_key(), 10, 7)); });
  recalc_and_compare("after rows deleted");
  both([&](Vm& vm) {
    Sheet& s = vm.active_entry().cells;
    for (std::uint32_t r = 20; r <= 90; ++r) s.erase(r, 2);
  });
  recalc_and_compare("after values cleared");
}

}  // namespace
}  // namespace quarvid
