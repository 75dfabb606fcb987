// One row or column insert or delete as the side tables of a sheet see it,
// and the few kinds of containers that hold positions, each with its remap.
//
// A ShiftEdit is the axis plus the shift (types/index_shift.h), its limit set
// to the sheet's last row or column, so nothing is ever pushed past the sheet.
// It maps a position, a span and a range: moved, clipped (a delete pulls an
// end to the band's edge, an insert cuts at the last row or column) or
// dropped (none).
//
// Containers:
//   remap_cell_map      packed (row, col) -> T maps (styles, number formats)
//   remap_index_map     row -> T or column -> T maps, for edits on their axis
//   remap_spans         lists of inclusive spans with `first` and `last`
//                       (hidden spans, column widths, column style spans)
//   remap_ranges        lists of rectangles (merges, validation areas)
//   remap_array_formulas  a sheet's array formula and data table ranges
// Each rebuilds its container in one pass, keeping order, leaving out what
// vanished, and tells whether anything changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "vm/cell_key.h"
#include "vm/vm.h"

namespace quarvid {

enum class ShiftAxis : std::uint8_t { Rows, Columns };

struct ShiftEdit {
  ShiftAxis axis = ShiftAxis::Rows;
  RefShift shift;

  // An insert (is_delete false) or delete of `count` rows or columns from
  // `first`, limited to the sheet's grid.
  static ShiftEdit make(ShiftAxis axis, bool is_delete, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t limit = axis == ShiftAxis::Rows ? kMaxSheetRows : kMaxSheetColumns;
    return ShiftEdit{axis, RefShift{is_delete, first, count, limit}};
  }

  bool rows() const { return axis == ShiftAxis::Rows; }
  bool changes_nothing() const { return shift.changes_nothing(); }

  std::optional<std::uint32_t> index(std::uint32_t i) const { return shift.point(i); }
  std::optional<IndexSpan> span(std::uint32_t first, std::uint32_t last) const { return shift.span(first, last); }

  std::optional<CellPos> cell(std::uint32_t row, std::uint32_t col) const {
    const auto moved = shift.point(rows() ? row : col);
    if (!moved) return std::nullopt;
    return rows() ? CellPos{*moved, col} : CellPos{row, *moved};
  }
  std::optional<std::uint64_t> key(std::uint64_t packed) const {
    const auto pos = cell(key_row(packed), key_col(packed));
    if (!pos) return std::nullopt;
    return pack_cell_key(pos->row, pos->col);
  }
  // The range's two lines on the axis through the span rule (corners taken
  // in order); the other pair is kept.
  std::optional<CellRange> range(const CellRange& r) const { return shift_range(r, !rows(), shift); }
};

// Every key moves by the point rule; `keep_value(value)` may drop an entry or
// change its value (a style copy's source cell). Returns whether anything changed.
template <typename T, typename KeepValue>
bool remap_cell_map(CellMap<T>& map, const ShiftEdit& edit, KeepValue keep_value) {
  if (map.empty() || edit.changes_nothing()) return false;
  CellMap<T> out;
  out.reserve(map.size());
  bool changed = false;
  for (auto& [key, value] : map) {
    const auto moved = edit.key(key);
    if (!moved || !keep_value(value)) {
      changed = true;
      continue;
    }
    changed |= *moved != key;
    out.emplace(*moved, std::move(value));
  }
  map = std::move(out);
  return changed;
}
template <typename T>
bool remap_cell_map(CellMap<T>& map, const ShiftEdit& edit) {
  return remap_cell_map(map, edit, [](const T&) { return true; });
}

inline bool remap_cell_map(CellIds& ids, const ShiftEdit& edit) {
  if (ids.empty() || edit.changes_nothing()) return false;
  bool changed = false;
  ids.remap([&](std::uint32_t row, std::uint32_t col) {
    const std::optional<CellPos> moved = edit.cell(row, col);
    changed |= !moved || moved->row != row || moved->col != col;
    return moved;
  });
  return changed;
}

// A row map on a row edit, a column map on a column edit; otherwise nothing.
template <typename T>
bool remap_index_map(std::map<std::uint32_t, T>& map, ShiftAxis map_axis, const ShiftEdit& edit) {
  if (map.empty() || map_axis != edit.axis || edit.changes_nothing()) return false;
  std::map<std::uint32_t, T> out;
  bool changed = false;
  for (auto& [index, value] : map) {
    const auto moved = edit.index(index);
    if (!moved) {
      changed = true;
      continue;
    }
    changed |= *moved != index;
    out.emplace_hint(out.end(), *moved, std::move(value));  // the rule keeps the order
  }
  map = std::move(out);
  return changed;
}

// Spans with `first` and `last` members, on the list's axis; a span read
// with first > last is kept as it is.
template <typename S>
bool remap_spans(std::vector<S>& spans, ShiftAxis list_axis, const ShiftEdit& edit) {
  if (spans.empty() || list_axis != edit.axis || edit.changes_nothing()) return false;
  std::vector<S> out;
  out.reserve(spans.size());
  bool changed = false;
  for (S& s : spans) {
    if (s.first > s.last) {
      out.push_back(std::move(s));
      continue;
    }
    const auto moved = edit.span(s.first, s.last);
    if (!moved) {
      changed = true;
      continue;
    }
    changed |= moved->first != s.first || moved->last != s.last;
    s.first = moved->first;
    s.last = moved->last;
    out.push_back(std::move(s));
  }
  spans = std::move(out);
  return changed;
}

// Rectangles through the span rule; `drop_single_cells` also leaves out one
// that ends up covering a single cell (a merge).
bool remap_ranges(std::vector<CellRange>& ranges, const ShiftEdit& edit, bool drop_single_cells);

// Array formula and data table ranges through the span rule; one that
// vanishes goes. A data table's input cells follow by the point rule.
void remap_array_formulas(ArrayFormulas& arrays, const ShiftEdit& edit);
// The first array formula or data table the edit would not move whole or
// remove whole (an insert or delete strictly inside it, or an insert cutting
// it at the sheet's edge): applications refuse such an edit. Null when none.
const ArrayFormula* first_array_cut(const ArrayFormulas& arrays, const ShiftEdit& edit);

}  // namespace quarvid
