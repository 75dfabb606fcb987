/*
 * Checks a Sheet through two queries, a walk over the cells of a rectangle and the used extent.
 * Each test builds its own sheet, and the extent tests ask again between edits, so the order of
 * the calls is part of what they check.
 */
#include <gtest/gtest.h>

#include "vm/sheet.h"

namespace quarvid {
namespace {

TEST(Sheet, OrderedIterationInsideRectangleSkipsOutsideCells) {
  Sheet sheet;
  // Insertion order would give 32, 11, 22, so the expected list shows sorting. The cell (1, 5)
  // lies outside by its column alone, (9, 9) by both.
  sheet.put_value(3, 2, Value::integer(32));
  sheet.put_value(1, 1, Value::integer(11));
  sheet.put_value(1, 5, Value::integer(15));
  sheet.put_value(2, 2, Value::integer(22));
  sheet.put_value(9, 9, Value::integer(99));
  std::vector<std::int64_t> seen;
  sheet.for_each_in(CellRange{1, 1, 3, 2}, [&](std::uint32_t, std::uint32_t, const Cell& c) {
    seen.push_back(c.value.as_integer());
  });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{11, 22, 32}));
}

TEST(Sheet, UsedExtentIgnoresEmptyValuesAndFollowsOverwrites) {
  Sheet sheet;
  EXPECT_FALSE(sheet.used_extent().any());
  sheet.put_value(3, 1, Value::integer(1));
  sheet.put_value(10, 4, Value::str("x"));
  sheet.put_value(20, 20, Value());
  EXPECT_EQ(sheet.used_extent().last_row, 10u);
  EXPECT_EQ(sheet.used_extent().last_col, 4u);
  // The cell (10, 4) sets both the last row and the last column, so both must be found again from
  // (3, 1).
  sheet.put_value(10, 4, Value());
  EXPECT_EQ(sheet.used_extent().last_row, 3u);
  EXPECT_EQ(sheet.used_extent().last_col, 1u);
}

TEST(Sheet, UsedExtentSurvivesClearsInsideIt) {
  Sheet sheet;
  sheet.put_value(5, 5, Value::integer(1));
  sheet.put_value(2, 2, Value::integer(1));
  EXPECT_EQ(sheet.used_extent().last_row, 5u);
  // Clearing or erasing cells away from the edge, or cells that held nothing,
  // keeps the answer; clearing the edge finds the smaller extent.
  sheet.put_value(2, 2, Value());
  sheet.put_value(5, 9, Value());
  EXPECT_FALSE(sheet.erase(7, 7));
  EXPECT_EQ(sheet.used_extent().last_row, 5u);
  EXPECT_EQ(sheet.used_extent().last_col, 5u);
  sheet.put_value(3, 3, Value::integer(1));
  EXPECT_TRUE(sheet.erase(5, 5));
  EXPECT_EQ(sheet.used_extent().last_row, 3u);
  EXPECT_EQ(sheet.used_extent().last_col, 3u);
  sheet.put_value(3, 3, Value());
  EXPECT_FALSE(sheet.used_extent().any());
}

}  // namespace
}  // namespace quarvid
