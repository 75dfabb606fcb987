// How a sheet stores and walks its cells, checked through its views only:
// every walk must see exactly the stored cells, in order where it promises
// order, across gaps, at the extreme rows and columns, and after changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "alloc_failure.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

using Pos = std::pair<std::uint32_t, std::uint32_t>;
constexpr std::uint32_t kEdge = UINT32_MAX;

std::int64_t tag(std::uint32_t r, std::uint32_t c) { return std::int64_t{r} * 100000 + c; }

// A sheet and the map it must agree with.
struct StorageModel {
  Sheet sheet;
  std::map<Pos, std::int64_t> expected;

  void put(std::uint32_t r, std::uint32_t c) {
    sheet.put_value(r, c, Value::integer(tag(r, c)));
    expected[{r, c}] = tag(r, c);
  }
  void erase(std::uint32_t r, std::uint32_t c) {
    EXPECT_EQ(sheet.erase(r, c), expected.erase({r, c}) == 1) << r << "," << c;
  }
  std::vector<Pos> in(const CellRange& rect) const {
    std::vector<Pos> out;
    for (const auto& [pos, v] : expected)
      if (rect.contains(pos.first, pos.second)) out.push_back(pos);
    return out;
  }
};

std::vector<Pos> ordered(const Sheet& sheet) {
  std::vector<Pos> out;
  sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    EXPECT_EQ(cell.value, Value::integer(tag(r, c)));
    out.emplace_back(r, c);
  });
  return out;
}

std::vector<Pos> unordered(const Sheet& sheet) {
  std::vector<Pos> out;
  sheet.for_each_cell_unordered([&](std::uint32_t r, std::uint32_t c, const Cell&) { out.emplace_back(r, c); });
  std::map<Pos, int> sorted;
  for (const Pos& p : out) ++sorted[p];
  std::vector<Pos> keys;
  for (const auto& [p, n] : sorted) {
    EXPECT_EQ(n, 1) << "visited twice: " << p.first << "," << p.second;
    keys.push_back(p);
  }
  return keys;
}

std::vector<Pos> by_cursor(Sheet::RowCursor rows) {
  std::vector<Pos> out;
  std::uint64_t last_row = 0;
  bool first = true;
  for (; !rows.at_end(); rows.next()) {
    EXPECT_TRUE(first || rows.row() > last_row) << "rows out of order at " << rows.row();
    EXPECT_FALSE(rows.cells().empty()) << "a row without cells: " << rows.row();
    first = false;
    last_row = rows.row();
    for (const StoredCell& c : rows.cells()) {
      EXPECT_EQ(c.row, rows.row());
      EXPECT_EQ(c.cell.value, Value::integer(tag(c.row, c.col)));
      out.emplace_back(c.row, c.col);
    }
  }
  return out;
}

std::vector<Pos> in_rect(const Sheet& sheet, const CellRange& rect) {
  std::vector<Pos> out;
  sheet.for_each_in(rect, [&](std::uint32_t r, std::uint32_t c, const Cell&) { out.emplace_back(r, c); });
  return out;
}

std::vector<Pos> in_rect_unordered(const Sheet& sheet, const CellRange& rect) {
  std::vector<Pos> out;
  sheet.for_each_in_unordered(rect, [&](std::uint32_t r, std::uint32_t c, const Cell&) { out.emplace_back(r, c); });
  std::map<Pos, int> sorted;
  for (const Pos& p : out) ++sorted[p];
  std::vector<Pos> keys;
  for (const auto& [p, n] : sorted) keys.push_back(p);
  EXPECT_EQ(keys.size(), out.size()) << "a cell visited twice";
  return keys;
}

// Positions at the edges of the address space, around gaps and in long runs.
StorageModel edge_model() {
  StorageModel m;
  for (std::uint32_t r : {0u, 1u, 2u, 5u, 0x7fffffffu, 0xfffffffeu, kEdge})
    for (std::uint32_t c : {0u, 1u, 3u, 16384u, 0xfffffffeu, kEdge}) m.put(r, c);
  for (std::uint32_t c = 10; c < 40; ++c) m.put(100, c);    // a wide row
  for (std::uint32_t r = 200; r < 260; ++r) m.put(r, 7);    // a column
  for (std::uint32_t r = 1000; r < 1050; r += 7) m.put(r, r);  // a diagonal with gaps
  return m;
}

TEST(SheetStorage, EveryWalkSeesExactlyTheStoredCellsInItsOrder) {
  StorageModel m = edge_model();
  const std::vector<Pos> all = m.in(CellRange{0, 0, kEdge, kEdge});
  EXPECT_EQ(ordered(m.sheet), all);
  EXPECT_EQ(unordered(m.sheet), all);
  EXPECT_EQ(by_cursor(m.sheet.row_cursor()), all);
  EXPECT_EQ(in_rect(m.sheet, CellRange{0, 0, kEdge, kEdge}), all);
  EXPECT_EQ(in_rect_unordered(m.sheet, CellRange{0, 0, kEdge, kEdge}), all);
  EXPECT_EQ(m.sheet.size(), all.size());
}

TEST(SheetStorage, RectanglesAtTheEdgesAndAcrossGaps) {
  StorageModel m = edge_model();
  // Corners in either order; rectangles touching row and column 0 and the
  // last row and column; one position; a band of columns over every row;
  // empty rectangles between stored cells.
  const std::vector<CellRange> rects = {
      {0, 0, 0, 0},       {kEdge, kEdge, kEdge, kEdge}, {kEdge, 0, 0, kEdge}, {1, 1, 1048576, 16384},
      {0, 3, kEdge, 3},    {0, 4, kEdge, 16383},      {0, 16385, kEdge, kEdge}, {100, 15, 100, 20},
      {101, 0, 199, kEdge}, {2, 2, 4, 4},            {0xfffffffeu, 1, kEdge, 16384}, {5, 0, 5, kEdge},
      {200, 7, 259, 7},   {1000, 1000, 1049, 1049},  {1001, 1001, 1006, 1006}, {6, 0, 99, kEdge},
  };
  for (const CellRange& rect : rects) {
    const CellRange norm{std::min(rect.r1, rect.r2), std::min(rect.c1, rect.c2), std::max(rect.r1, rect.r2),
                         std::max(rect.c1, rect.c2)};
    const std::vector<Pos> want = m.in(norm);
    const auto where = ::testing::Message() << rect.r1 << "," << rect.c1 << ":" << rect.r2 << "," << rect.c2;
    EXPECT_EQ(in_rect(m.sheet, rect), want) << where;
    EXPECT_EQ(in_rect_unordered(m.sheet, rect), want) << where;
    EXPECT_EQ(by_cursor(m.sheet.rows_in(rect)), want) << where;
  }
}

TEST(SheetStorage, RectanglesOfADenseBlockProbeOrWalkAlike) {
  // Small rectangles are probed position by position and large ones walked;
  // both give the same cells, and a walk that answers false stops at once.
  StorageModel m;
  for (std::uint32_t r = 1; r <= 40; ++r)
    for (std::uint32_t c = 1; c <= 40; ++c)
      if ((r * 7 + c * 3) % 5 != 0) m.put(r, c);
  for (const CellRange& rect :
       {CellRange{3, 3, 5, 5}, CellRange{1, 1, 40, 40}, CellRange{1, 1, 1000, 1000}, CellRange{10, 39, 2000, 41}}) {
    EXPECT_EQ(in_rect(m.sheet, rect), m.in(rect));
    EXPECT_EQ(in_rect_unordered(m.sheet, rect), m.in(rect));
    int calls = 0;
    m.sheet.for_each_in(rect, [&](std::uint32_t, std::uint32_t, const Cell&) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
  }
  int calls = 0;
  m.sheet.for_each_cell([&](std::uint32_t, std::uint32_t, const Cell&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  calls = 0;
  m.sheet.for_each_cell_unordered([&](std::uint32_t, std::uint32_t, const Cell&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(SheetStorage, RowCursorSkipsGapsAndSeeksForward) {
  StorageModel m;
  for (std::uint32_t r : {2u, 3u, 9u, 500u, 0xfffffffeu, kEdge})
    for (std::uint32_t c : {1u, 4u, kEdge}) m.put(r, c);

  // One row, a run of rows, a run without stored rows.
  EXPECT_EQ(by_cursor(m.sheet.row_cursor(9, 9)), m.in(CellRange{9, 0, 9, kEdge}));
  EXPECT_EQ(by_cursor(m.sheet.row_cursor(3, 500)), m.in(CellRange{3, 0, 500, kEdge}));
  EXPECT_TRUE(m.sheet.row_cursor(10, 499).at_end());
  EXPECT_EQ(by_cursor(m.sheet.row_cursor(kEdge, kEdge)), m.in(CellRange{kEdge, 0, kEdge, kEdge}));

  auto rows = m.sheet.row_cursor();
  ASSERT_FALSE(rows.at_end());
  EXPECT_EQ(rows.row(), 2u);
  rows.seek(4);  // the next stored row at or after 4
  EXPECT_EQ(rows.row(), 9u);
  rows.seek(1);  // never back
  EXPECT_EQ(rows.row(), 9u);
  rows.next();
  EXPECT_EQ(rows.row(), 500u);
  rows.seek(0xfffffffeu);
  EXPECT_EQ(rows.row(), 0xfffffffeu);
  rows.next();
  ASSERT_FALSE(rows.at_end());
  EXPECT_EQ(rows.row(), kEdge);  // the last row is reached, and ends the walk
  rows.next();
  EXPECT_TRUE(rows.at_end());
  rows.next();
  EXPECT_TRUE(rows.at_end());

  // A rectangle's cursor passes rows whose cells all lie outside its columns.
  m.put(600, 2);
  EXPECT_EQ(by_cursor(m.sheet.rows_in(CellRange{1, 2, kEdge, 3})), (std::vector<Pos>{{600, 2}}));
  auto band = m.sheet.rows_in(CellRange{1, 2, kEdge, 4});
  ASSERT_FALSE(band.at_end());
  EXPECT_EQ(band.row(), 2u);
  band.seek(501);
  ASSERT_FALSE(band.at_end());
  EXPECT_EQ(band.row(), 600u);
  band.next();
  EXPECT_EQ(band.row(), 0xfffffffeu);
}

TEST(SheetStorage, WalksFollowEraseAndPutAgain) {
  StorageModel m = edge_model();
  (void)ordered(m.sheet);  // the ordered views now have their order at hand
  m.erase(100, 20);
  m.erase(kEdge, kEdge);
  m.erase(0, 0);
  m.erase(77, 77);  // never stored
  m.put(100, 20);   // back again
  m.put(50, 50);    // new
  EXPECT_EQ(ordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));
  EXPECT_EQ(by_cursor(m.sheet.rows_in(CellRange{0, 0, 100, kEdge})), m.in(CellRange{0, 0, 100, kEdge}));

  // Overwriting a stored cell keeps the order and shows the new value.
  m.sheet.put(100, 21, Cell(Value::integer(tag(100, 21)), "1+1"));
  ASSERT_TRUE(m.sheet.replace_value(100, 22, Value::integer(tag(100, 22))));
  bool saw_formula = false;
  m.sheet.for_each_in(CellRange{100, 21, 100, 21}, [&](std::uint32_t, std::uint32_t, const Cell& cell) {
    saw_formula = cell.has_formula() && cell.formula() == "1+1";
  });
  EXPECT_TRUE(saw_formula);
  EXPECT_EQ(ordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));

  // Growing the store (reserve, then many puts) keeps every walk right.
  m.sheet.reserve(m.sheet.size() + 5000);
  for (std::uint32_t i = 1; i <= 3000; ++i) m.put(10000 + i / 50, i % 50 + 1);
  EXPECT_EQ(ordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));
  EXPECT_EQ(unordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));

  // Puts into the row put last, after that row was emptied and made again,
  // after a block added many rows, and after the sheet was assigned anew.
  m.put(70000, 1);
  m.erase(70000, 1);
  m.put(70000, 2);
  std::vector<std::vector<Value>> block(200);
  for (std::uint32_t i = 0; i < 200; ++i) {
    for (std::uint32_t c = 1; c <= 3; ++c) {
      block[i].push_back(Value::integer(tag(70000 + i, c)));
      m.expected[{70000 + i, c}] = tag(70000 + i, c);
    }
  }
  m.sheet.put_block(70000, 1, block);
  m.put(70000, 5);
  m.put(70199, 9);
  const Sheet copy = m.sheet;
  m.sheet = copy;
  m.put(70199, 10);
  EXPECT_EQ(ordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));
  EXPECT_EQ(ordered(copy).size(), m.expected.size() - 1);

  m.sheet.clear();
  m.expected.clear();
  EXPECT_TRUE(ordered(m.sheet).empty());
  EXPECT_TRUE(m.sheet.row_cursor().at_end());
  m.put(3, 3);
  EXPECT_EQ(ordered(m.sheet), (std::vector<Pos>{{3, 3}}));
}

TEST(SheetStorage, CopiesAndMovesWalkTheirOwnCells) {
  StorageModel m = edge_model();
  (void)ordered(m.sheet);
  Sheet copy = m.sheet;
  m.erase(100, 10);
  m.put(7, 7);
  EXPECT_EQ(ordered(m.sheet), m.in(CellRange{0, 0, kEdge, kEdge}));
  std::vector<Pos> copied = ordered(copy);
  EXPECT_EQ(copied.size(), m.expected.size());  // one erased, one added
  EXPECT_NE(std::find(copied.begin(), copied.end(), Pos{100, 10}), copied.end());

  Sheet moved = std::move(copy);
  EXPECT_EQ(ordered(moved), copied);
  Sheet assigned;
  assigned.put_value(1, 1, Value::integer(1));
  (void)assigned.row_cursor();
  assigned = moved;
  EXPECT_EQ(ordered(assigned), copied);
  assigned = std::move(moved);
  EXPECT_EQ(ordered(assigned), copied);
  EXPECT_EQ(by_cursor(assigned.row_cursor()), copied);
}

// Shapes that crowd the store (wide rows, a long column, a diagonal) must
// still store, find and erase every cell.
TEST(SheetStorage, CrowdedShapesStoreFindAndEraseEveryCell) {
  struct Shape {
    const char* name;
    std::vector<Pos> cells;
  };
  std::vector<Shape> shapes(3);
  shapes[0].name = "wide rows";
  for (std::uint32_t r = 1; r <= 30; ++r)
    for (std::uint32_t c = 1; c <= 16384; ++c) shapes[0].cells.emplace_back(r, c);
  shapes[1].name = "one long column";
  for (std::uint32_t r = 1; r <= 300000; ++r) shapes[1].cells.emplace_back(r, 3);
  shapes[2].name = "diagonal";
  for (std::uint32_t i = 1; i <= 100000; ++i) shapes[2].cells.emplace_back(i, i);
  for (const Shape& shape : shapes) {
    Sheet sheet;
    for (const auto& [r, c] : shape.cells) sheet.put_value(r, c, Value::integer(tag(r, c)));
    ASSERT_EQ(sheet.size(), shape.cells.size()) << shape.name;
    for (const auto& [r, c] : shape.cells) ASSERT_EQ(sheet.value_ref(r, c), Value::integer(tag(r, c))) << shape.name;
    EXPECT_EQ(ordered(sheet), shape.cells) << shape.name;  // each shape was put in (row, column) order
    for (std::size_t i = 0; i < shape.cells.size(); i += 2)
      ASSERT_TRUE(sheet.erase(shape.cells[i].first, shape.cells[i].second)) << shape.name;
    for (std::size_t i = 0; i < shape.cells.size(); ++i)
      ASSERT_EQ(sheet.find(shape.cells[i].first, shape.cells[i].second) != nullptr, i % 2 == 1) << shape.name;
    std::vector<Pos> odd;
    for (std::size_t i = 1; i < shape.cells.size(); i += 2) odd.push_back(shape.cells[i]);
    EXPECT_EQ(by_cursor(sheet.row_cursor()), odd) << shape.name;
  }
}

// Wide rows edited anywhere (puts in scrambled order, erases, moves within
// the row in both directions and onto stored cells, blocks written over
// them) must agree with a plain map in every walk and every window of
// columns.
TEST(SheetStorage, WideRowsEditedAnywhereAgreeWithAMap) {
  Sheet sheet;
  std::map<Pos, std::int64_t> want;
  std::int64_t next_value = 1;
  const auto put = [&](std::uint32_t r, std::uint32_t c) {
    sheet.put_value(r, c, Value::integer(next_value));
    want[{r, c}] = next_value++;
  };
  using Row = std::tuple<std::uint32_t, std::uint32_t, std::int64_t>;
  const auto expected_in = [&](const CellRange& rect) {
    std::vector<Row> out;
    for (const auto& [pos, v] : want)
      if (rect.contains(pos.first, pos.second)) out.emplace_back(pos.first, pos.second, v);
    return out;
  };
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    std::vector<Row> all;
    sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      all.emplace_back(r, c, cell.value.as_integer());
    });
    ASSERT_EQ(all, expected_in(CellRange{0, 0, kEdge, kEdge}));
    EXPECT_EQ(sheet.size(), want.size());
    for (const auto& [pos, v] : want) ASSERT_EQ(sheet.value_ref(pos.first, pos.second), Value::integer(v));
    std::vector<Row> any;
    sheet.for_each_cell_unordered([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      any.emplace_back(r, c, cell.value.as_integer());
    });
    std::sort(any.begin(), any.end());
    EXPECT_EQ(any, all);
    // Windows of columns starting and ending everywhere, so some fall on
    // the seams between the runs a wide row is kept in.
    for (std::uint32_t c1 = 0; c1 < 2200; c1 += 13) {
      for (std::uint32_t width : {1u, 40u, 333u}) {
        const CellRange rect{3, c1, 7, c1 + width};
        std::vector<Row> seen;
        for (auto rows = sheet.rows_in(rect); !rows.at_end(); rows.next())
          for (const StoredCell& c : rows.cells()) seen.emplace_back(c.row, c.col, c.cell.value.as_integer());
        ASSERT_EQ(seen, expected_in(rect)) << c1 << "+" << width;
        std::vector<Row> unordered_seen;
        sheet.for_each_in_unordered(rect, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
          unordered_seen.emplace_back(r, c, cell.value.as_integer());
        });
        std::sort(unordered_seen.begin(), unordered_seen.end());
        ASSERT_EQ(unordered_seen, seen) << c1 << "+" << width;
      }
    }
  };

  // 700 cells of row 5, every third column, put in a scrambled order.
  std::vector<std::uint32_t> cols;
  for (std::uint32_t i = 0; i < 700; ++i) cols.push_back(1 + 3 * ((i * 337) % 700));
  for (const std::uint32_t c : cols) put(5, c);
  put(6, 10);
  check("scrambled puts");
  for (std::size_t i = 0; i < cols.size(); i += 3) {
    EXPECT_TRUE(sheet.erase(5, cols[i]));
    want.erase({5, cols[i]});
  }
  EXPECT_FALSE(sheet.erase(5, 2));
  check("erases");

  // Moves within the row: to a free column far right and far left (past
  // many stored cells), to the free column beside it, onto a stored cell,
  // to the row's extreme columns, and a move of a cell that is not stored.
  const auto first_stored_from = [&](std::uint32_t c) { return want.lower_bound({5, c})->first.second; };
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> moves = {
      {first_stored_from(10), 1900},   {first_stored_from(1800), 30},  {first_stored_from(900), 0},
      {first_stored_from(600), kEdge},   {first_stored_from(1000), first_stored_from(1000) + 1},
      {first_stored_from(300), first_stored_from(1500)}, {first_stored_from(1600), first_stored_from(200)},
  };
  for (const auto& [from, to] : moves) {
    ASSERT_NE(from, to);
    ASSERT_TRUE(sheet.move_cell(5, from, 5, to)) << from << "->" << to;
    want[{5, to}] = want[{5, from}];
    want.erase({5, from});
  }
  EXPECT_FALSE(sheet.move_cell(5, 2, 5, 3));
  check("moves within the row");

  // A block over a new row, the wide row (replacing some cells, keeping
  // those around it), a narrow row, a row given no values and a short row.
  std::vector<std::vector<Value>> block(5);
  for (std::size_t r = 0; r < block.size(); ++r) {
    const std::size_t width = r == 3 ? 0 : r == 4 ? 7 : 300;
    for (std::size_t j = 0; j < width; ++j) {
      block[r].push_back(Value::integer(next_value));
      want[{static_cast<std::uint32_t>(4 + r), static_cast<std::uint32_t>(100 + j)}] = next_value++;
    }
  }
  sheet.put_block(4, 100, block);
  check("a block written over them");
  EXPECT_EQ(sheet.used_extent().last_row, 8u);
  EXPECT_EQ(sheet.used_extent().last_col, kEdge);
}

// One pass of remap_cells against the same mapping applied to a map: rows
// moved whole, columns renumbered with some dropped, rows permuted, two rows
// landing on one, cells scattered over rows; two cells on one position fail.
TEST(SheetStorage, RemapMovesEveryCellWhereTheMappingSays) {
  using Map = std::function<std::optional<CellPos>(std::uint32_t, std::uint32_t)>;
  struct Case {
    const char* name;
    Map where;
  };
  const std::vector<Case> cases = {
      {"rows down", [](std::uint32_t r, std::uint32_t c) { return CellPos{r + 10, c}; }},
      {"a column deleted",
       [](std::uint32_t r, std::uint32_t c) -> std::optional<CellPos> {
         if (c == 50) return std::nullopt;
         return CellPos{r, c > 50 ? c - 1 : c};
       }},
      {"rows reversed", [](std::uint32_t r, std::uint32_t c) { return CellPos{100 - r, c}; }},
      {"row 6 onto row 5's dropped columns",
       [](std::uint32_t r, std::uint32_t c) -> std::optional<CellPos> {
         if (r == 5 && c <= 80) return std::nullopt;
         if (r == 6) return CellPos{5, c};
         return CellPos{r, c};
       }},
      {"transposed", [](std::uint32_t r, std::uint32_t c) { return CellPos{c, r}; }},
      {"a block moved right within its rows",
       [](std::uint32_t r, std::uint32_t c) -> std::optional<CellPos> {
         if (c >= 100 && c < 110) return CellPos{r, c + 500};
         return CellPos{r, c};
       }},
      {"a short row's cells reordered",
       [](std::uint32_t r, std::uint32_t c) { return CellPos{r, r == 6 ? (c == 3 ? 90 : c == 77 ? 2 : c) : c}; }},
      {"short rows reversed within themselves", [](std::uint32_t r, std::uint32_t c) { return CellPos{r, 1000 - c}; }},
  };
  const auto fill = [](Sheet& sheet, std::map<Pos, std::int64_t>& want) {
    for (std::uint32_t c = 1; c <= 300; ++c) want[{5, c}] = tag(5, c);  // a row of several runs
    for (std::uint32_t c : {3u, 41u, 50u, 77u}) want[{6, c}] = tag(6, c);
    for (std::uint32_t r = 7; r <= 30; ++r) want[{r, r}] = tag(r, r);
    for (const auto& [pos, v] : want) sheet.put_value(pos.first, pos.second, Value::integer(v));
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Sheet sheet;
    std::map<Pos, std::int64_t> before, want;
    fill(sheet, before);
    for (const auto& [pos, v] : before)
      if (const auto to = test.where(pos.first, pos.second)) want[{to->row, to->col}] = v;
    sheet.remap_cells([&](std::uint32_t r, std::uint32_t c, Cell& cell) {
      if (r == 7) cell.set_formula("=1");  // a change made on the way is kept
      return test.where(r, c);
    });
    std::map<Pos, std::int64_t> got;
    sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      got[{r, c}] = cell.value.as_integer();
      EXPECT_EQ(cell.has_formula(), cell.value.as_integer() == tag(7, 7)) << r << "," << c;
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(sheet.size(), want.size());
    for (const auto& [pos, v] : want) EXPECT_EQ(sheet.value_ref(pos.first, pos.second), Value::integer(v));
  }
  for (const Map& clash : std::vector<Map>{
           [](std::uint32_t r, std::uint32_t c) { return CellPos{r == 6 ? 5 : r, c}; },  // rows merged
           [](std::uint32_t r, std::uint32_t c) { return CellPos{r, c == 77 ? 78 : c}; },  // within a row
           [](std::uint32_t r, std::uint32_t) { return CellPos{r, 1}; },                   // scattered
       }) {
    Sheet sheet;
    std::map<Pos, std::int64_t> before;
    fill(sheet, before);
    sheet.put_value(6, 78, Value::integer(1));
    EXPECT_THROW(sheet.remap_cells([&](std::uint32_t r, std::uint32_t c, Cell&) { return clash(r, c); }),
                 InternalError);
  }
}

TEST(SheetStorage, UsedExtentFollowsTheLastRowAndColumn) {
  Sheet sheet;
  sheet.put_value(kEdge, 2, Value::integer(1));
  sheet.put_value(3, kEdge, Value::integer(1));
  EXPECT_EQ(sheet.used_extent().last_row, kEdge);
  EXPECT_EQ(sheet.used_extent().last_col, kEdge);
  EXPECT_TRUE(sheet.erase(kEdge, 2));
  EXPECT_EQ(sheet.used_extent().last_row, 3u);
  sheet.put_value(3, kEdge, Value());  // still stored, no longer counted
  EXPECT_FALSE(sheet.used_extent().any());
  EXPECT_EQ(sheet.size(), 1u);
  Sheet copy = sheet;
  copy.put_value(8, 9, Value::integer(1));
  EXPECT_EQ(copy.used_extent().last_row, 8u);
  EXPECT_FALSE(sheet.used_extent().any());
}

}  // namespace
}  // namespace quarvid

namespace quarvid {
namespace {

TEST(SheetStorage, KnowsWhetherItMayHoldDatesOrFormulas) {
  // Every way a cell is stored marks a Date or a formula; the marks travel
  // with copies and moves and go only with clear().
  const auto with = [](auto&& store) {
    Sheet s;
    s.put_value(1, 1, Value::integer(3));
    s.put_value(1, 2, Value::str("x"));
    EXPECT_FALSE(s.may_hold_dates());
    EXPECT_FALSE(s.may_hold_formulas());
    store(s);
    return s;
  };
  const auto marks = [](const Sheet& s) { return std::pair{s.may_hold_dates(), s.may_hold_formulas()}; };
  using Marks = std::pair<bool, bool>;
  EXPECT_EQ(marks(with([](Sheet& s) { s.put_value(2, 2, Value::date(45000)); })), Marks(true, false));
  EXPECT_EQ(marks(with([](Sheet& s) { s.put(2, 2, Cell(Value::date(45000), "TODAY()")); })), Marks(true, true));
  EXPECT_EQ(marks(with([](Sheet& s) { s.put(2, 2, Cell(Value::integer(1), "1")); })), Marks(false, true));
  EXPECT_EQ(marks(with([](Sheet& s) { s.replace_value(1, 1, Value::date(45000)); })), Marks(true, false));
  EXPECT_EQ(marks(with([](Sheet& s) { s.put_block(3, 1, {{Value::integer(1), Value::date(45000)}}); })),
            Marks(true, false));
  EXPECT_EQ(marks(with([](Sheet& s) { s.put_block(3, 1, {{Value::integer(1), Value::floating(2.5)}}); })),
            Marks(false, false));
  EXPECT_EQ(marks(with([](Sheet& s) { s.replace_value(9, 9, Value::date(45000)); })), Marks(false, false));
  // A remap that gives a cell a formula marks it too.
  EXPECT_EQ(marks(with([](Sheet& s) {
              s.remap_cells([](std::uint32_t row, std::uint32_t col, Cell& cell) {
                if (col == 1) cell.set_formula("2");
                return std::optional<CellPos>(CellPos{row, col});
              });
            })),
            Marks(false, true));

  Sheet dated = with([](Sheet& s) { s.put(2, 2, Cell(Value::date(45000), "TODAY()")); });
  Sheet copy = dated;
  EXPECT_EQ(marks(copy), Marks(true, true));
  Sheet moved = std::move(dated);
  EXPECT_EQ(marks(moved), Marks(true, true));
  moved.clear();
  EXPECT_EQ(marks(moved), Marks(false, false));
}

}  // namespace
}  // namespace quarvid

namespace quarvid {
namespace {

// The filled places of a line computed from the stored cells (walked in
// row and column order), as the sheet would give them if it kept nothing.
std::vector<std::uint32_t> filled_places(const Sheet& sheet, bool column, std::uint32_t line) {
  std::vector<std::uint32_t> out;
  sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (!cell.blank() && (column ? c : r) == line) out.push_back(column ? r : c);
  });
  return out;
}

// A kept line's places, through the line's own search; an empty list and a
// failure for none.
::testing::AssertionResult same_places(const FilledLine* line, const std::vector<std::uint32_t>& want) {
  if (line == nullptr) return ::testing::AssertionFailure() << "no line kept";
  std::vector<std::uint32_t> got;
  line->for_each(0, UINT32_MAX, [&](std::uint32_t p) { got.push_back(p); });
  if (got != want || line->count() != want.size())
    return ::testing::AssertionFailure() << got.size() << " places (count " << line->count() << "), want "
                                         << want.size();
  // The first filled place at or after each place, and between them.
  for (std::size_t i = 0; i <= want.size(); ++i) {
    const bool last = i == want.size();
    const std::uint32_t from = i == 0 ? 0 : want[i - 1] + 1;
    for (const std::uint32_t p : {from, last ? from + 700 : want[i]}) {
      const std::optional<std::uint32_t> next = line->next(p);
      if (next.has_value() == last || (next && *next != want[i]))
        return ::testing::AssertionFailure() << "next(" << p << ") is wrong";
    }
  }
  return ::testing::AssertionSuccess();
}

// A line's bits against a model through sets, clears and growth: the
// first filled place at or after any place is found through the summary
// levels (three over 300,000 places, four once grown to the most a line
// covers), whatever lies between.
TEST(FilledLine, FindsTheNextFilledPlaceThroughItsSummaries) {
  std::mt19937 rng(7);
  FilledLine line(300'000);
  EXPECT_EQ(line.cover(), 300'032u);  // whole words
  std::set<std::uint32_t> model;
  const auto check = [&](std::uint32_t p) {
    const auto it = model.lower_bound(p);
    const std::optional<std::uint32_t> want = it == model.end() ? std::nullopt : std::optional(*it);
    ASSERT_EQ(line.next(p), want) << "from " << p;
  };
  for (const std::uint32_t p : {0u, 63u, 64u, 4095u, 4096u, 262'143u, 262'144u, 299'999u}) {
    line.set(p, true);
    model.insert(p);
  }
  for (int step = 0; step < 20'000; ++step) {
    // Mostly near the places already filled, some anywhere, a few past the
    // cover (which grows it, up to the most a line covers).
    std::uint32_t p = static_cast<std::uint32_t>(rng() % 300'000);
    if (step % 97 == 0) p = static_cast<std::uint32_t>(rng() % FilledLine::kMaxCover);
    else if (!model.empty() && step % 3 == 0) p = *model.lower_bound(p % (*model.rbegin() + 1)) + rng() % 3;
    p = std::min(p, FilledLine::kMaxCover - 1);
    const bool filled = rng() % 3 != 0;
    ASSERT_TRUE(line.set(p, filled));
    if (filled) model.insert(p);
    else model.erase(p);
    check(static_cast<std::uint32_t>(rng() % (FilledLine::kMaxCover + 100)));
    check(p);
    check(p + 1);
  }
  ASSERT_EQ(line.count(), model.size());
  for (const std::uint32_t p : model) ASSERT_TRUE(line.filled(p));
  for (const std::uint32_t p : std::vector<std::uint32_t>(model.begin(), model.end())) {
    line.set(p, false);
    model.erase(p);
    if (model.size() % 64 == 0) check(0);
  }
  EXPECT_EQ(line.next(0), std::nullopt);
  EXPECT_EQ(line.count(), 0u);
  // No line covers a place past the most it may: setting one changes nothing.
  EXPECT_FALSE(line.set(FilledLine::kMaxCover, true));
  EXPECT_TRUE(line.set(FilledLine::kMaxCover, false));
  EXPECT_EQ(line.next(0), std::nullopt);
  // A blank place past the cover needs no room.
  FilledLine small(10);
  small.set(5'000, false);
  EXPECT_EQ(small.cover(), 64u);
  small.set(5'000, true);
  EXPECT_EQ(small.next(0), 5'000u);
  EXPECT_EQ(small.next(5'001), std::nullopt);
  std::vector<std::uint32_t> stopped;
  for (const std::uint32_t p : {7u, 9u, 800u}) small.set(p, true);
  small.for_each(8, 4'999, [&](std::uint32_t p) { stopped.push_back(p); });
  EXPECT_EQ(stopped, (std::vector<std::uint32_t>{9, 800}));
  stopped.clear();
  small.for_each(0, UINT32_MAX, [&](std::uint32_t p) {
    stopped.push_back(p);
    return p < 9;
  });
  EXPECT_EQ(stopped, (std::vector<std::uint32_t>{7, 9}));
}

// What a sheet's lines hold stays within the budget: the lines asked for
// least recently go first, and a line no search asked for in many asks is
// released when another is made.
TEST(FilledLine, KeptLinesStayWithinTheirBudget) {
  const auto full = [] { return std::make_unique<FilledLine>(FilledLine::kMaxCover); };
  const std::size_t line_bytes = full()->bytes();
  const std::size_t fit = FilledLines::kBudget / line_bytes;
  ASSERT_GT(fit, 8u);
  FilledLines lines;
  using Axis = FilledLines::Axis;
  ASSERT_NE(lines.keep(Axis::Column, 0, full()), nullptr);
  for (std::uint32_t c = 1; c < 3 * fit; ++c) {
    ASSERT_NE(lines.keep(Axis::Column, c, full()), nullptr);
    ASSERT_NE(lines.find(Axis::Column, 0), nullptr) << c;  // asked for every time: kept
    ASSERT_LE(lines.bytes(), FilledLines::kBudget);
  }
  EXPECT_EQ(lines.find(Axis::Column, 1), nullptr);
  EXPECT_NE(lines.find(Axis::Column, 3 * fit - 1), nullptr);
  // A change that lands in a line follows it; past what a line covers it
  // drops it.
  lines.changed(5, 0, true);
  ASSERT_TRUE(lines.find(Axis::Column, 0)->filled(5));
  lines.changed(FilledLine::kMaxCover, 0, true);
  EXPECT_EQ(lines.find(Axis::Column, 0), nullptr);

  FilledLines idle;
  ASSERT_NE(idle.keep(Axis::Row, 1, std::make_unique<FilledLine>(100)), nullptr);
  ASSERT_NE(idle.keep(Axis::Row, 2, std::make_unique<FilledLine>(100)), nullptr);
  for (std::uint64_t k = 0; k <= FilledLines::kIdleAsks; ++k) (void)idle.find(Axis::Row, 2);
  EXPECT_EQ(idle.bytes(), 2 * std::make_unique<FilledLine>(100)->bytes());  // released only when a line is made
  ASSERT_NE(idle.keep(Axis::Row, 3, std::make_unique<FilledLine>(100)), nullptr);
  EXPECT_EQ(idle.find(Axis::Row, 1), nullptr);
  EXPECT_NE(idle.find(Axis::Row, 2), nullptr);
  idle.clear();
  EXPECT_EQ(idle.bytes(), 0u);
}

// The lines a sheet keeps follow every kind of edit: random edits of a few
// columns and rows (values, blank cells, formula cells without a value,
// erases, value replacements, moves within and across rows, blocks, formula
// rewrites, remaps, row permutations, copies, moves and clears), each line
// asked for after every step so that it is kept across the next, and
// compared with the cells as stored. An edit of cells in place, wherever
// it lands (in the middle of a column thousands of rows long, past the
// rows a line covered when it was made), is followed by the kept line, not
// dropped; only the edits that move cells wholesale drop them.
TEST(SheetStorage, KeptFilledLinesFollowEveryEdit) {
  std::mt19937 rng(20240917);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto random_cell = [&]() -> Cell {
    switch (pick(4)) {
      case 0: return Cell();                                     // blank
      case 1: return Cell(Value(), "Z99");                       // a formula without a value: filled
      case 2: return Cell(Value::str("t"));
      default: return Cell(Value::integer(pick(100)));
    }
  };
  Sheet sheet;
  // One column holds thousands of values so that an edit near its top is
  // far from the kept line's end.
  for (std::uint32_t r = 1; r <= 6000; ++r) sheet.put_value(r, 2, Value::integer(r));
  const auto row = [&] {
    const std::uint32_t k = pick(12);
    return k == 0 ? 6000 + pick(9000) : k < 4 ? 1 + pick(6000) : 1 + pick(40);
  };
  const auto col = [&] { return 1 + pick(6); };
  const auto check = [&](int step, const char* what, bool followed) {
    for (std::uint32_t c = 1; c <= 6; ++c) {
      if (followed) {
        ASSERT_NE(sheet.kept_filled_in_column(c), nullptr) << "step " << step << " (" << what << ")";
      }
      ASSERT_TRUE(same_places(sheet.filled_in_column(c), filled_places(sheet, true, c)))
          << "step " << step << " (" << what << "), column " << c;
    }
    for (std::uint32_t r = 1; r <= 8; ++r) {
      if (followed) {
        ASSERT_NE(sheet.kept_filled_in_row(r), nullptr) << "step " << step << " (" << what << ")";
      }
      ASSERT_TRUE(same_places(sheet.filled_in_row(r), filled_places(sheet, false, r)))
          << "step " << step << " (" << what << "), row " << r;
    }
  };
  check(-1, "filled", false);
  for (int step = 0; step < 600; ++step) {
    const char* what = "";
    bool wholesale = false;
    switch (pick(12)) {
      case 0: what = "put"; sheet.put(row(), col(), random_cell()); break;
      case 1: what = "erase"; sheet.erase(row(), col()); break;
      case 2: what = "replace_value"; sheet.replace_value(row(), col(), pick(2) ? Value() : Value::integer(7)); break;
      case 3: {
        what = "move_cell";
        const std::uint32_t r = row(), c = col(), to_r = pick(2) ? r : row(), to_c = col();
        if (r != to_r || c != to_c) sheet.move_cell(r, c, to_r, to_c);
        break;
      }
      case 4: {
        what = "put_block";
        std::vector<std::vector<Value>> block(1 + pick(4));
        for (auto& line : block)
          for (std::uint32_t j = pick(4); j > 0; --j) line.push_back(pick(2) ? Value() : Value::integer(1));
        sheet.put_block(row(), col(), block);
        break;
      }
      case 5: {
        what = "commit_formulas";
        auto staged = sheet.stage_formulas([](std::uint32_t, std::uint32_t, std::string_view) {
          return std::optional<std::string>("Y1");
        });
        sheet.commit_formulas(staged);
        break;
      }
      case 6: {
        what = "remap_cells";
        wholesale = true;
        const std::uint32_t at = row();
        sheet.remap_cells([&](std::uint32_t r, std::uint32_t c, Cell&) -> std::optional<CellPos> {
          if (r == at) return std::nullopt;
          return CellPos{r > at ? r - 1 : r, c};
        });
        break;
      }
      case 7: {
        what = "row moves";
        wholesale = true;
        const std::uint32_t first = 1 + pick(20), last = first + 10;
        std::vector<std::uint32_t> to;
        for (std::uint32_t r = first; r <= last; ++r) to.push_back(last - (r - first));
        auto run = sheet.read_rows(first, last, 1, 3, [](std::uint32_t, const Sheet::RowCells&) {});
        auto staged = sheet.stage_row_moves(std::move(run), to);
        sheet.commit_row_moves(staged);
        break;
      }
      case 8: {
        what = "copy assigned";
        wholesale = true;
        Sheet copy = sheet;
        copy.put_value(1, 1, Value::integer(1));
        sheet = copy;
        break;
      }
      case 9: {
        what = "moved";
        wholesale = true;
        Sheet moved = std::move(sheet);
        sheet = std::move(moved);
        break;
      }
      case 10:
        if (pick(20) == 0) {
          what = "clear";
          wholesale = true;
          sheet.clear();
        }
        break;
      default: what = "put_value"; sheet.put_value(row(), col(), Value::integer(pick(100))); break;
    }
    check(step, what, !wholesale);
  }
}

// A search needs no line past the sheet's last stored row: the sheet tells
// it where that is, through every way rows come and go.
TEST(SheetStorage, TheLastStoredRowFollowsRowsAddedAndRemoved) {
  Sheet sheet;
  EXPECT_EQ(sheet.last_stored_row(), 0u);
  sheet.put_value(5, 2, Value::integer(1));
  sheet.put_value(3, 1, Value::integer(1));
  EXPECT_EQ(sheet.last_stored_row(), 5u);
  sheet.put_block(9, 1, {{Value()}, {Value::integer(2), Value::integer(3)}});
  EXPECT_EQ(sheet.last_stored_row(), 10u);
  EXPECT_EQ(sheet.last_stored_col(10), 2u);
  EXPECT_EQ(sheet.last_stored_col(7), 0u);
  sheet.erase(10, 1);
  sheet.erase(10, 2);
  EXPECT_EQ(sheet.last_stored_row(), 9u);
  sheet.move_cell(9, 1, 12, 1);
  EXPECT_EQ(sheet.last_stored_row(), 12u);
  sheet.remap_cells([](std::uint32_t r, std::uint32_t c, Cell&) -> std::optional<CellPos> {
    return r == 12 ? std::nullopt : std::optional(CellPos{r + 100, c});
  });
  EXPECT_EQ(sheet.last_stored_row(), 105u);
  auto run = sheet.read_rows(103, 106, 1, 3, [](std::uint32_t, const Sheet::RowCells&) {});
  auto staged = sheet.stage_row_moves(std::move(run), std::vector<std::uint32_t>{106, 105, 104, 103});
  sheet.commit_row_moves(staged);
  EXPECT_EQ(sheet.last_stored_row(), 106u);
  const Sheet copy = sheet;
  EXPECT_EQ(copy.last_stored_row(), 106u);
  sheet.clear();
  EXPECT_EQ(sheet.last_stored_row(), 0u);
}

// A cell filled past the rows a line may cover drops the kept line, and
// the line is then not kept: the search walks the cells.
TEST(SheetStorage, ACellPastWhatALineCoversDropsTheLine) {
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 100; r += 3) sheet.put_value(r, 1, Value::integer(r));
  ASSERT_NE(sheet.filled_in_column(1), nullptr);
  sheet.put_value(FilledLine::kMaxCover + 7, 1, Value::integer(1));
  EXPECT_EQ(sheet.kept_filled_in_column(1), nullptr);
  EXPECT_EQ(sheet.filled_in_column(1), nullptr);
  // A blank cell there, or a filled one in another column, leaves a line kept.
  sheet.erase(FilledLine::kMaxCover + 7, 1);
  sheet.put_value(FilledLine::kMaxCover + 7, 2, Value());
  EXPECT_TRUE(same_places(sheet.filled_in_column(1), filled_places(sheet, true, 1)));
  sheet.put_value(FilledLine::kMaxCover + 9, 3, Value::integer(1));
  EXPECT_TRUE(same_places(sheet.kept_filled_in_column(1), filled_places(sheet, true, 1)));
}

// An edit that runs out of memory while a line is kept changes nothing, or
// completes: either way the kept line is the cells' own, whether it
// followed the change (a key cleared in the middle, one past the line's
// cover, which grows it) or was dropped. A line made while memory runs out
// is the cells' own too, or not made.
TEST(SheetStorage, KeptFilledLinesSurviveFailedAllocations) {
  testing_alloc::sweep_allocation_failures([](std::uint64_t n, bool& fired) {
    Sheet sheet;
    for (std::uint32_t r = 1; r <= 64; r += 2) sheet.put_value(r, 1, Value::integer(r));
    ASSERT_NE(sheet.filled_in_column(1), nullptr);
    ASSERT_NE(sheet.filled_in_row(65), nullptr);
    {
      testing_alloc::FailNthAllocation fail(n);
      try {
        sheet.put(33, 1, Cell());                       // cleared in the middle
        sheet.put_value(65, 1, Value::integer(65));     // a new row: room in the store and in the kept line
        sheet.put_value(5000, 1, Value::integer(5000));  // far past the line's cover
      } catch (const std::bad_alloc&) {
      }
      fired = fail.fired();
    }
    ASSERT_TRUE(same_places(sheet.filled_in_column(1), filled_places(sheet, true, 1))) << n;
    ASSERT_TRUE(same_places(sheet.filled_in_row(65), filled_places(sheet, false, 65))) << n;
  });
  testing_alloc::sweep_allocation_failures([](std::uint64_t n, bool& fired) {
    Sheet sheet;
    for (std::uint32_t r = 1; r <= 3000; r += 7) sheet.put_value(r, 2, Value::integer(r));
    const FilledLine* made = nullptr;
    {
      testing_alloc::FailNthAllocation fail(n);
      made = sheet.filled_in_column(2);
      fired = fail.fired();
    }
    if (made != nullptr) {
      ASSERT_TRUE(same_places(made, filled_places(sheet, true, 2))) << n;
    }
    ASSERT_TRUE(same_places(sheet.filled_in_column(2), filled_places(sheet, true, 2))) << n;
  });
}

}  // namespace
}  // namespace quarvid
