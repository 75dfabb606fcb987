// The array formula ranges of a sheet: lookups past ranges of every height,
// what settling a reader's ranges keeps, and partial covers.
#include <gtest/gtest.h>

#include "vm/array_formulas.h"

namespace quarvid {
namespace {

CellRange area(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
  return CellRange{r1, c1, r2, c2};
}

ArrayFormulas of(std::vector<CellRange> refs) {
  std::vector<ArrayFormula> items;
  for (const CellRange& r : refs) items.push_back(ArrayFormula{r});
  ArrayFormulas out;
  out.assign(std::move(items));
  return out;
}

TEST(ArrayFormulas, FindsTheRangeHoldingACellWhateverTheHeightsAround) {
  // A tall range starting high, short ones starting below it, a wide one.
  const ArrayFormulas arrays = of({area(20, 1, 21, 1), area(2, 1, 12, 1), area(5, 2, 5, 2), area(12, 3, 12, 9)});
  const struct {
    std::uint32_t row, col;
    std::optional<CellRange> in;
  } cases[] = {
      {2, 1, area(2, 1, 12, 1)},  {12, 1, area(2, 1, 12, 1)}, {13, 1, std::nullopt}, {1, 1, std::nullopt},
      {5, 2, area(5, 2, 5, 2)},   {6, 2, std::nullopt},       {12, 9, area(12, 3, 12, 9)},
      {12, 10, std::nullopt},     {21, 1, area(20, 1, 21, 1)}, {19, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const ArrayFormula* found = arrays.containing(c.row, c.col);
    EXPECT_EQ(found ? std::optional<CellRange>(found->ref) : std::nullopt, c.in) << c.row << "," << c.col;
  }
  EXPECT_NE(arrays.at_anchor(2, 1), nullptr);
  EXPECT_EQ(arrays.at_anchor(3, 1), nullptr);
  // A cover of part of one is found; one that holds a range whole is not a cut.
  EXPECT_EQ(arrays.first_cut_by(area(10, 1, 30, 1))->ref, area(2, 1, 12, 1));
  EXPECT_EQ(arrays.first_cut_by(area(1, 1, 30, 2)), nullptr);
  ArrayFormulas left = arrays;
  left.erase_within(area(1, 1, 30, 2));
  EXPECT_EQ(left.items(), std::vector<ArrayFormula>{ArrayFormula{area(12, 3, 12, 9)}});
  EXPECT_TRUE(check_array_overwrite(arrays, area(12, 10, 13, 12), ""));
  EXPECT_TRUE(check_array_overwrite(arrays, area(12, 3, 12, 9), ""));  // a whole one
  EXPECT_EQ(check_array_overwrite(arrays, area(12, 8, 12, 12), "cannot write").error().message,
            "cannot write: cannot change part of the array formula in C12:I12");
}

TEST(ArrayFormulas, SettlingKeepsOnlySoundRanges) {
  Sheet cells;
  for (std::uint32_t row : {1u, 4u, 6u, 8u}) cells.put(row, 1, Cell(Value::integer(1), "=B1:B2*2"));
  cells.put(2, 1, Cell(Value::integer(2)));
  cells.put(5, 2, Cell(Value::integer(3), "=1"));  // a formula inside A4:B5
  ArrayFormulas loaded;
  for (const CellRange& r : {area(8, 1, 8, 1), area(1, 1, 2, 1), area(4, 1, 5, 2), area(6, 1, 9, 1),
                             area(3, 1, 3, 1), area(1, 1, 3, 1)})
    loaded.append_loaded(ArrayFormula{r});
  loaded.settle(cells);
  // A1: the later of two at one anchor; A3 holds no formula; A4:B5 and
  // A6:A9 hold another formula (B5, A8), which stays a formula of its own.
  EXPECT_EQ(loaded.items(), (std::vector<ArrayFormula>{ArrayFormula{area(1, 1, 3, 1)}, ArrayFormula{area(8, 1, 8, 1)}}));
  // A range meeting one kept before it goes, though neither holds the
  // other's formula cell.
  Sheet crossing;
  crossing.put(10, 2, Cell(Value::integer(1), "=1"));
  crossing.put(12, 1, Cell(Value::integer(2), "=2"));
  ArrayFormulas overlapping;
  overlapping.append_loaded(ArrayFormula{area(12, 1, 12, 3)});
  overlapping.append_loaded(ArrayFormula{area(10, 2, 12, 2)});
  overlapping.settle(crossing);
  EXPECT_EQ(overlapping.items(), (std::vector<ArrayFormula>{ArrayFormula{area(10, 2, 12, 2)}}));
}

}  // namespace
}  // namespace quarvid
