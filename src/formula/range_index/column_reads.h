// A long one-column range read through its column's numbers
// (vm/column_numbers.h), kept by the sheet between calls: what the plain
// aggregates (SUM, AVERAGE, COUNT, COUNTA, COUNTBLANK, MAX, MIN, the
// functions that take a range's numbers as a list, AGGREGATE where it
// leaves nothing out) read in place of the row
// store. Every answer is the one a walk of the range's stored cells in row
// order gives, bit for bit: the numbers in row order, a sum added in that
// order from -0, the error met first.
//
// A range shorter than kLongColumn rows, or over several columns, is read
// from the store as before (nothing here): a walk of a few rows costs less
// than finding the column. The columns and their runs keep at most a
// quarter of what the indexes of one recalculation may
// (RangeCache::budget_for), and during one no more than its indexes leave
// of that budget (range_cache.h): past it, and when memory runs out, a
// range is read from the store as before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "types/cell_range.h"
#include "types/value.h"
#include "vm/column_numbers.h"

namespace quarvid {

class Sheet;

class ColumnRead {
 public:
  static constexpr std::uint64_t kLongColumn = 64;

  // The range `cells` (corners in either order) read through its column,
  // or nothing (read the store).
  static std::optional<ColumnRead> of(const Sheet& sheet, const CellRange& cells);

  // Its rows.
  std::uint64_t rows() const { return std::uint64_t{last_} - first_ + 1; }
  // The error met first in row order, with its row.
  std::optional<std::pair<std::uint32_t, ErrorKind>> first_error() const;

  // The `parts` (ColumnNumbers::Part) of the totals of the range's
  // numbers (ColumnNumbers::totals): the same range asked again, or a
  // range from a first row read before to another last row, is answered
  // without a read of its rows.
  using Totals = ColumnNumbers::Totals;
  Totals totals(std::uint8_t parts) const;
  // The numbers in row order, appended.
  void append_numbers(std::vector<double>& out) const;
  // Each row's number, 0 where it holds none, appended (SUMPRODUCT).
  void append_zero_filled(std::vector<double>& out) const;
  // How many rows hold a value of a kind `counts` says yes to (a row
  // without a value: ColumnNumbers::kBlank).
  template <typename Counts>
  std::uint64_t count_kinds(Counts&& counts) const {
    std::uint64_t n = 0;
    for (std::uint64_t row = first_; row <= made_end_; ++row) n += counts(column_->kind[row - 1]) ? 1 : 0;
    if (counts(ColumnNumbers::kBlank)) n += last_ - made_end_;
    return n;
  }

 private:
  ColumnRead(const Sheet& sheet, const ColumnNumbers::Column& column, std::uint32_t col, std::uint32_t first,
             std::uint32_t last, std::size_t limit)
      : sheet_(&sheet), column_(&column), col_(col), first_(first), last_(last), limit_(limit),
        made_end_(std::max<std::uint64_t>(std::min<std::uint64_t>(last, column.made()), first - 1)) {}

  const Sheet* sheet_;
  const ColumnNumbers::Column* column_;
  std::uint32_t col_;
  std::uint32_t first_, last_;
  std::size_t limit_;
  // The rows first_ .. made_end_ are made; those after, to last_, are blank.
  std::uint64_t made_end_;
};

}  // namespace quarvid
