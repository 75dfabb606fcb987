// A range argument that must lie inside the sheet's grid.
#pragma once

#include <string>
#include <string_view>

#include "types/cell_range.h"
#include "types/result.h"

namespace quarvid {

// parse_range_arg, then "range exceeds sheet bounds (max row 1048576, max col
// 16384), got row {last row}, col {last column}" past the last row or column.
inline Result<CellRange> checked_grid_range(std::string_view addr) {
  QV_ASSIGN_OR_RETURN(auto range, parse_range_arg(addr));
  if (range.r2 > kMaxSheetRows || range.c2 > kMaxSheetColumns)
    return fail("range exceeds sheet bounds (max row " + std::to_string(kMaxSheetRows) + ", max col " +
                std::to_string(kMaxSheetColumns) + "), got row " + std::to_string(range.r2) + ", col " +
                std::to_string(range.c2));
  return range;
}

}  // namespace quarvid
