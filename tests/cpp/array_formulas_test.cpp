// The array formula ranges of a sheet: lookups past ranges of every height,
// what settling a reader's ranges keeps, and partial covers.
#include <gtest/gtest.h>

#include "vm/array_formulas.h"
#include "vm/structure/shift_edit.h"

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

ArrayFormula data_table(CellRange ref, CellPos input1, CellPos input2 = {}, std::uint8_t flags = 0) {
  return ArrayFormula{ref, 0, ArrayKind::DataTable, flags, input1, input2};
}

TEST(ArrayFormulas, DataTablesSettleOnCellsWithoutFormulasAndAreNamedAsSuch) {
  Sheet cells;
  for (std::uint32_t col : {2u, 4u, 6u})
    for (std::uint32_t row : {2u, 3u}) cells.put(row, col, Cell(Value::integer(row)));
  cells.put(2, 4, Cell(Value::integer(1), "=1"));  // D2, the anchor of D2:D3, holds a formula
  cells.put(3, 6, Cell(Value::integer(1), "=1"));  // F3, inside F2:F3
  cells.put(5, 2, Cell(Value::integer(1), "=1"));  // B5: an array formula's anchor, not a table's
  ArrayFormulas loaded;
  const ArrayFormula kept = data_table(area(2, 2, 3, 2), CellPos{1, 1});
  for (const ArrayFormula& a : {kept, data_table(area(2, 4, 3, 4), CellPos{1, 1}),
                                data_table(area(2, 6, 3, 6), CellPos{1, 1}),
                                data_table(area(2, 8, 2, 8), CellPos{1, 1}),  // H2 holds no cell
                                data_table(area(5, 2, 5, 2), CellPos{1, 1})})
    loaded.append_loaded(a);
  loaded.settle(cells);
  EXPECT_EQ(loaded.items(), std::vector<ArrayFormula>{kept});
  EXPECT_EQ(check_array_overwrite(loaded, area(3, 1, 3, 2), "").error().message,
            "cannot change part of the data table in B2:B3");
  EXPECT_EQ(part_of_array_text(data_table(area(7, 3, 7, 3), CellPos{1, 1})), "part of the data table in C7");
}

TEST(ArrayFormulas, ADataTablesInputCellsFollowRowEditsAsReferencesDo) {
  // B5:B7 with inputs A2 and A9: each edit's inputs and flags after it.
  const ArrayFormula table = data_table(area(5, 2, 7, 2), CellPos{2, 1}, CellPos{9, 1}, kTwoInputs);
  const struct {
    ShiftEdit edit;
    CellPos input1, input2;
    std::uint8_t flags;
  } cases[] = {
      {ShiftEdit::make(ShiftAxis::Rows, false, 1, 2), {4, 1}, {11, 1}, kTwoInputs},
      {ShiftEdit::make(ShiftAxis::Rows, false, 8, 1), {2, 1}, {10, 1}, kTwoInputs},
      {ShiftEdit::make(ShiftAxis::Rows, true, 2, 1), {2, 1}, {8, 1}, kTwoInputs | kInput1Deleted},
      {ShiftEdit::make(ShiftAxis::Rows, true, 8, 2), {2, 1}, {9, 1}, kTwoInputs | kInput2Deleted},
      {ShiftEdit::make(ShiftAxis::Columns, true, 1, 1), {2, 1}, {9, 1}, kTwoInputs | kInput1Deleted | kInput2Deleted},
      {ShiftEdit::make(ShiftAxis::Columns, false, 1, 3), {2, 4}, {9, 4}, kTwoInputs},
  };
  for (const auto& c : cases) {
    ArrayFormulas arrays;
    arrays.assign({table});
    remap_array_formulas(arrays, c.edit);
    ASSERT_EQ(arrays.size(), 1u);
    const ArrayFormula& after = arrays.items()[0];
    EXPECT_EQ(after.input1, c.input1) << c.edit.shift.first;
    EXPECT_EQ(after.input2, c.input2) << c.edit.shift.first;
    EXPECT_EQ(after.table_flags, c.flags) << c.edit.shift.first;
  }
  // A deleted input stays where it was through later edits.
  ArrayFormulas arrays;
  arrays.assign({data_table(area(5, 2, 7, 2), CellPos{2, 1}, {}, kInput1Deleted)});
  remap_array_formulas(arrays, ShiftEdit::make(ShiftAxis::Rows, false, 1, 4));
  EXPECT_EQ(arrays.items()[0].input1, (CellPos{2, 1}));
  EXPECT_EQ(arrays.items()[0].input2, (CellPos{}));
}

}  // namespace
}  // namespace quarvid
