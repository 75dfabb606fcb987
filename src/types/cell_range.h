// Rectangles of cells and their A1 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "types/result.h"

namespace quarvid {

// A sheet has at most this many rows and columns. Every position a caller
// hands in is checked against them before anything changes: the model never
// holds a cell that a saved file could not place.
inline constexpr std::uint32_t kMaxSheetRows = 1'048'576;
inline constexpr std::uint32_t kMaxSheetColumns = 16'384;

// First row, first column, last row, last column; 1-based and inclusive.
// The type neither orders nor checks its corners.
struct CellRange {
  std::uint32_t r1 = 1;
  std::uint32_t c1 = 1;
  std::uint32_t r2 = 1;
  std::uint32_t c2 = 1;

  bool operator==(const CellRange&) const = default;
  bool is_single_cell() const { return r1 == r2 && c1 == c2; }
  bool contains(std::uint32_t row, std::uint32_t col) const {
    return row >= r1 && row <= r2 && col >= c1 && col <= c2;
  }
  // Whether the two rectangles share a cell.
  bool meets(const CellRange& other) const {
    return !(r2 < other.r1 || other.r2 < r1 || c2 < other.c1 || other.c2 < c1);
  }
  // Whether every cell of `inner` lies in this rectangle.
  bool encloses(const CellRange& inner) const {
    return r1 <= inner.r1 && inner.r2 <= r2 && c1 <= inner.c1 && inner.c2 <= c2;
  }
  // Number of cells, in 64 bits so it never wraps (0 for reversed corners).
  std::uint64_t cell_count() const;
};

// A (row, column) position, 1-based.
struct CellPos {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool operator==(const CellPos&) const = default;
  auto operator<=>(const CellPos&) const = default;
};

// Bijective base 26: 1 is "A", 27 is "AA", 0 is "".
std::string a1_column_letters(std::uint32_t column);
// "A1:B2", always both corners.
std::string a1_range_text(const CellRange& range);
// "B3" for one cell.
std::string a1_cell_text(std::uint32_t row, std::uint32_t col);

// " b12 " -> (12, 2): trimmed of Unicode white space and fully upper-cased;
// the letters before the first ASCII digit are the column in bijective base
// 26, the rest must be ASCII digits forming the row. Row 0 is accepted
// (callers check for >= 1). Refused: no letters, no digits, anything but
// letters before the row (so "$A$1" must lose its "$" first), a row or a
// column beyond 32 bits.
std::optional<CellPos> parse_cell_address(std::string_view text);
// "A1:B2" -> the two corners in the order written; "C3" -> C3 twice.
std::optional<std::pair<CellPos, CellPos>> parse_range_address_pair(std::string_view text);

// The text without its "$" signs: absolute markers mean nothing to an address
// argument ("$A$1:B$2" addresses A1:B2).
std::string without_dollar_signs(std::string_view text);

// A single-area range argument of the Python methods ("A1" or "$A$1:B2").
// Fails with "multi-area address not supported: {}", "invalid range address: {}",
// "invalid range address (row/column must be >= 1): {}" or
// "reversed range address: {}", the argument shown in its quoted debug form.
Result<CellRange> parse_range_arg(std::string_view text);

// ---- positions inside the sheet ---------------------------------------------
// Each refusal is a Value failure naming the parameter (`Failure::argument`).

// "{name} must be between 1 and 1_048_576" unless 1 <= row <= kMaxSheetRows.
Status check_grid_row(std::uint64_t row, std::string_view name);
// "{name} must be between 1 and 16_384" unless 1 <= col <= kMaxSheetColumns.
Status check_grid_column(std::uint64_t col, std::string_view name);
// "range exceeds sheet bounds (max row 1048576, max col 16384), got row {last
// row}, col {last column}" past the last row or column.
Status check_range_in_grid(const CellRange& range);
// parse_range_arg, then check_range_in_grid; either failure names `name`.
Result<CellRange> parse_grid_range_arg(std::string_view text, std::string_view name);

}  // namespace quarvid
