// How one carried source text follows the structural edits made since
// loading: the row and column edits of the sheet that holds it (its host),
// its formula texts through every edit (unqualified references lie on the
// host), and the cell areas of the host through the host's edits (its sorts
// too for what belongs to cells).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "writer/position_edits.h"
#include "writer/text_host.h"

namespace quarvid {

class Vm;

struct PartCarry {
  PositionEdits positions;
  // A formula text through every edit; none when it does not change.
  std::function<std::optional<std::string>(std::string_view)> formula;
  // Areas of the host through its edits; none when nothing changed, an area
  // that vanished left out. A sort leaves them where they are.
  std::function<std::optional<std::vector<CellRange>>(const std::vector<CellRange>&)> areas;
  // The same for what belongs to cells (notes), which a sort takes with them.
  std::function<std::optional<std::vector<CellRange>>(const std::vector<CellRange>&)> cells;
};

// The carry of a text held by `host` (text_host.h); an empty host for a
// text that no sheet holds (a chart sheet's chart, a pivot cache).
PartCarry part_carry(const Vm& vm, const TextHost& host);

// One cell of the host, and what belongs to it, through the host's edits
// (cells); none when it vanished.
std::optional<CellPos> carry_cell(const PartCarry& carry, CellPos cell);

}  // namespace quarvid
