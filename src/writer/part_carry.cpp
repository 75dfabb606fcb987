/*
 * Gathers the position edits of a host at once and wraps the formula and area carries in callbacks
 * that run when called. The callbacks hold the Vm by reference, so it must outlive the PartCarry.
 */
#include "writer/part_carry.h"

#include "writer/replay_shifts.h"

namespace quarvid {

PartCarry part_carry(const Vm& vm, const TextHost& host) {
  PartCarry carry;
  if (!host.part_path.empty()) carry.positions = position_edits_of(vm, host);
  carry.formula = [&vm, host](std::string_view text) { return carry_formula_for_save(vm, text, host); };
  carry.areas = [&vm, host](const std::vector<CellRange>& areas) -> std::optional<std::vector<CellRange>> {
    if (host.part_path.empty()) return std::nullopt;
    return carry_areas_for_save(vm, areas, host);
  };
  carry.cells = [&vm, host](const std::vector<CellRange>& areas) -> std::optional<std::vector<CellRange>> {
    if (host.part_path.empty()) return std::nullopt;
    return carry_cell_areas_for_save(vm, areas, host);
  };
  return carry;
}

std::optional<CellPos> carry_cell(const PartCarry& carry, CellPos cell) {
  const auto moved = carry.cells({CellRange{cell.row, cell.col, cell.row, cell.col}});
  // No list means nothing changed, so the cell keeps its place; an empty list means the cell
  // vanished.
  if (!moved) return cell;
  if (moved->empty()) return std::nullopt;
  return CellPos{moved->front().r1, moved->front().c1};
}

}  // namespace quarvid
