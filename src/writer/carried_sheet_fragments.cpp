/*
 * Brings a loaded sheet's kept fragments through its edits in place, leaving its views, breaks or
 * extension list as they were when their helper returns none.
 */
#include "writer/carried_sheet_fragments.h"

#include "writer/carried_ext_lst.h"
#include "writer/carried_sheet_elements.h"
#include "writer/page_breaks_shift.h"
#include "writer/sheet_view_shift.h"

namespace quarvid {

void carry_sheet_fragments(const PartCarry& carry, KeptSheetXml& kept) {
  if (kept.sheet_views) {
    if (auto moved = shift_sheet_views(*kept.sheet_views, carry.positions)) kept.sheet_views = std::move(*moved);
  }
  if (kept.row_breaks) {
    // The flag is false for row breaks and true for column breaks, as the two share one helper.
    if (auto moved = shift_page_breaks(*kept.row_breaks, false, carry.positions)) kept.row_breaks = std::move(*moved);
  }
  if (kept.col_breaks) {
    if (auto moved = shift_page_breaks(*kept.col_breaks, true, carry.positions)) kept.col_breaks = std::move(*moved);
  }
  if (kept.ext_lst) {
    if (auto moved = carry_ext_lst(*kept.ext_lst, carry)) kept.ext_lst = std::move(*moved);
  }
  carry_sheet_elements(carry, kept.others);
}

}  // namespace quarvid
