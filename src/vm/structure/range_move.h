// Moving a rectangle of cells within one sheet, cut-and-paste style.
//
//   Status move_range(Vm&, key, rectangle, destination first row, first column)
//     All or nothing: every check runs before the first change.
//     1. Formulas: on the moved sheet every reference into the rectangle
//        (unqualified or qualified with the sheet's name), on other sheets
//        every reference qualified with the sheet's name, follows the cells
//        (rewrite_refs_for_move). A range reference with exactly one corner
//        inside refuses the move ("cannot move A1:B3: the formula '=SUM(B2:B5)'
//        in Data!B6 refers to B2:B5, which has one corner inside the moved area
//        and one outside it; ..."); a formula that cannot be read refuses it
//        too (FormulaTextEdit).
//     2. Merges with both corners inside move; one with exactly one corner
//        inside refuses the move, and so does a moved merge that would
//        overlap a merge left in place. A merge left in place that lies
//        wholly inside the destination goes, like every other content there.
//     3. Array formulas and data tables inside the rectangle move whole;
//        one that the rectangle or the destination covers in part refuses
//        the move ("cannot move E2:E3: it would change part of the array
//        formula in E2:E4"), checked before 1 and 2: it is the reason
//        applications give for refusing such a move; one
//        left in place that the destination covers whole goes with its
//        cells. A data table's input cells inside the rectangle follow it,
//        as references do.
//     4. The destination ends up exactly like the source rectangle: cells,
//        cell styles, number formats and style copies move, and a destination
//        position onto which nothing moves loses what it held (an empty
//        source cell empties its destination). Vacated positions are empty.
//     5. A table's header cell the move reaches names its column after what
//        moved onto it, or as an empty header when its cell moved away, and
//        the references to the column follow (table_headers.h).
//     6. Data validations go with their cells as a loaded sheet's conditional
//        formats do (SourceMove::area): an area inside the rectangle moves,
//        one inside the destination goes, any other stays; a rule left
//        without areas goes. Their formulas follow as every formula does.
//     Hidden rows, heights, widths, row and column styles, tables and the
//     autofilter stay. Nothing is recalculated.
//     An unknown key fails with "unknown sheet: {key}" (after the zero-offset
//     shortcut, which changes nothing).
//
//   Status move_range_checked(Vm&, addr, rows, cols, optional sheet)
//     The Python method's checks, in order: the address (checked_grid_range),
//     the destination's first row and column at least 1, its last row and
//     column inside the grid (exact arithmetic for any offset), the sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

Status move_range(Vm& vm, std::string_view key, const CellRange& rect, std::uint32_t dest_row,
                  std::uint32_t dest_col);
Status move_range_checked(Vm& vm, std::string_view addr, std::int64_t rows, std::int64_t cols,
                          const std::optional<std::string>& sheet);

}  // namespace quarvid
