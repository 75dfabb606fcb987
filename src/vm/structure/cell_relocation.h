// Moving the per-cell records of a sheet by one position map, for the edits
// that move cells without inserting or deleting rows (a range move, a sort).
//
//   relocate_cell_records(SheetEntry&, where)
//     where(row, col) -> std::optional<CellPos>: the record's new position,
//     or none to drop it. The map must send no two kept positions to one.
//     Moves cell_style_ids, number_formats, number_format_overrides,
//     cell_style_overrides and style_copies; a style copy's source position
//     moves by the same map where it gives one, and stays otherwise.
//   relocated_cell_map(map or ids, where), relocated_style_copies(copies, where)
//     The same for one map, into a new map, the original left as it is.
//   relocate_validation_areas(rules, area_of) -> bool
//     Each rule's areas through area_of(area) -> std::optional<CellRange>
//     (none: the area goes); a rule left without areas goes. Whether any
//     rule changed.
#pragma once

#include <optional>
#include <vector>

#include "types/cell_range.h"
#include "vm/cell_key.h"
#include "vm/vm.h"

namespace quarvid {

// The records of `map` at their new positions, in a new map; `map` stays as
// it is, so an edit can stage this before its first change.
template <typename T, typename Where, typename Adjust = decltype([](T&) {})>
CellMap<T> relocated_cell_map(const CellMap<T>& map, Where& where, Adjust adjust = {}) {
  CellMap<T> out;
  if (map.empty()) return out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) {
    const std::optional<CellPos> to = where(key_row(key), key_col(key));
    if (!to) continue;
    T moved = value;
    adjust(moved);
    out.insert_or_assign(pack_cell_key(to->row, to->col), std::move(moved));
  }
  return out;
}

template <typename T, typename Where, typename Adjust = decltype([](T&) {})>
void relocate_cell_map(CellMap<T>& map, Where& where, Adjust adjust = {}) {
  if (!map.empty()) map = relocated_cell_map(map, where, adjust);
}

template <typename Where>
void relocate_cell_map(CellIds& ids, Where& where) {
  ids.remap(where);
}

template <typename Where>
CellIds relocated_cell_map(const CellIds& ids, Where& where) {
  CellIds out;
  if (ids.empty()) return out;
  out = ids;  // shares the row patterns
  out.remap(where);
  return out;
}

// A style copy's source moves with the cells where the map moves it.
template <typename Where>
CellMap<CellPos> relocated_style_copies(const CellMap<CellPos>& copies, Where& where) {
  return relocated_cell_map(copies, where, [&](CellPos& source) {
    if (const std::optional<CellPos> to = where(source.row, source.col)) source = *to;
  });
}

template <typename Where>
void relocate_cell_records(SheetEntry& entry, Where where) {
  relocate_cell_map(entry.cell_style_ids, where);
  relocate_cell_map(entry.number_formats, where);
  relocate_cell_map(entry.number_format_overrides, where);
  relocate_cell_map(entry.cell_style_overrides, where);
  if (!entry.style_copies.empty()) entry.style_copies = relocated_style_copies(entry.style_copies, where);
}

template <typename AreaOf>
bool relocate_validation_areas(std::vector<DataValidation>& rules, AreaOf&& area_of) {
  bool changed = false;
  std::vector<DataValidation> kept;
  kept.reserve(rules.size());
  for (DataValidation& rule : rules) {
    std::vector<CellRange> areas;
    areas.reserve(rule.sqref.size());
    for (const CellRange& area : rule.sqref)
      if (const std::optional<CellRange> moved = area_of(area)) areas.push_back(*moved);
    if (areas != rule.sqref) {
      changed = true;
      if (areas.empty()) continue;
      rule.sqref = std::move(areas);
      rule.sqref_changed = true;
    }
    kept.push_back(std::move(rule));
  }
  rules = std::move(kept);
  return changed;
}

}  // namespace quarvid
