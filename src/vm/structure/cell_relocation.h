// Moving the per-cell records of a sheet by one position map, for the edits
// that move cells without inserting or deleting rows (a range move, a sort).
//
//   relocate_cell_records(SheetEntry&, where)
//     where(row, col) -> std::optional<CellPos>: the record's new position,
//     or none to drop it. The map must send no two kept positions to one.
//     Moves cell_style_ids, number_formats, number_format_overrides,
//     cell_style_overrides and style_copies; a style copy's source position
//     moves by the same map where it gives one, and stays otherwise.
#pragma once

#include <optional>

#include "types/cell_range.h"
#include "vm/cell_key.h"
#include "vm/vm.h"

namespace quarvid {

template <typename T, typename Where, typename Value = decltype([](T&) {})>
void relocate_cell_map(CellMap<T>& map, Where& where, Value adjust = {}) {
  if (map.empty()) return;
  CellMap<T> out;
  out.reserve(map.size());
  for (auto& [key, value] : map) {
    const std::optional<CellPos> to = where(key_row(key), key_col(key));
    if (!to) continue;
    adjust(value);
    out.insert_or_assign(pack_cell_key(to->row, to->col), std::move(value));
  }
  map = std::move(out);
}

template <typename Where>
void relocate_cell_map(CellIds& ids, Where& where) {
  ids.remap(where);
}

template <typename Where>
void relocate_cell_records(SheetEntry& entry, Where where) {
  relocate_cell_map(entry.cell_style_ids, where);
  relocate_cell_map(entry.number_formats, where);
  relocate_cell_map(entry.number_format_overrides, where);
  relocate_cell_map(entry.cell_style_overrides, where);
  relocate_cell_map(entry.style_copies, where, [&](CellPos& source) {
    if (const std::optional<CellPos> to = where(source.row, source.col)) source = *to;
  });
}

}  // namespace quarvid
