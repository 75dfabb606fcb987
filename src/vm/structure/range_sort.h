// Sorting the rows of a rectangle by one key column.
//
//   Status sort_range(Vm&, key, range, key_col, descending, header)
//     The rows first row ..= last row (first row + 1 on with a header) are
//     put in a stable order of their values in the key column (a formula
//     cell's last value; value_ordering, reversed for a descending sort;
//     equal keys keep their order in both directions), with the project's
//     merge sort. Whole cells move with their rows, within the range's
//     columns: values, formulas, cell styles, number formats, style copies.
//     A moved formula's relative references move by its row's offset, as
//     when it is copied ("=B1*10" moving from row 1 to row 3 reads
//     "=B3*10"). A sort that would push a relative reference off the sheet,
//     or that would move a formula that cannot be read (FormulaTextEdit), is
//     refused, changing nothing. So is a sort that moves rows through an
//     array formula over several cells ("cannot sort A1:E6: it would change
//     part of the array formula in E2:E4"); one of a single cell moves with
//     its row. So is a sort whose moving rows hold a table's header cells
//     ("cannot sort A1:C9: it would move the header row of table 'Tbl'"):
//     they name the table's columns, and applications never sort them into
//     the data (a table sorts below its header). A key column left of the range counts as its first column;
//     one right of it gives every row the key Empty (nothing moves). An
//     unknown key does nothing. Row heights, hidden rows, merges, tables,
//     validations and formulas elsewhere stay; nothing is recalculated.
//     A sort of a loaded sheet is recorded for the save
//     (ChangeMarks::source_sheet_shifts, with where each row went), whose
//     carried notes and hyperlinks go with their rows.
//
//   Status sort_range_checked(Vm&, addr, key_col, descending, header, optional sheet)
//     The Python method's checks, in order: the address (checked_grid_range),
//     key_col inside the range's columns ("key_col {} is outside the range's
//     column span {}..={}"), the sheet; then the sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

Status sort_range(Vm& vm, std::string_view key, const CellRange& range, std::uint32_t key_col, bool descending,
                  bool header);
Status sort_range_checked(Vm& vm, std::string_view addr, std::uint32_t key_col, bool descending, bool header,
                          const std::optional<std::string>& sheet);

}  // namespace quarvid
