/*
 * Keeps a sheet's ranges in one vector sorted by anchor and answers which of them an area meets or
 * cuts. A lookup binary-searches for a starting index, backed off by the tallest height, and walks
 * forward from there. Ranges appended by a reader arrive unsorted, so settle must run before any
 * lookup. A write is tested with check_array_overwrite first, and erase_within then drops the
 * ranges it covered.
 */
#include "vm/array_formulas.h"

#include <algorithm>

#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// Compares anchors only, so ranges of different sizes at one anchor are equivalent; settle detects
// duplicates this way.
bool anchor_before(const ArrayFormula& a, const ArrayFormula& b) {
  return a.ref.r1 != b.ref.r1 ? a.ref.r1 < b.ref.r1 : a.ref.c1 < b.ref.c1;
}

std::uint32_t rows_of(const CellRange& r) { return r.r2 - r.r1 + 1; }

// Whether the cells of `a` are as its kind needs them (see settle).
bool sound_on(const ArrayFormula& a, const Sheet& cells) {
  const Cell* anchor = cells.find(a.ref.r1, a.ref.c1);
  // An array formula's anchor holds its formula; a data table's, a value.
  if (anchor == nullptr || anchor->has_formula() == a.data_table()) return false;
  bool sound = true;
  if (a.unreadable_shared()) {
    // Every follower a stored cell (the writer meets it) without a formula.
    if (!a.shared) return false;
    std::uint64_t stored = 0;
    cells.for_each_in(a.ref, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (!a.is_shared_follower(row, col)) return true;
      ++stored;
      sound = !cell.has_formula();
      return sound;
    });
    // An empty follower list stands for every cell but the anchor, so B1:B4 wants 3. Comparing
    // counts catches followers that have no stored cell, and wanted > 0 rejects a group of one
    // cell.
    const std::uint64_t wanted = a.shared->followers.empty() ? a.ref.cell_count() - 1 : a.shared->followers.size();
    return sound && wanted > 0 && stored == wanted;
  }
  // An array formula's anchor is exempt from this walk because it must hold the formula; a data
  // table exempts no cell.
  if (!a.ref.is_single_cell() || a.data_table()) {
    cells.for_each_in(a.ref, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (cell.has_formula() && (a.data_table() || row != a.ref.r1 || col != a.ref.c1)) sound = false;
      return sound;
    });
  }
  return sound;
}

// A formula as a message quotes it, with its "=" (a loaded one is stored
// without), whole or its start when it is long.
std::string quoted_formula(std::string_view text) {
  constexpr std::size_t kShown = 256;
  return quoted_for_message(text, kShown, text.starts_with('=') ? "" : "=");
}

}  // namespace

bool ArrayFormula::is_shared_follower(std::uint32_t row, std::uint32_t col) const {
  if (!unreadable_shared() || !shared || !ref.contains(row, col) || (row == ref.r1 && col == ref.c1)) return false;
  const std::vector<CellPos>& followers = shared->followers;
  if (followers.empty()) return true;
  // Followers are offsets from the anchor: with the anchor at B2, cell C4 is searched as (2, 1).
  // The contains test above keeps these unsigned subtractions from wrapping.
  return std::binary_search(followers.begin(), followers.end(), CellPos{row - ref.r1, col - ref.c1});
}

std::size_t ArrayFormulas::first_candidate(std::uint32_t row) const {
  const std::uint32_t reach = tallest_ == 0 ? 1 : tallest_;
  // With a tallest height of 3, a range that reaches row 10 starts at row 8 or below it, so the
  // search begins at 8. Rows within the height begin at 1, which avoids unsigned wrap-around. A
  // height that is too large only adds candidates, while one too small would miss ranges.
  const std::uint32_t from = row > reach ? row - reach + 1 : 1;
  const auto it = std::lower_bound(items_.begin(), items_.end(), from,
                                   [](const ArrayFormula& a, std::uint32_t r) { return a.ref.r1 < r; });
  return static_cast<std::size_t>(it - items_.begin());
}

void ArrayFormulas::note_heights() {
  tallest_ = 0;
  for (const ArrayFormula& a : items_) tallest_ = std::max(tallest_, rows_of(a.ref));
}

const ArrayFormula* ArrayFormulas::at_anchor(std::uint32_t row, std::uint32_t col) const {
  const auto it = std::lower_bound(items_.begin(), items_.end(), ArrayFormula{CellRange{row, col, row, col}},
                                   anchor_before);
  return it != items_.end() && it->ref.r1 == row && it->ref.c1 == col ? &*it : nullptr;
}

const ArrayFormula* ArrayFormulas::containing(std::uint32_t row, std::uint32_t col) const {
  const ArrayFormula* found = nullptr;
  // Ranges are disjoint, so at most one meets a single cell.
  for_each_meeting(CellRange{row, col, row, col}, [&](const ArrayFormula& a) { found = &a; });
  return found;
}

const ArrayFormula* ArrayFormulas::first_cut_by(const CellRange& area) const {
  const ArrayFormula* found = nullptr;
  for_each_meeting(area, [&](const ArrayFormula& a) {
    // The walk has no early stop, so the test on found is what preserves the first match.
    if (!found && !area.encloses(a.ref)) found = &a;
  });
  return found;
}

void ArrayFormulas::erase_within(const CellRange& area) noexcept {
  // Erasing never reallocates; the tallest height stays a bound.
  std::erase_if(items_, [&](const ArrayFormula& a) { return area.encloses(a.ref); });
}

void ArrayFormulas::settle(const Sheet& cells) {
  if (items_.empty()) return;
  std::vector<ArrayFormula> loaded = std::move(items_);
  items_.clear();
  tallest_ = 0;
  // Equal anchors must stay in load order here, because the loop keeps the last of each run.
  merge_sort(loaded, anchor_before);
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    // Of two at one anchor, a later cell element replaced the earlier.
    if (i + 1 < loaded.size() && !anchor_before(loaded[i], loaded[i + 1])) continue;
    const ArrayFormula& a = loaded[i];
    bool sound = true;
    // This sees only the ranges kept so far. They are pushed in anchor order, and tallest_ grows
    // with each push, so the lookup already works while the list is being built.
    for_each_meeting(a.ref, [&](const ArrayFormula&) { sound = false; });
    if (!sound || !sound_on(a, cells)) continue;
    items_.push_back(a);
    tallest_ = std::max(tallest_, rows_of(a.ref));
  }
}

// Sorts but does not check for overlap or look at cells, unlike settle; the caller must pass
// disjoint ranges.
void ArrayFormulas::assign(std::vector<ArrayFormula> items) {
  merge_sort(items, anchor_before);
  items_ = std::move(items);
  note_heights();
}

std::string array_text(const ArrayFormula& array) {
  const CellRange& ref = array.ref;
  const std::string area = ref.is_single_cell() ? a1_cell_text(ref.r1, ref.c1) : a1_range_text(ref);
  if (array.unreadable_shared() && array.shared)
    return "the shared formula " + quoted_formula(array.shared->text) + " in " + area + ", which cannot be read (" +
           array.shared->reason + ")";
  return (array.data_table() ? "the data table in " : "the array formula in ") + area;
}

std::string part_of_array_text(const ArrayFormula& array) { return "part of " + array_text(array); }

Status check_array_overwrite(const ArrayFormulas& arrays, const CellRange& area, std::string_view what) {
  if (arrays.empty()) return {};
  // With an array in E2:E4, a write to E3 fails, while one to E1:E5 passes because it encloses the
  // whole range.
  const ArrayFormula* cut = arrays.first_cut_by(area);
  if (cut == nullptr) return {};
  std::string message = "cannot change " + part_of_array_text(*cut);
  return fail(what.empty() ? message : std::string(what) + ": " + message);
}

}  // namespace quarvid
