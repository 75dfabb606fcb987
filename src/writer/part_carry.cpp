#include "writer/part_carry.h"

#include "writer/replay_shifts.h"

namespace quarvid {

PartCarry part_carry(const Vm& vm, std::string_view host_part, std::string_view host_key) {
  PartCarry carry;
  if (!host_part.empty()) carry.positions = position_edits_of(vm, host_part);
  carry.formula = [&vm, key = std::string(host_key)](std::string_view text) {
    return carry_formula_for_save(vm, text, key);
  };
  carry.areas = [&vm, part = std::string(host_part)](const std::vector<CellRange>& areas)
      -> std::optional<std::vector<CellRange>> {
    if (part.empty()) return std::nullopt;
    return carry_areas_for_save(vm, areas, part);
  };
  carry.cells = [&vm, part = std::string(host_part)](const std::vector<CellRange>& areas)
      -> std::optional<std::vector<CellRange>> {
    if (part.empty()) return std::nullopt;
    return carry_cell_areas_for_save(vm, areas, part);
  };
  return carry;
}

std::optional<CellPos> carry_cell(const PartCarry& carry, CellPos cell) {
  const auto moved = carry.cells({CellRange{cell.row, cell.col, cell.row, cell.col}});
  if (!moved) return cell;
  if (moved->empty()) return std::nullopt;
  return CellPos{moved->front().r1, moved->front().c1};
}

}  // namespace quarvid
