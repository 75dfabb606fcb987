/*
 * Answers aggregate questions about a long one-column range from the sheet's per-column arrays,
 * where row r sits at index r - 1. ColumnRead::of decides whether that is possible; the reads then
 * walk the arrays up to made_end_, while totals go back to the sheet's column numbers under the
 * same limit.
 */
#include "formula/range_index/column_reads.h"

#include <algorithm>

#include "formula/range_index/range_cache.h"
#include "vm/sheet.h"

namespace quarvid {

std::optional<ColumnRead> ColumnRead::of(const Sheet& sheet, const CellRange& cells) {
  if (cells.c1 != cells.c2 || cells.c1 == 0) return std::nullopt;
  const std::uint32_t first = std::min(cells.r1, cells.r2), last = std::max(cells.r1, cells.r2);
  // Rows 1 to 64 just qualify; rows 2 to 64 are 63 and do not.
  if (first == 0 || std::uint64_t{last} - first + 1 < kLongColumn) return std::nullopt;
  const std::size_t limit = RangeCache::budget_for(sheet) / 4;
  const ColumnNumbers::Column* column = sheet.column_numbers().reach(sheet, cells.c1, last, limit);
  if (column == nullptr) return std::nullopt;
  return ColumnRead(sheet, *column, cells.c1, first, last, limit);
}

std::optional<std::pair<std::uint32_t, ErrorKind>> ColumnRead::first_error() const {
  const auto& errors = column_->errors;
  // The binary search relies on the error rows being ascending.
  const auto at = std::lower_bound(errors.begin(), errors.end(), first_);
  if (at == errors.end() || *at > last_) return std::nullopt;
  return std::pair(*at, column_->error_at(*at));
}

ColumnRead::Totals ColumnRead::totals(std::uint8_t parts) const {
  return sheet_->column_numbers().totals(col_, first_, last_, parts, limit_);
}

void ColumnRead::append_numbers(std::vector<double>& out) const {
  if (made_end_ < first_) return;
  for (std::uint64_t row = first_; row <= made_end_; ++row)
    if (column_->kind[row - 1] == ColumnNumbers::kNumber) out.push_back(column_->number[row - 1]);
}

void ColumnRead::append_zero_filled(std::vector<double>& out) const {
  out.reserve(out.size() + rows());
  for (std::uint64_t row = first_; row <= made_end_; ++row)
    out.push_back(column_->kind[row - 1] == ColumnNumbers::kNumber ? column_->number[row - 1] : 0.0);
  // With rows 11 to 100 and 40 made, the loop appends 30 values and this adds 60 zeros.
  out.resize(out.size() + (last_ - made_end_), 0.0);
}

}  // namespace quarvid
