// The array formulas of a sheet.
//
// An array formula fills a range of cells from one formula: the range's
// first (top-left) cell, its anchor, holds the formula text; every cell of
// the range holds the value the formula gave it, and only the anchor holds
// a formula. The ranges are kept beside the cells (SheetEntry::
// array_formulas), not in them: a cell stays 24 bytes, and a sheet without
// array formulas pays one empty vector.
//
// The ranges are disjoint and sorted by anchor (row, then column). Edits
// keep them so:
//   - a write that covers part of a range and not all of it is refused, as
//     applications refuse it (check_array_overwrite); one that
//     covers a whole range overwrites the array (erase_within after the
//     write);
//   - structural edits move a range as they move its cells, and refuse to
//     cut through one (vm/structure/).
//
//   const ArrayFormula* at_anchor(row, col), containing(row, col)
//   for_each_meeting(area, f)      every range that shares a cell with `area`
//   first_cut_by(area)             the first range `area` covers in part
//   erase_within(area)             drops the ranges `area` encloses; never allocates
//   append_loaded, settle(cells)   a reader's ranges, in any order, made valid
//   assign(items)                  replaces all ranges by disjoint ones
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/sheet.h"

namespace quarvid {

struct ArrayFormula {
  CellRange ref;  // the anchor is (ref.r1, ref.c1)
  // The anchor cell's metadata index in the package (its cm attribute,
  // which marks a dynamic array); 0 when it has none.
  std::uint32_t cell_metadata = 0;
  bool operator==(const ArrayFormula&) const = default;
};

class ArrayFormulas {
 public:
  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }
  // Sorted by anchor.
  const std::vector<ArrayFormula>& items() const noexcept { return items_; }

  const ArrayFormula* at_anchor(std::uint32_t row, std::uint32_t col) const;
  const ArrayFormula* containing(std::uint32_t row, std::uint32_t col) const;
  // f(const ArrayFormula&) for each range sharing a cell with `area` (corners
  // in order), in anchor order.
  template <typename F>
  void for_each_meeting(const CellRange& area, F&& f) const {
    if (items_.empty()) return;
    for (std::size_t i = first_candidate(area.r1); i < items_.size() && items_[i].ref.r1 <= area.r2; ++i)
      if (meets(items_[i].ref, area)) f(items_[i]);
  }
  // The first range, in anchor order, that shares a cell with `area` without
  // lying wholly inside it; null when none.
  const ArrayFormula* first_cut_by(const CellRange& area) const;
  // Drops every range that lies wholly inside `area`.
  void erase_within(const CellRange& area) noexcept;

  // A reader's ranges, in any order; settle() then sorts them and keeps
  // those that are sound on `cells`: the anchor holds a formula, no other
  // cell of the range does, and the range shares no cell with one kept
  // before it (of two at one anchor, the later).
  void append_loaded(const ArrayFormula& item) { items_.push_back(item); }
  void settle(const Sheet& cells);
  // Replaces every range by `items`, which share no cell (any order).
  void assign(std::vector<ArrayFormula> items);

  bool operator==(const ArrayFormulas& other) const { return items_ == other.items_; }

  static bool meets(const CellRange& a, const CellRange& b) {
    return !(a.r2 < b.r1 || b.r2 < a.r1 || a.c2 < b.c1 || b.c2 < a.c1);
  }
  static bool encloses(const CellRange& outer, const CellRange& inner) {
    return outer.r1 <= inner.r1 && inner.r2 <= outer.r2 && outer.c1 <= inner.c1 && inner.c2 <= outer.c2;
  }

 private:
  // The first range whose anchor row could reach `row`: none above it by
  // more than the tallest range's height.
  std::size_t first_candidate(std::uint32_t row) const;
  void note_heights();

  std::vector<ArrayFormula> items_;
  std::uint32_t tallest_ = 0;  // at least the rows of the tallest range
};

// "part of the array formula in E2:E4" (a single cell as "E2"): what a
// refused write or edit would have changed.
std::string part_of_array_text(const CellRange& ref);
// Fails with "cannot change part of the array formula in E2:E4" (after
// `what` and ": " when `what` is given) when `area` covers part of a range
// of `arrays`, naming the first.
Status check_array_overwrite(const ArrayFormulas& arrays, const CellRange& area, std::string_view what);

}  // namespace quarvid
