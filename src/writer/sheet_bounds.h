// Where a saved sheet has room for a cell: rows 1..kMaxSheetRows, columns
// 1..kMaxSheetColumns. The callers' positions are checked against the same
// bounds when they are handed in, but the model itself stores any 32-bit
// position; a save refuses a cell it cannot place rather than leave it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/cell_range.h"

namespace quarvid {

inline bool cell_fits_sheet(std::uint32_t row, std::uint32_t col) {
  return row >= 1 && col >= 1 && row <= kMaxSheetRows && col <= kMaxSheetColumns;
}

// "cannot save sheet 'S': cell XFE3 (row 3, col 16385) is outside the sheet
// (max row 1048576, max col 16384)"; a cell at row or column 0, which has no
// A1 name, is named by its numbers alone.
std::string outside_sheet_message(std::string_view sheet_name, std::uint32_t row, std::uint32_t col);

}  // namespace quarvid
