#include "writer/position_edits.h"

#include <algorithm>

#include "vm/vm.h"

namespace quarvid {

PositionEdits position_edits_of(const Vm& vm, const TextHost& host) {
  PositionEdits out;
  const std::vector<SourceSheetShift>& edits = vm.changes.source_sheet_shifts;
  for (std::size_t i = 0; i < edits.size(); ++i)
    if (host.moved_by(edits[i], i) && !edits[i].shift.changes_nothing()) out.push_back({edits[i].columns, edits[i].shift});
  return out;
}

bool references_may_have_moved(const Vm& vm) {
  return !vm.changes.source_sheet_shifts.empty() || !vm.changes.renamed_sheets.empty() ||
         !vm.changes.deleted_sheets.empty() || !vm.changes.table_fates.empty();
}

std::optional<std::uint32_t> carry_index(const PositionEdits& edits, bool columns, std::uint32_t index) {
  std::uint32_t at = index;
  for (const PositionEdit& edit : edits) {
    if (edit.columns != columns) continue;
    const auto moved = edit.shift.point(at);
    if (!moved || *moved > last_index(columns)) return std::nullopt;
    at = *moved;
  }
  return at;
}

namespace {

// One 1-based index through one edit: an index inside a deleted band lands
// on the band's edge (the first index after it), one pushed past the sheet
// on its last index; either way it lost its place (`moved_to_edge`).
struct Landing {
  std::uint64_t at;
  bool moved_to_edge;
};

Landing land(std::uint64_t at, const PositionEdit& edit) {
  const std::uint64_t f = edit.shift.first, n = edit.shift.count, last = last_index(edit.columns);
  bool edge = false;
  if (!edit.shift.is_delete) {
    if (at >= f) at += n;
  } else if (at >= f + n) {
    at -= n;
  } else if (at >= f) {
    at = f;
    edge = true;
  }
  if (at > last) return {last, true};
  return {std::max<std::uint64_t>(at, 1), edge};
}

}  // namespace

std::uint32_t carry_index_clipped(const PositionEdits& edits, bool columns, std::uint32_t index) {
  std::uint64_t at = index;
  for (const PositionEdit& edit : edits)
    if (edit.columns == columns) at = land(at, edit).at;
  return static_cast<std::uint32_t>(at);
}

MarkerEdge move_marker(std::uint32_t index0, const PositionEdit& edit) {
  const Landing landed = land(std::uint64_t{index0} + 1, edit);
  return {static_cast<std::uint32_t>(landed.at - 1), landed.moved_to_edge};
}

}  // namespace quarvid
