// The rectangles the indexes of a recalculation read, found by a cell:
// random rectangles (narrow and wide, one cell, whole columns and rows, at
// the sheet's far edges) against a plain test of each, owners forgotten and
// their ids given to new owners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "formula/range_index/read_regions.h"

namespace quarvid {
namespace {

struct Read {
  CellRange rect;
  ReadRegions::Owner owner;
};

std::vector<ReadRegions::Owner> holding(ReadRegions& regions, std::uint32_t row, std::uint32_t col) {
  std::vector<ReadRegions::Owner> out;
  regions.owners_holding(row, col, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<ReadRegions::Owner> expected(const std::vector<Read>& reads, std::uint32_t row, std::uint32_t col) {
  std::vector<ReadRegions::Owner> out;
  for (const Read& r : reads)
    if (r.rect.contains(row, col)) out.push_back(r.owner);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadRegions, ACellReachesTheOwnersOfTheRectanglesHoldingIt) {
  std::mt19937 rng(3);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 40; ++round) {
    ReadRegions regions;
    std::vector<Read> reads;
    const auto add = [&](CellRange rect, ReadRegions::Owner owner) {
      regions.add(rect, owner);
      reads.push_back(Read{rect, owner});
    };
    for (ReadRegions::Owner owner = 0; owner < 30; ++owner) {
      for (int k = 0, n = static_cast<int>(pick(1, 3)); k < n; ++k) {
        const std::uint32_t r1 = pick(1, 300), c1 = pick(1, 140);
        switch (pick(0, 5)) {
          case 0: add({r1, c1, r1, c1}, owner); break;                                  // one cell
          case 1: add({1, c1, UINT32_MAX, c1}, owner); break;                           // a whole column
          case 2: add({r1, 1, r1, UINT32_MAX}, owner); break;                           // a whole row
          case 3: add({r1, c1, r1 + pick(0, 80), c1 + pick(0, 100)}, owner); break;    // wide
          case 4: add({UINT32_MAX - pick(0, 5), c1, UINT32_MAX, c1 + pick(0, 3)}, owner); break;  // the last rows
          default: add({r1, c1, r1 + pick(0, 40), c1 + pick(0, 7)}, owner); break;     // narrow
        }
      }
    }
    const auto check = [&] {
      for (int probe = 0; probe < 400; ++probe) {
        const Read& near = reads[pick(0, static_cast<std::uint32_t>(reads.size() - 1))];
        // Cells at and around a rectangle's corners, and anywhere.
        std::uint32_t row = probe % 3 == 0 ? pick(1, 400) : probe % 3 == 1 ? near.rect.r1 : near.rect.r2;
        std::uint32_t col = probe % 2 == 0 ? near.rect.c1 : near.rect.c2;
        if (probe % 5 == 0 && row > 1) --row;
        if (probe % 7 == 0 && col < UINT32_MAX) ++col;
        ASSERT_EQ(holding(regions, row, col), expected(reads, row, col)) << round << ": " << row << "," << col;
      }
    };
    check();
    // Owners gone, and some ids taken by new owners with new rectangles.
    for (ReadRegions::Owner owner = 0; owner < 30; owner += 3) {
      regions.forget(owner);
      std::erase_if(reads, [&](const Read& r) { return r.owner == owner; });
      if (owner % 2 == 0) add({pick(1, 300), pick(1, 140), 300 + pick(0, 10), 140 + pick(0, 70)}, owner);
    }
    check();
  }
}

TEST(ReadRegions, EmptyOnceEveryOwnerIsForgotten) {
  ReadRegions regions;
  EXPECT_TRUE(regions.empty());
  regions.add({1, 1, 10, 1}, 0);
  regions.add({1, 2, 10, 300}, 0);
  regions.add({5, 5, 5, 5}, 1);
  EXPECT_FALSE(regions.empty());
  regions.forget(0);
  EXPECT_FALSE(regions.empty());
  EXPECT_EQ(holding(regions, 5, 5), std::vector<ReadRegions::Owner>{1});
  regions.forget(1);
  EXPECT_TRUE(regions.empty());
  EXPECT_TRUE(holding(regions, 5, 5).empty());
}

}  // namespace
}  // namespace quarvid
