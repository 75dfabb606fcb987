// A range argument that must lie inside the sheet's grid.
#pragma once

#include <string_view>

#include "types/cell_range.h"
#include "types/result.h"

namespace quarvid {

// parse_range_arg, then "range exceeds sheet bounds (max row 1048576, max col
// 16384), got row {last row}, col {last column}" past the last row or column;
// the structural edits take their range as `addr`.
inline Result<CellRange> checked_grid_range(std::string_view addr) { return parse_grid_range_arg(addr, "addr"); }

}  // namespace quarvid
