// The rectangle OFFSET reaches, the one rule for the evaluator and for the
// order of evaluation, which reads it ahead when the counts are written as
// numbers (formula/written_references.h).
#pragma once

#include <cstdint>
#include <optional>

#include "types/cell_range.h"
#include "types/checked_math.h"

namespace quarvid {

// From `base`'s top-left cell, `rows` down and `columns` across, `height`
// rows by `width` columns; none when that leaves the sheet (rows 1 to
// 1,048,576, columns 1 to 16,384) or is less than one cell high or wide.
// Counts arrive as any double and are read truncated toward zero, saturated
// to 64 bits; a sum past those is no index at all rather than a wrapped one.
inline std::optional<CellRange> offset_area(const CellRange& base, double rows, double columns, double height,
                                            double width) {
  const auto shifted = [](std::optional<std::int64_t> start, double by) -> std::optional<std::int64_t> {
    std::int64_t out = 0;
    if (!start || __builtin_add_overflow(*start, saturating_i64(by), &out)) return std::nullopt;
    return out;
  };
  // A span from `first` up to (not including) `end`, at least one long,
  // within 1..limit.
  const auto inside = [](std::optional<std::int64_t> first, std::optional<std::int64_t> end, std::int64_t limit) {
    return first && end && *first >= 1 && *end > *first && *end - 1 <= limit;
  };
  const auto row = shifted(base.r1, rows);
  const auto col = shifted(base.c1, columns);
  const auto row_end = shifted(row, height);
  const auto col_end = shifted(col, width);
  if (!inside(row, row_end, kMaxSheetRows) || !inside(col, col_end, kMaxSheetColumns)) return std::nullopt;
  return CellRange{static_cast<std::uint32_t>(*row), static_cast<std::uint32_t>(*col),
                   static_cast<std::uint32_t>(*row_end - 1), static_cast<std::uint32_t>(*col_end - 1)};
}

}  // namespace quarvid
