// Creating a table, and editing one with every reference to its cells and
// columns following the edit, as applications follow it.
//
//   Status create_table_checked(Vm&, ref text, optional sheet, name, display_name, style_name)
//     The checks of the Python method in their order: `ref`, the sheet, a
//     name given, then each name given against the rules of table names
//     (table_names.h; the failure names the parameter), then the table's own
//     (Vm::create_table: overlaps, the header row).
//
//   Status edit_table_checked(Vm&, name, optional sheet, optional ref text, TableEditRequest)
//     The checks of the Python method in their order (the sheet, then
//     `ref`), then the edit. A new display name follows the rules of table
//     names (table_names.h; the failure names display_name): references
//     name tables by it. The changes apply in a fixed order whatever the
//     arguments' order: display name, range (the filter kept over the
//     header and data rows), style, totals flag, removals, additions.
//     A removed column is a delete of its cells in the table's rows with a
//     shift left up to the table's last column (BandShift): the cells, their
//     per-cell records, validation areas and data tables' input cells move;
//     the table loses the column, its filter and criteria as a column delete
//     takes them, and a filter that loses a criterion so (or through a
//     narrower range) filters its data rows again by the criteria left
//     (reapply_filter's rule, computed from the cells where the removals
//     take them from). It is refused when the cells to move hold part of an
//     array formula (or data table, or unreadable shared formula) or a merge.
//     Every formula text of the workbook (cells, calculated columns,
//     validation formulas) follows: its A1 references through the removals
//     (rewrite_refs_for_band_shift), then its structured references
//     (rewrite_table_refs): "Tbl[X]" names the new display name, a
//     reference to a removed column becomes "#REF!", a span keeps its
//     surviving columns. A text that cannot be read refuses the edit
//     (FormulaTextEdit); a loaded table's fate and a loaded sheet's removals
//     are recorded (ChangeMarks::table_fates, source_sheet_shifts) for the
//     texts a save carries. All or nothing, also under an allocation failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/edit_ops.h"
#include "vm/vm.h"

namespace quarvid {

Status create_table_checked(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet,
                            const std::optional<std::string>& name, const std::optional<std::string>& display_name,
                            const std::optional<std::string>& style_name);
Status edit_table_checked(Vm& vm, std::string_view name, const std::optional<std::string>& sheet,
                          const std::optional<std::string>& ref_text, TableEditRequest request);

}  // namespace quarvid
