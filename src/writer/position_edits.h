// The row and column edits a loaded sheet went through since loading, as the
// positions a save carries over (drawing anchors, page breaks, panes and
// selections) need them: in order, each on one axis. These are positions, not
// references: a drawing marker lies inside a row, a page break sits on the
// first row of its page, a pane's top-left cell is clipped back into the
// sheet rather than lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "writer/text_host.h"

namespace quarvid {

class Vm;

struct PositionEdit {
  bool columns = false;
  RefShift shift;
};
using PositionEdits = std::vector<PositionEdit>;

// The edits of the sheet holding a text (text_host.h), at each record the
// loaded sheet or the copy holding it then.
PositionEdits position_edits_of(const Vm& vm, const TextHost& host);

// Anything since loading that can change a reference or a cell of a source
// text: a row or column edit, range move or sort of a loaded sheet, a loaded
// sheet renamed or deleted, a loaded table renamed, deleted or losing columns.
// Without any, a save carries every source part exactly as it was.
bool references_may_have_moved(const Vm& vm);

// The last 1-based index of the axis.
inline std::uint32_t last_index(bool columns) { return columns ? kMaxSheetColumns : kMaxSheetRows; }

// A 1-based index through the edits of one axis; none when it was deleted or
// pushed past the sheet.
std::optional<std::uint32_t> carry_index(const PositionEdits& edits, bool columns, std::uint32_t index);
// The same, never lost: a deleted index lands where its band was (the first
// index after it), one pushed past the sheet on its last index.
std::uint32_t carry_index_clipped(const PositionEdits& edits, bool columns, std::uint32_t index);

// One edge of a drawing object on one axis: the 0-based index of the row or
// column it lies in and whether it lies exactly at that index's start (its
// offset into it is then 0).
struct MarkerEdge {
  std::uint32_t index = 0;
  bool at_start = false;  // the offset was reset to the start of the row or column
};
// A marker through one edit: markers at or after an insert move down; a
// marker inside a deleted band goes to the band's edge (the start of what
// follows it) and loses its offset; nothing goes past the sheet.
MarkerEdge move_marker(std::uint32_t index0, const PositionEdit& edit);

}  // namespace quarvid
