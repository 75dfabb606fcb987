/*
 * Adds and removes rectangles in a sheet's merge list. The checked entry points turn address text
 * and an optional sheet into a range and key, then call the plain operations, which do no bounds
 * check themselves.
 */
#include "vm/structure/merges.h"

#include <algorithm>

#include "vm/sheet_areas.h"
#include "vm/structure/grid_range.h"

namespace quarvid {

Status merge_cells(Vm& vm, std::string_view key, const CellRange& range) {
  if (range.is_single_cell()) return fail("a merge must span at least 2 cells");
  SheetEntry* entry = vm.entry(key);
  if (!entry) return {};  // callers pass an existing sheet
  // One shared cell is enough to refuse: with B2:C3 merged, C3:D4 fails because both cover C3.
  for (const CellRange& existing : entry->merges)
    if (range.meets(existing))
      return fail("merge " + a1_range_text(range) + " would overlap an existing merge " + a1_range_text(existing));
  QV_TRY(for_argument(check_merge_area(*entry, range), "addr"));
  entry->merges.push_back(range);
  return {};
}

Status unmerge_cells(Vm& vm, std::string_view key, const CellRange& range) {
  SheetEntry* entry = vm.entry(key);
  // Only an exact match goes: A1:B2 leaves a merge A1:C3 in place and fails. A key without an
  // entry counts as nothing removed, giving the same message.
  const std::size_t removed = entry ? std::erase(entry->merges, range) : 0;
  if (removed == 0)
    return fail("no merge found at " + a1_range_text(range) + " on sheet '" + std::string(key) + "'");
  return {};
}

Status merge_cells_checked(Vm& vm, std::string_view addr, const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(auto range, checked_grid_range(addr));
  QV_ASSIGN_OR_RETURN(auto key, vm.resolve_sheet_arg(sheet));
  return merge_cells(vm, key, range);
}

Status unmerge_cells_checked(Vm& vm, std::string_view addr, const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(auto range, checked_grid_range(addr));
  QV_ASSIGN_OR_RETURN(auto key, vm.resolve_sheet_arg(sheet));
  return unmerge_cells(vm, key, range);
}

}  // namespace quarvid
