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
