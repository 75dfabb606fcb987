// Merging and unmerging cells: a sheet's merges are a plain list of
// rectangles, source-file merges first, later ones appended. A merge only
// records which cells are covered; values, formulas and styles stay.
//
//   Status merge_cells(Vm&, key, const CellRange&)
//     "a merge must span at least 2 cells" for a single cell; "merge {} would
//     overlap an existing merge {}" (the new range, then the first existing
//     merge sharing a cell with it, in list order); a merge meeting a table
//     is refused (check_merge_area, naming addr); otherwise appended.
//   Status unmerge_cells(Vm&, key, const CellRange&)
//     removes every merge equal to the range (others keep their order); "no
//     merge found at {} on sheet '{}'" (the range, the sheet key) when none is.
//   merge_cells_checked, unmerge_cells_checked (Vm&, addr text, optional sheet)
//     The checks of the Python methods, in order: parse_range_arg; the last
//     row at most 1,048,576 and the last column at most 16,384 ("range exceeds
//     sheet bounds (max row 1048576, max col 16384), got row {}, col {}"); the
//     sheet; then the operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

Status merge_cells(Vm& vm, std::string_view key, const CellRange& range);
Status unmerge_cells(Vm& vm, std::string_view key, const CellRange& range);
Status merge_cells_checked(Vm& vm, std::string_view addr, const std::optional<std::string>& sheet);
Status unmerge_cells_checked(Vm& vm, std::string_view addr, const std::optional<std::string>& sheet);

}  // namespace quarvid
