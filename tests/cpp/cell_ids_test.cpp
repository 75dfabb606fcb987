// Per-cell ids kept beside the cells: one id per position, walked in (row,
// column) order whatever order they were set in, across chunk boundaries of
// wide rows and at the extreme positions, and moved or dropped by a remap.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "vm/cell_ids.h"

namespace quarvid {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

Pairs walked(const CellIds& ids) { return Pairs(ids.begin(), ids.end()); }

Pairs expected_of(const std::map<std::uint64_t, std::uint32_t>& m) { return Pairs(m.begin(), m.end()); }

TEST(CellIds, OneIdPerPositionWalkedInOrder) {
  // A wide row well past one chunk, a column, and the corners of the grid.
  std::vector<std::uint64_t> keys;
  for (std::uint32_t c = 1; c <= 300; ++c) keys.push_back(pack_cell_key(7, c * 3));
  for (std::uint32_t r = 1; r <= 50; ++r) keys.push_back(pack_cell_key(r * 11, 2));
  for (std::uint32_t r : {0u, 1u, UINT32_MAX})
    for (std::uint32_t c : {0u, 1u, UINT32_MAX}) keys.push_back(pack_cell_key(r, c));
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::uint64_t> order = keys;
    std::shuffle(order.begin(), order.end(), rng);
    CellIds ids;
    std::map<std::uint64_t, std::uint32_t> model;
    for (std::size_t i = 0; i < order.size(); ++i) {
      ids.insert_or_assign(order[i], static_cast<std::uint32_t>(i));
      model[order[i]] = static_cast<std::uint32_t>(i);
    }
    // Set again: replaced, not added.
    for (std::size_t i = 0; i < order.size(); i += 5) {
      ids[order[i]] = 1000 + static_cast<std::uint32_t>(i);
      model[order[i]] = 1000 + static_cast<std::uint32_t>(i);
    }
    EXPECT_EQ(ids.size(), model.size());
    EXPECT_EQ(walked(ids), expected_of(model));
    // Erase every third, then the walk and the look-ups still agree.
    for (std::size_t i = 0; i < order.size(); i += 3) {
      EXPECT_TRUE(ids.erase(order[i]));
      EXPECT_FALSE(ids.erase(order[i]));
      model.erase(order[i]);
    }
    EXPECT_EQ(walked(ids), expected_of(model));
    for (const std::uint64_t k : keys) {
      const auto it = model.find(k);
      EXPECT_EQ(ids.get(k), it == model.end() ? std::nullopt : std::optional<std::uint32_t>(it->second));
      EXPECT_EQ(ids.contains(k), it != model.end());
    }
    // The same ids set in another order are equal; one id more or changed is not.
    CellIds again;
    for (auto it = model.rbegin(); it != model.rend(); ++it) again.insert_or_assign(it->first, it->second);
    EXPECT_EQ(again, ids);
    again[pack_cell_key(7, 3)] += 1;
    EXPECT_NE(again, ids);
  }
  EXPECT_EQ(walked(CellIds{}), Pairs{});
  EXPECT_THROW((void)CellIds{}.at(pack_cell_key(1, 1)), std::out_of_range);
}

TEST(CellIds, RemapMovesAndDrops) {
  CellIds ids;
  for (std::uint32_t c = 1; c <= 200; ++c) ids[pack_cell_key(2, c)] = c;
  ids[pack_cell_key(5, 5)] = 55;
  ids[pack_cell_key(9, 1)] = 91;
  // Row 2's odd columns go to row 9 (after the id already there), its even
  // ones stay with their column halved; row 5 is dropped.
  ids.remap([](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
    if (row == 5) return std::nullopt;
    if (row == 2) return col % 2 ? CellPos{9, col + 1} : CellPos{2, col / 2};
    return CellPos{row, col};
  });
  std::map<std::uint64_t, std::uint32_t> model{{pack_cell_key(9, 1), 91}};
  for (std::uint32_t c = 1; c <= 200; ++c)
    model[c % 2 ? pack_cell_key(9, c + 1) : pack_cell_key(2, c / 2)] = c;
  EXPECT_EQ(walked(ids), expected_of(model));
  EXPECT_EQ(ids.size(), model.size());
}

}  // namespace
}  // namespace quarvid

namespace quarvid {
namespace {

using CellIdModel = std::map<std::uint64_t, std::uint32_t>;

// The same ids put one by one, last key first: another way to the same table.
CellIds rebuilt(const CellIdModel& model) {
  CellIds out;
  for (auto it = model.rbegin(); it != model.rend(); ++it) out.insert_or_assign(it->first, it->second);
  return out;
}

// Canonical: no empty row, neighbouring runs and spans differ.
void expect_canonical(const CellIds& ids) {
  const std::vector<CellIds::Band> bands = ids.bands();
  for (std::size_t i = 0; i < bands.size(); ++i) {
    ASSERT_FALSE(bands[i].spans.empty());
    for (std::size_t k = 1; k < bands[i].spans.size(); ++k) {
      const CellIds::Span& a = bands[i].spans[k - 1];
      const CellIds::Span& b = bands[i].spans[k];
      EXPECT_LT(a.last, b.first);
      EXPECT_FALSE(a.id == b.id && std::uint64_t{a.last} + 1 == b.first);
    }
    if (i > 0 && std::uint64_t{bands[i - 1].last_row} + 1 == bands[i].first_row) {
      EXPECT_FALSE(std::ranges::equal(bands[i - 1].spans, bands[i].spans));
    }
  }
}

TEST(CellIds, RectanglesAreKeptAsRunsOfRowPatterns) {
  // A formatted column, a style on every cell of a block, a banded table:
  // a handful of runs however many cells.
  CellIds ids;
  auto fill = [&](CellRange r, std::uint32_t id) {
    CellIds::Fill f = ids.stage_fill(r);
    ids.commit_fill(f, id);
  };
  fill({2, 2, 1'000'000, 2}, 7);
  fill({1, 1, 1'000'000, 10}, 0);  // over it: every cell
  EXPECT_EQ(ids.size(), 10'000'000u);
  ASSERT_EQ(ids.bands().size(), 1u);
  EXPECT_EQ(ids.bands()[0].spans.size(), 1u);
  fill({500, 3, 500, 3}, 4);  // one cell splits the run in three
  EXPECT_EQ(ids.bands().size(), 3u);
  fill({500, 3, 500, 3}, 0);  // and joins it again
  EXPECT_EQ(ids.bands().size(), 1u);
  EXPECT_EQ(ids.get(pack_cell_key(999'999, 10)), 0u);
  EXPECT_EQ(ids.get(pack_cell_key(1'000'001, 1)), std::nullopt);

  // Banded rows built in order share two patterns.
  CellIds banded;
  CellIds::Appender add(banded);
  for (std::uint32_t r = 1; r <= 1000; ++r)
    for (std::uint32_t c = 1; c <= 5; ++c) add.add(r, c, r % 2 ? 1 : 2);
  add.finish();
  EXPECT_EQ(banded.size(), 5000u);
  EXPECT_EQ(banded.bands().size(), 1000u);
  EXPECT_EQ(banded.bands()[0].spans.data(), banded.bands()[2].spans.data());
  expect_canonical(banded);

  // A staged fill that is never committed changes nothing.
  const CellIds before = ids;
  { CellIds::Fill unused = ids.stage_fill({1, 1, 3, 3}); }
  EXPECT_EQ(ids, before);
}

TEST(CellIds, EveryChangeAgreesWithAMapOfPositions) {
  std::mt19937 rng(11);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 40; ++round) {
    CellIds ids;
    CellIdModel model;
    for (int step = 0; step < 60; ++step) {
      const std::uint32_t op = pick(0, 9);
      if (op < 3) {
        const std::uint64_t key = pack_cell_key(pick(1, 12), pick(1, 9));
        const std::uint32_t id = pick(0, 3);
        ids.insert_or_assign(key, id);
        model[key] = id;
      } else if (op < 5) {
        const std::uint64_t key = pack_cell_key(pick(1, 12), pick(1, 9));
        EXPECT_EQ(ids.erase(key), model.erase(key) == 1);
      } else if (op < 8) {
        const CellRange r{pick(1, 12), pick(1, 9), pick(1, 12), pick(1, 9)};
        const std::uint32_t id = pick(0, 3);
        CellIds::Fill f = ids.stage_fill(r);
        ids.commit_fill(f, id);
        for (std::uint32_t row = r.r1; row <= r.r2; ++row)
          for (std::uint32_t col = r.c1; col <= r.c2; ++col) model[pack_cell_key(row, col)] = id;
      } else if (op == 8) {
        ids.update_each([](std::uint32_t& id) { id = id / 2; });
        for (auto& [key, id] : model) id = id / 2;
      } else {
        // Rows shifted down by two, column 4 dropped, the rest kept.
        ids.remap([](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
          if (col == 4) return std::nullopt;
          return CellPos{row + 2, col};
        });
        CellIdModel moved;
        for (const auto& [key, id] : model)
          if (key_col(key) != 4) moved[pack_cell_key(key_row(key) + 2, key_col(key))] = id;
        model = std::move(moved);
      }
      ASSERT_EQ(walked(ids), expected_of(model)) << "round " << round << " step " << step;
      ASSERT_EQ(ids.size(), model.size());
      expect_canonical(ids);
      EXPECT_EQ(ids, rebuilt(model));
    }
    // Laid over another table: the other's ids where this one has none.
    CellIdModel under;
    for (int i = 0; i < 30; ++i) under[pack_cell_key(pick(1, 16), pick(1, 12))] = pick(0, 3);
    CellIdModel both = model;
    both.insert(under.begin(), under.end());
    EXPECT_EQ(CellIds::overlaid(rebuilt(under), ids), rebuilt(both));
    EXPECT_EQ(walked(CellIds::overlaid(rebuilt(under), ids)), expected_of(both));
    // Appended out of order and with a repeated position: still the same table.
    CellIds appended;
    CellIds::Appender add(appended);
    for (const auto& [key, id] : model) add.add(key_row(key), key_col(key), id + 1);
    for (const auto& [key, id] : model) add.add(key_row(key), key_col(key), id);
    add.finish();
    EXPECT_EQ(appended, ids);
  }
}

}  // namespace
}  // namespace quarvid
