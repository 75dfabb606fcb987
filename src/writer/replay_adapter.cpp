/*
 * Carries formula text and cell areas through a workbook's edits for a save; formulas are shifted
 * first, then sheet renames apply to that result.
 */
#include "writer/replay_adapter.h"

#include "formula/rewrite.h"
#include "writer/replay_shifts.h"

namespace quarvid {

std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key) {
  std::optional<std::string> shifted = shift_formula_for_save(vm, text, host_key);
  const DefinedNameRewrite renamed =
      rewrite_defined_name_for_renames(shifted ? std::string_view(*shifted) : text, vm.changes.renamed_sheets);
  // Otherwise the shifted text stands, or none when the shift gave none, and the caller keeps its
  // own.
  if (renamed.kind == RewriteKind::Rewritten) return renamed.text;
  return shifted;
}

std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path) {
  return shift_areas_for_save(vm, areas, part_path);
}

}  // namespace quarvid
