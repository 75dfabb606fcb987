// Hidden row and column spans: single-index hiding and showing, and the batch
// form used by filters, which must give exactly the single-index outcome.
#include <gtest/gtest.h>

#include <random>

#include "vm/hidden_spans.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// Returns a live reference, so tests can plant a span list directly, reversed spans included.
std::vector<Span>& rows(Vm& vm) { return vm.entry("sheet1")->hidden.rows; }

TEST(HiddenSpans, HidingAppendsSpansInArrivalOrderAndShowingCutsThem) {
  Vm vm;
  vm.set_row_hidden("sheet1", 5, true);
  // Hiding a row that is already covered adds no second span.
  vm.set_row_hidden("sheet1", 5, true);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{5, 5}}));
  vm.set_row_hidden("sheet1", 9, true);
  // Row 6 touches row 5 but gets its own span at the end; neighbours are neither merged nor
  // sorted.
  vm.set_row_hidden("sheet1", 6, true);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{5, 5}, {9, 9}, {6, 6}}));

  rows(vm) = {{5, 9}};
  vm.set_row_hidden("sheet1", 7, false);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{5, 6}, {8, 9}}));
  vm.set_row_hidden("sheet1", 5, false);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{6, 6}, {8, 9}}));
  vm.set_row_hidden("sheet1", 100, false);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{6, 6}, {8, 9}}));

  // Showing row 2 cuts both spans that cover it: {1, 3} splits into {1, 1} and {3, 3}, and {2, 5}
  // shrinks to {3, 5}. The reversed {7, 4} covers nothing and stays as it is.
  rows(vm) = {{1, 3}, {2, 5}, {7, 4}};
  vm.set_row_hidden("sheet1", 2, false);
  EXPECT_EQ(rows(vm), (std::vector<Span>{{1, 1}, {3, 3}, {3, 5}, {7, 4}}));

  vm.set_column_hidden("sheet1", 5, true);
  EXPECT_EQ(vm.entry("sheet1")->hidden.columns, (std::vector<Span>{{5, 5}}));
  EXPECT_EQ(rows(vm), (std::vector<Span>{{1, 1}, {3, 3}, {3, 5}, {7, 4}}));
}

// The batch must match applying set_row_hidden row by row, ascending, on any
// span list (overlaps and reversed spans included).
TEST(HiddenSpans, UncoveredRunsSkipSpansInAnyOrder) {
  using Spans = std::vector<IndexSpan>;
  struct Case {
    Spans hidden;
    // Both bounds are inclusive. The last case matters because stepping past 4294967295 in 32 bits
    // would wrap to 0.
    std::uint32_t lo, hi;
    Spans runs;
  };
  const Case cases[] = {
      {{}, 1, 6, {{1, 6}}},
      {{{3, 4}}, 1, 6, {{1, 2}, {5, 6}}},
      {{{5, 9}, {1, 2}, {4, 4}}, 1, 6, {{3, 3}}},   // unsorted, overlapping the ends
      {{{2, 3}, {2, 5}}, 1, 6, {{1, 1}, {6, 6}}},   // overlapping spans
      {{{1, 6}}, 1, 6, {}},
      {{}, 6, 1, {}},                                // reversed: no runs
      {{{10, 4294967295u}}, 1, 4294967295u, {{1, 9}}},  // a span to the last index
  };
  for (const Case& c : cases) EXPECT_EQ(uncovered_runs(c.hidden, c.lo, c.hi), c.runs);
}

TEST(HiddenSpans, BatchMatchesRowByRowOnRandomSpanLists) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<Span> start;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // Spans lie within rows 1 to 30 while the flagged rows can reach 34, so the batch also runs
      // past them. About one span in eight is reversed.
      const std::uint32_t a = rng() % 30 + 1, b = rng() % 30 + 1;
      start.push_back(rng() % 8 == 0 ? Span{std::max(a, b), std::min(a, b)} : Span{std::min(a, b), std::max(a, b)});
    }
    const std::uint32_t first = rng() % 20 + 1;
    std::vector<std::uint8_t> flags(rng() % 15 + 1);
    for (auto& f : flags) f = rng() % 2;

    Vm one_by_one, batch;
    one_by_one.entry("sheet1")->hidden.rows = start;
    batch.entry("sheet1")->hidden.rows = start;
    // Ascending order matters: new spans are appended as rows are hidden, and the lists are
    // compared with their order, not just as sets of rows.
    for (std::size_t i = 0; i < flags.size(); ++i)
      one_by_one.set_row_hidden("sheet1", first + static_cast<std::uint32_t>(i), flags[i] != 0);
    batch.set_rows_hidden("sheet1", first, flags);
    ASSERT_EQ(batch.entry("sheet1")->hidden.rows, one_by_one.entry("sheet1")->hidden.rows) << "round " << round;
  }
}

TEST(HiddenSpans, BatchOverAMillionRowsIsLinear) {
  Vm vm;
  std::vector<std::uint8_t> flags(1'000'000);
  // Alternating flags are the worst case for the list: 500,000 single-row spans with no two
  // adjacent.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i % 2;
  vm.set_rows_hidden("sheet1", 2, flags);
  EXPECT_EQ(rows(vm).size(), 500'000u);
  std::fill(flags.begin(), flags.end(), 0);
  // Showing the rows one by one, with a scan of the list for each, would take up to 1,000,000 *
  // 500,000 steps. No time limit is asserted, so a slow batch shows up as a long run and not as a
  // failure.
  vm.set_rows_hidden("sheet1", 2, flags);
  EXPECT_TRUE(rows(vm).empty());
}

}  // namespace
}  // namespace quarvid
