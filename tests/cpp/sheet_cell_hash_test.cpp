#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "vm/sheet.h"

namespace quarvid {
namespace {

// The cell hash keeps a row's cells together; shapes that make long runs of
// neighbouring slots (wide rows, full columns, a diagonal, extreme positions)
// must still store, find and erase every cell.
TEST(CellKeyHash, ClusteredShapesStoreFindAndEraseEveryCell) {
  struct Shape {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
  };
  std::vector<Shape> shapes(4);
  shapes[0].name = "wide rows";
  for (std::uint32_t r = 1; r <= 30; ++r)
    for (std::uint32_t c = 1; c <= 16384; ++c) shapes[0].cells.emplace_back(r, c);
  shapes[1].name = "one long column";
  for (std::uint32_t r = 1; r <= 300000; ++r) shapes[1].cells.emplace_back(r, 3);
  shapes[2].name = "diagonal";
  for (std::uint32_t i = 1; i <= 100000; ++i) shapes[2].cells.emplace_back(i, i);
  shapes[3].name = "extremes";
  for (std::uint32_t a : {0u, 1u, 2u, 0x7fffffffu, 0xfffffffeu, 0xffffffffu})
    for (std::uint32_t b : {0u, 1u, 16384u, 0xffffffffu}) shapes[3].cells.emplace_back(a, b);
  for (const Shape& shape : shapes) {
    Sheet sheet;
    for (const auto& [r, c] : shape.cells) sheet.put_value(r, c, Value::integer(std::int64_t{r} * 100000 + c));
    ASSERT_EQ(sheet.size(), shape.cells.size()) << shape.name;
    for (const auto& [r, c] : shape.cells)
      ASSERT_EQ(sheet.value_ref(r, c), Value::integer(std::int64_t{r} * 100000 + c)) << shape.name;
    for (std::size_t i = 0; i < shape.cells.size(); i += 2)
      ASSERT_TRUE(sheet.erase(shape.cells[i].first, shape.cells[i].second)) << shape.name;
    for (std::size_t i = 0; i < shape.cells.size(); ++i)
      ASSERT_EQ(sheet.find(shape.cells[i].first, shape.cells[i].second) != nullptr, i % 2 == 1) << shape.name;
  }
}

TEST(CellKeyHash, NeighbouringCellsOfARowGetNeighbouringHashesAndDistinctTags) {
  const CellKeyHash hash;
  std::set<std::size_t> tags;
  for (std::uint32_t c = 1; c < 200; ++c) {
    EXPECT_EQ((hash(pack_cell_key(7, c + 1)) >> 7) - (hash(pack_cell_key(7, c)) >> 7), 1u);
    tags.insert(hash(pack_cell_key(7, c)) & 0x7f);
  }
  EXPECT_GT(tags.size(), 64u);  // the tag bits still tell the cells apart
}

}  // namespace
}  // namespace quarvid
