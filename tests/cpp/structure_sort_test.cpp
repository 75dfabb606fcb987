// Sorting a range: the order of the keys, the row moves of the stores, and a
// whole sort checked against the plain way of doing it (merge_sort with
// value_ordering, every record moved through a remap).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "types/conversions.h"
#include "types/merge_sort.h"
#include "vm/cell_key.h"
#include "vm/structure/cell_relocation.h"
#include "vm/structure/range_sort.h"
#include "vm/structure/sort_order.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// A small deterministic generator, so a failure can be replayed.
struct Lcg {
  // The whole sequence follows from this seed, so adding or removing one draw changes everything
  // generated after it.
  std::uint64_t state;
  // Returns a number from 0 to bound - 1; bound must not be zero, since it is the divisor.
  std::uint32_t next(std::uint32_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the top 31 bits because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

// Returns the expected permutation: element i is the index of the key that belongs at position i.
// A null pointer stands for a blank and compares as an empty Value.
std::vector<std::uint32_t> reference_order(const std::vector<const Value*>& keys, bool descending) {
  static const Value kEmpty;
  std::vector<std::uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  merge_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const auto cmp = value_ordering(keys[a] ? *keys[a] : kEmpty, keys[b] ? *keys[b] : kEmpty);
    // Descending flips the test instead of reversing the finished order. Equal keys give false
    // both ways, so neither direction asks for them to be swapped.
    return descending ? cmp > 0 : cmp < 0;
  });
  return order;
}

TEST(SortOrder, AgreesWithMergeSortOverValueOrdering) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 9007199254740993 is 2^53 + 1, which no double can hold: converted to floating point it would
  // tie with the 9007199254740992.0 beside it. The repeated 3 and the pair -0.0 and 0 put near or
  // exact duplicates among the keys.
  const std::vector<Value> numbers = {
      Value::integer(3), Value::floating(2.5), Value::integer(-1), Value::floating(nan), Value::floating(-0.0),
      Value::integer(0), Value::integer(9007199254740993), Value::floating(9007199254740992.0),
      Value::integer(std::numeric_limits<std::int64_t>::min()), Value::floating(-1e300), Value::integer(3)};
  // The two long texts differ only in their last character, so a comparison that stops at a prefix
  // cannot separate them. The explicit length 3 keeps the embedded zero byte, where a plain
  // literal would end after "a". "\xff\xfe" is not valid UTF-8.
  const std::vector<Value> texts = {
      Value::str("beta"), Value::str("Alpha"), Value::str("alpha"), Value::str("ALPHA"), Value::str(""),
      Value::str("a common prefix longer than sixteen bytes, then x"),
      Value::str("a common prefix longer than sixteen bytes, then W"), Value::str(std::string("a\0b", 3)),
      Value::str("a"), Value::str("Äpfel"), Value::str("äpfel"), Value::str("Zebra"), Value::str("\xff\xfe"),
      Value::str("alpha ")};
  // Puts the same content side by side under different kinds: 10 and "10", true and "true", the NA
  // error and "#n/a", and 45000 as date and as integer.
  const std::vector<Value> mixed = {
      Value::integer(10), Value::str("9"), Value::floating(9.5), Value::str("10"), Value::str("1e3"),
      Value::boolean(true), Value::boolean(false), Value::str("true"), Value::error(ErrorKind::NA),
      Value::str("#n/a"), Value::date(45000), Value::integer(45000), Value::floating(nan), Value::str("abc"),
      Value::null()};
  struct Case {
    const char* name;
    std::vector<Value> pool;
  };
  for (const Case& test : {Case{"numbers", numbers}, Case{"texts", texts}, Case{"mixed", mixed}}) {
    SCOPED_TRACE(test.name);
    // Each pool as it is, then long columns drawn from it with blanks: long
    // enough for the sort's runs and merges, with many equal keys.
    std::vector<std::vector<const Value*>> columns;
    // Columns hold pointers into test.pool, which lives as long as the loop's initializer list, so
    // they stay valid for the whole iteration.
    std::vector<const Value*> plain;
    for (const Value& v : test.pool) plain.push_back(&v);
    columns.push_back(plain);
    const Value empty;
    Lcg lcg{42};
    for (std::size_t n : {3u, 70u, 2000u}) {
      std::vector<const Value*> column;
      for (std::size_t i = 0; i < n; ++i) {
        // Two draws lie past the pool and give the two sorts of blank. With the 11 numbers the
        // draw is 0 to 12: 11 becomes a null pointer, 12 the address of an empty Value.
        const std::uint32_t pick = lcg.next(static_cast<std::uint32_t>(test.pool.size()) + 2);
        column.push_back(pick < test.pool.size() ? &test.pool[pick] : pick == test.pool.size() ? nullptr : &empty);
      }
      columns.push_back(column);
    }
    for (const auto& column : columns)
      for (const bool descending : {false, true}) {
        SortKeys keys(column.size());
        // A null entry is skipped, leaving its key unset; the order must still match the
        // reference, which compares it as an empty Value.
        for (std::size_t i = 0; i < column.size(); ++i)
          if (column[i]) keys.set(i, *column[i]);
        // Whole permutations are compared, so the order among equal keys has to match too.
        EXPECT_EQ(keys.order(descending), reference_order(column, descending))
            << column.size() << " keys, " << (descending ? "descending" : "ascending");
      }
  }
  EXPECT_TRUE(SortKeys(0).order(false).empty());
}

// ---- row moves --------------------------------------------------------------

using Cells = std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t>;

// The map makes the result independent of the order in which cells are visited. as_integer suits
// this test, which stores nothing but integers.
Cells cells_at(const Sheet& sheet) {
  Cells out;
  sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out[{r, c}] = cell.value.as_integer(); });
  return out;
}

TEST(SheetRowMoves, AgreeWithARemapOfTheSameRows) {
  // Rows of every shape: gaps, cells only inside or only outside the moved
  // columns, rows wider than a chunk, rows at the far end of the grid.
  Lcg lcg{7};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every fifth round starts 40 rows below UINT32_MAX; the others start at row 1 to 5.
    const std::uint32_t first = round % 5 == 4 ? UINT32_MAX - 40 : 1 + lcg.next(5);
    const std::uint32_t last = first + lcg.next(40);
    // c1 is drawn before c2, since declarators are evaluated in order. Every third round may span
    // up to 300 columns, the others at most 4.
    const std::uint32_t c1 = 1 + lcg.next(4), c2 = c1 + lcg.next(round % 3 == 0 ? 300 : 4);
    Sheet sheet;
    for (std::uint32_t r = first > 3 ? first - 3 : 0; r <= last + 3 && r >= (first > 3 ? first - 3 : 0); ++r) {
      const std::uint32_t shape = lcg.next(6);
      if (shape == 0) continue;  // no row
      // With c1 = 2 and c2 = 4, shape 1 fills columns 2 to 4, shape 2 fills 5 to 10, and the rest
      // cover 0 to 10, shape 4 keeping about a third of the cells.
      std::uint32_t from = shape == 1 ? c1 : shape == 2 ? c2 + 1 : 0, to = shape == 1 ? c2 : c2 + 6;
      if (shape == 3 && round % 3 == 0) to = c2 + 200;  // several chunks
      // Columns stay below 1000 (at most 503), so row * 1000 + column is unique and each value
      // tells where its cell came from. The 64-bit row keeps the product from wrapping.
      for (std::uint32_t c = from; c <= to; ++c)
        if (shape != 4 || lcg.next(3) == 0) sheet.put_value(r, c, Value::integer(std::int64_t{r} * 1000 + c));
      if (r == UINT32_MAX) break;
    }
    std::vector<std::uint32_t> to(std::size_t{last} - first + 1);
    std::iota(to.begin(), to.end(), first);
    // Shuffles in place, so to stays a permutation of first..last and no two rows share a target.
    // to[k] is the new row of row first + k: {5, 6, 7} with draws 0 and 1 becomes {7, 6, 5},
    // sending row 5 to 7.
    for (std::size_t i = to.size(); i > 1; --i) std::swap(to[i - 1], to[lcg.next(static_cast<std::uint32_t>(i))]);

    Sheet expected = sheet;
    expected.remap_cells([&](std::uint32_t r, std::uint32_t c, Cell&) -> std::optional<CellPos> {
      if (r < first || r > last || c < c1 || c > c2) return CellPos{r, c};
      return CellPos{to[r - first], c};
    });
    std::size_t seen = 0;
    // The visitor checks what is read, while the returned run carries the cells on to the staging
    // step.
    auto run = sheet.read_rows(first, last, c1, c2, [&](std::uint32_t r, const Sheet::RowCells& in) {
      for (const StoredCell c : in) {
        EXPECT_TRUE(c.row == r && c.col >= c1 && c.col <= c2);
        ++seen;
      }
    });
    std::size_t in_columns = 0;
    for (const auto& [at, v] : cells_at(expected)) {
      in_columns += at.first >= first && at.first <= last && at.second >= c1 && at.second <= c2;
    }
    EXPECT_EQ(seen, in_columns);  // the run holds as many before as after
    // The run is handed over here and must not be used again; the sheet is compared only after the
    // commit.
    auto staged = sheet.stage_row_moves(std::move(run), to);
    sheet.commit_row_moves(staged);
    EXPECT_EQ(cells_at(sheet), cells_at(expected));
    EXPECT_EQ(sheet.size(), expected.size());
    EXPECT_EQ(sheet.used_extent().last_row, expected.used_extent().last_row);
    // Looks each cell up by position as well, because walking the cells does not exercise lookup.
    for (const auto& [at, v] : cells_at(expected)) EXPECT_EQ(sheet.value_ref(at.first, at.second), Value::integer(v));
  }
}

// ---- whole sorts --------------------------------------------------------------

// The plain sort: every key looked up per comparison, every record moved
// through a remap of the whole entry.
void reference_sort(SheetEntry& entry, const CellRange& range, std::uint32_t key_col, bool descending) {
  const std::uint32_t first = range.r1;
  std::vector<const Value*> keys;
  // These pointers refer into the sheet, so the order has to be settled before any cell moves.
  for (std::uint32_t r = first; r <= range.r2; ++r) keys.push_back(&entry.cells.value_ref(r, key_col));
  const std::vector<std::uint32_t> order = reference_order(keys, descending);
  std::vector<std::uint32_t> new_row(order.size());
  // Inverts the order from "which row comes here" to "where does this row go". With first = 5 and
  // order {2, 0, 1}, new_row becomes {6, 7, 5}: row 5 moves to 6, row 7 to 5.
  for (std::size_t i = 0; i < order.size(); ++i) new_row[order[i]] = static_cast<std::uint32_t>(first + i);
  auto where = [&](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
    if (!range.contains(row, col)) return CellPos{row, col};
    return CellPos{new_row[row - first], col};
  };
  // Records and cells go through the same mapping, so they stay together.
  relocate_cell_records(entry, where);
  entry.cells.remap_cells([&](std::uint32_t row, std::uint32_t col, Cell&) { return where(row, col); });
}

TEST(RangeSort, MovesCellsAndRecordsAsThePlainSortDoes) {
  Lcg lcg{11};
  const std::vector<Value> pool = {Value::integer(4), Value::floating(1.5), Value::str("pear"), Value::str("Apple"),
                                   Value::str("apple"), Value::boolean(true), Value::str("10"), Value::integer(10)};
  // Also on sheets that never held a formula, where only the key cells are read.
  for (const bool formulas : {true, false}) {
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(round);
      SCOPED_TRACE(formulas);
      Vm vm;
      SheetEntry& e = *vm.entry("sheet1");
      for (std::uint32_t r = 1; r <= 30; ++r)
        for (std::uint32_t c = 1; c <= 7; ++c) {
          // With 8 pool values the draw is 0 to 10, and 8 to 10 leave the cell unwritten.
          const std::uint32_t pick = lcg.next(static_cast<std::uint32_t>(pool.size()) + 3);
          // A formula whose text reads the same in every row.
          if (pick < pool.size())
            e.cells.put(r, c, formulas && lcg.next(6) == 0 ? Cell(pool[pick], "=1+1") : Cell(pool[pick]));
          // Records are drawn whether or not the cell got a value, so the sort must also carry
          // those on blank cells.
          if (lcg.next(5) == 0) e.cell_style_ids[pack_cell_key(r, c)] = lcg.next(4);
          if (lcg.next(7) == 0) e.number_formats[pack_cell_key(r, c)] = lcg.next(3);
          if (lcg.next(9) == 0) e.number_format_overrides[pack_cell_key(r, c)] = 1;
          if (lcg.next(11) == 0) e.cell_style_overrides[pack_cell_key(r, c)] = StylePatch{};
          if (lcg.next(11) == 0) e.style_copies[pack_cell_key(r, c)] = CellPos{1 + lcg.next(30), 1 + lcg.next(7)};
        }
      // r2 reaches at most 29 and c2 at most 6, so row 30 and column 7 are always outside the
      // range and must not change.
      const std::uint32_t r1 = 1 + lcg.next(10), r2 = r1 + lcg.next(20), c1 = 1 + lcg.next(4), c2 = c1 + lcg.next(3);
      const std::uint32_t key_col = c1 + lcg.next(c2 - c1 + 1);
      const bool descending = lcg.next(2) == 1;
      // The copy is taken before either sort, so both start from the same cells and records.
      SheetEntry expected = e;
      reference_sort(expected, CellRange{r1, c1, r2, c2}, key_col, descending);
      // Guards the setup: each pass must really start with, or without, formulas on the sheet.
      ASSERT_EQ(e.cells.may_hold_formulas(), formulas);
      // The final false lets the first row take part, as the reference does by sorting from r1.
      ASSERT_TRUE(sort_range(vm, "sheet1", CellRange{r1, c1, r2, c2}, key_col, descending, false));
      using Stored = std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<Value, std::optional<std::string>>>;
      Stored got, want;
      e.cells.for_each_cell(
          [&](std::uint32_t r, std::uint32_t c, const Cell& cell) { got[{r, c}] = {cell.value, cell.formula_opt()}; });
      expected.cells.for_each_cell(
          [&](std::uint32_t r, std::uint32_t c, const Cell& cell) { want[{r, c}] = {cell.value, cell.formula_opt()}; });
      EXPECT_EQ(got, want);
      // Whole maps are compared, so a record lost, left behind or moved outside the range also
      // fails.
      EXPECT_EQ(e.cell_style_ids, expected.cell_style_ids);
      EXPECT_EQ(e.number_formats, expected.number_formats);
      EXPECT_EQ(e.number_format_overrides, expected.number_format_overrides);
      EXPECT_EQ(e.cell_style_overrides, expected.cell_style_overrides);
      EXPECT_EQ(e.style_copies, expected.style_copies);
    }
  }
}

}  // namespace
}  // namespace quarvid
