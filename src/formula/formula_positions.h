// The formula cells of a sheet by position, so that those lying in a
// rectangle are found without visiting its positions (a whole column has a
// million): per column that holds formulas, the rows of its formula cells
// in order, and the formula at each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "types/cell_range.h"
#include "types/flat_map.h"
#include "vm/cell_key.h"

namespace quarvid {

class FormulaPositions {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Column {
    std::uint32_t col = 0;
    std::vector<std::uint32_t> rows;   // ascending
    std::vector<std::uint32_t> cells;  // the formula index at each of `rows`
  };

  FormulaPositions() = default;
  // Formula i stands at cells[i]; the cells come in (row, column) order.
  explicit FormulaPositions(std::span<const CellPos> cells);

  // The formula at (row, col), or kNone.
  std::uint32_t at(std::uint32_t row, std::uint32_t col) const {
    const auto it = by_position_.find(pack_cell_key(row, col));
    return it == by_position_.end() ? kNone : it->second;
  }
  // The columns holding formulas, each once, in no particular order.
  std::size_t column_count() const { return columns_.size(); }
  const Column& column(std::uint32_t k) const { return columns_[k]; }

  // The index (as column() takes it) of the column `col`, or kNone when it
  // holds no formula.
  std::uint32_t column_index(std::uint32_t col) const {
    const auto it = std::lower_bound(by_column_.begin(), by_column_.end(), col,
                                     [&](std::uint32_t k, std::uint32_t c) { return columns_[k].col < c; });
    return it != by_column_.end() && columns_[*it].col == col ? *it : kNone;
  }

  // Calls f(k, lo, hi) for each column k (as column(k) names it) inside the
  // rectangle's columns that holds formulas within its rows, from left to
  // right: positions [lo, hi) of its `rows` lie in the rectangle.
  template <typename F>
  void for_each_in(const CellRange& r, F&& f) const {
    auto it = std::lower_bound(by_column_.begin(), by_column_.end(), r.c1,
                               [&](std::uint32_t k, std::uint32_t c) { return columns_[k].col < c; });
    for (; it != by_column_.end() && columns_[*it].col <= r.c2; ++it) {
      const std::vector<std::uint32_t>& rows = columns_[*it].rows;
      const auto lo = static_cast<std::uint32_t>(std::lower_bound(rows.begin(), rows.end(), r.r1) - rows.begin());
      const auto hi = static_cast<std::uint32_t>(std::upper_bound(rows.begin() + lo, rows.end(), r.r2) - rows.begin());
      if (lo < hi) f(*it, lo, hi);
    }
  }

 private:
  FlatMap<std::uint64_t, std::uint32_t> by_position_;
  std::vector<Column> columns_;
  std::vector<std::uint32_t> by_column_;  // indexes of columns_, by ascending column
};

}  // namespace quarvid
