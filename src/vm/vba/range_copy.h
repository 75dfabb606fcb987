// Copy and Paste: Range(...).Copy [Destination:=...], v.Copy, Range(...).Paste
// and .PasteSpecial [Transpose:=...], Worksheets(...).Paste Destination:=...
//
// A copy takes a snapshot of the source's values into the workbook's one
// clipboard (VbaState::clipboard); a paste writes it into the active sheet
// as plain values (formulas travel as their last value), after checking the
// destination's shape and the merged ranges around it. Every check runs
// before the first cell is written, so a failing paste changes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/result.h"
#include "vba_parser/vba_stmt.h"
#include "vm/vba/run_state.h"

namespace quarvid::vba {

// Replaces the clipboard with the values of the areas of sheet `sheet` (a
// missing sheet or cell reads Empty); refused over the cell cap.
Status copy_range_to_clipboard(VbaRun& run, const std::string& sheet, const std::vector<CellRange>& areas,
                               std::string label);
// Writes the clipboard into the active sheet at the destination text.
Status range_paste(VbaRun& run, std::string_view destination, bool transpose);

Status exec_range_copy(VbaRun& run, const VbaStmt::RangeCopy& node);
Status exec_object_copy(VbaRun& run, const VbaStmt::ObjectCopy& node);
Status exec_paste(VbaRun& run, const VbaStmt::Paste& node);
Status exec_sheet_paste(VbaRun& run, const VbaStmt::SheetPaste& node);

}  // namespace quarvid::vba
