// The array formulas, data tables and unreadable shared formulas of a sheet.
//
// An array formula fills a range of cells from one formula: the range's
// first (top-left) cell, its anchor, holds the formula text; every cell of
// the range holds the value the formula gave it, and only the anchor holds
// a formula. A data table (a what-if table: the results of a formula with
// one or two of its input cells given the values along the table's edges)
// fills its range the same way, but no cell holds a formula: its anchor
// holds a value like the others, and the table is the range with its input
// cells. A shared formula of a file whose first formula cannot be read
// (its text is no formula the reference reader reads) is kept the same way:
// the cells that take it (its followers) cannot be given texts of their own,
// so the group stays one piece, as read: its anchor holds the text as read,
// its followers their values, and a save writes it back as the group it was.
// The ranges are kept beside the cells (SheetEntry::array_formulas), not in
// them: a cell stays 24 bytes, and a sheet without any pays one empty
// vector. All are treated alike by every edit; only the reader, the writer,
// recalculation and the messages tell them apart.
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/sheet.h"

namespace quarvid {

enum class ArrayKind : std::uint8_t { Array, DataTable, UnreadableShared };

// A shared formula whose first formula cannot be read; immutable, shared by
// the copies of its ArrayFormula.
struct UnreadableSharedFormula {
  std::string text;    // the anchor's formula, as read
  std::string reason;  // why the reference reader cannot read it
  // The cells that take it, as offsets from the anchor, in (row, column)
  // order; empty when every other cell of the range takes it.
  std::vector<CellPos> followers;
  bool operator==(const UnreadableSharedFormula&) const = default;
};

// A data table's flags, as its f element writes them.
enum DataTableFlag : std::uint8_t {
  kTwoInputs = 1,       // dt2D: input1 takes the values along the top row, input2 those down the left column
  kRowInput = 2,        // dtr: a one-input table's values lie along its top row (else down its left column)
  kInput1Deleted = 4,   // del1: the cell input1 named was deleted
  kInput2Deleted = 8,   // del2
};

struct ArrayFormula {
  CellRange ref;  // the anchor is (ref.r1, ref.c1)
  // The anchor cell's metadata index in the package (its cm attribute,
  // which marks a dynamic array); 0 when it has none.
  std::uint32_t cell_metadata = 0;
  ArrayKind kind = ArrayKind::Array;
  // A data table's DataTableFlag bits and input cells (r1, r2; input2 is
  // (0, 0) when the table has one input). An input cell follows edits as a
  // reference does; one deleted keeps its last position and gets its flag.
  std::uint8_t table_flags = 0;
  CellPos input1{};
  CellPos input2{};
  // An unreadable shared formula's text and followers.
  std::shared_ptr<const UnreadableSharedFormula> shared;
  bool data_table() const { return kind == ArrayKind::DataTable; }
  bool unreadable_shared() const { return kind == ArrayKind::UnreadableShared; }
  // Whether the cell at (row, col), inside the range, takes an unreadable
  // shared formula (the anchor does not: it holds it).
  bool is_shared_follower(std::uint32_t row, std::uint32_t col) const;
  bool operator==(const ArrayFormula& other) const {
    return ref == other.ref && cell_metadata == other.cell_metadata && kind == other.kind &&
           table_flags == other.table_flags && input1 == other.input1 && input2 == other.input2 &&
           (shared == other.shared || (shared && other.shared && *shared == *other.shared));
  }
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
      if (items_[i].ref.meets(area)) f(items_[i]);
  }
  // The first range, in anchor order, that shares a cell with `area` without
  // lying wholly inside it; null when none.
  const ArrayFormula* first_cut_by(const CellRange& area) const;
  // Drops every range that lies wholly inside `area`.
  void erase_within(const CellRange& area) noexcept;

  // A reader's ranges, in any order; settle() then sorts them and keeps
  // those that are sound on `cells`: an array formula's anchor holds a
  // formula and no other cell of its range does; a data table's anchor is a
  // stored cell and no cell of its range holds a formula; an unreadable
  // shared formula's anchor holds a formula and its followers are stored
  // cells without one; and the range shares no cell with one kept before it
  // (of two at one anchor, the later).
  void append_loaded(const ArrayFormula& item) { items_.push_back(item); }
  void settle(const Sheet& cells);
  // Replaces every range by `items`, which share no cell (any order).
  void assign(std::vector<ArrayFormula> items);

  bool operator==(const ArrayFormulas& other) const { return items_ == other.items_; }

 private:
  // The first range whose anchor row could reach `row`: none above it by
  // more than the tallest range's height.
  std::size_t first_candidate(std::uint32_t row) const;
  void note_heights();

  std::vector<ArrayFormula> items_;
  std::uint32_t tallest_ = 0;  // at least the rows of the tallest range
};

// "part of the array formula in E2:E4" (a single cell as "E2"), "part of
// the data table in B2:D5", "part of the shared formula '=SUM(A1' in B1:B4,
// which cannot be read (a '(' is not closed)": what a refused write or edit
// would have changed; array_text the same without "part of ".
std::string part_of_array_text(const ArrayFormula& array);
std::string array_text(const ArrayFormula& array);
// Fails with "cannot change part of the array formula in E2:E4" (after
// `what` and ": " when `what` is given) when `area` covers part of a range
// of `arrays`, naming the first.
Status check_array_overwrite(const ArrayFormulas& arrays, const CellRange& area, std::string_view what);

}  // namespace quarvid
