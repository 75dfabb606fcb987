/*
 * Groups the formula cells by column in one pass, numbering columns as they first appear, then
 * orders those numbers by column for the header's binary searches.
 */
#include "formula/formula_positions.h"

#include "types/merge_sort.h"

namespace quarvid {

FormulaPositions::FormulaPositions(std::span<const CellPos> cells) {
  by_position_.reserve(cells.size());
  FlatMap<std::uint32_t, std::uint32_t> column_of;  // column -> index in columns_
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const CellPos& f = cells[i];
    by_position_.emplace(pack_cell_key(f.row, f.col), i);
    // Cells B1, A2, B2 give column B index 0 and A index 1.
    auto [it, inserted] = column_of.try_emplace(f.col, static_cast<std::uint32_t>(columns_.size()));
    if (inserted) {
      columns_.emplace_back();
      columns_.back().col = f.col;
    }
    // The cells come in (row, column) order, so each column's rows ascend.
    Column& column = columns_[it->second];
    column.rows.push_back(f.row);
    column.cells.push_back(i);
  }
  by_column_.resize(columns_.size());
  for (std::uint32_t k = 0; k < columns_.size(); ++k) by_column_[k] = k;
  // Only indexes move, not the row lists: for B1, A2, B2 the order becomes {1, 0}.
  merge_sort(by_column_, [&](std::uint32_t a, std::uint32_t b) { return columns_[a].col < columns_[b].col; });
}

}  // namespace quarvid
