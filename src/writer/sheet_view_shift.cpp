/*
 * Carries the text of a sheetViews element through inserted and deleted rows and columns. Each
 * sheetView is handled in a fixed order: its own top left cell, then the pane, then the
 * selections, because what becomes of the frozen bands decides which panes the selections may
 * still name. Changes are gathered as splices against the original text and applied together at
 * the end. A result of none means that nothing changed, so the text can stay as it is.
 */
#include "writer/sheet_view_shift.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "reader/sheet_feature_readers.h"
#include "types/number_text.h"
#include "writer/filter_validation_xml.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"

namespace quarvid {

namespace {

// A single cell comes out with a position whatever the edits do, unlike an area, which can vanish
// in carry_area.
CellPos clipped(CellPos cell, const PositionEdits& edits) {
  return {carry_index_clipped(edits, false, cell.row), carry_index_clipped(edits, true, cell.col)};
}

// None for a missing attribute, text that is no address, or a cell outside the sheet; the callers
// then leave the attribute as it stands.
std::optional<CellPos> read_cell(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto cell = parse_cell_address(without_dollar_signs(*text));
  if (!cell || cell->row == 0 || cell->col == 0 || cell->row > kMaxSheetRows || cell->col > kMaxSheetColumns)
    return std::nullopt;
  return cell;
}

// A selected area through the span rule; none when it vanished.
std::optional<CellRange> carry_area(CellRange area, const PositionEdits& edits) {
  // Each edit works on the result of the one before, so their order matters.
  for (const PositionEdit& edit : edits) {
    auto moved = shift_range(area, edit.columns, edit.shift);
    if (!moved) return std::nullopt;
    area = *moved;
    const std::uint32_t last = last_index(edit.columns);
    std::uint32_t& a = edit.columns ? area.c1 : area.r1;
    std::uint32_t& b = edit.columns ? area.c2 : area.r2;
    // An area pushed wholly past the sheet's end is dropped, one pushed partly past it is cut at
    // the last index. The smaller corner decides, since the two may come in either order.
    if (std::min(a, b) > last) return std::nullopt;
    a = std::min(a, last);
    b = std::min(b, last);
  }
  return area;
}

// The number of frozen rows (columns) through the edits: the frozen band
// [1, n] follows the span rule, so rows inserted inside it are frozen too.
std::uint32_t carry_frozen(std::uint32_t count, bool columns, const PositionEdits& edits) {
  if (count == 0) return 0;
  // At least one row or column stays outside the band, so the cell after it, which shift_view uses
  // as the pane's first, still exists.
  std::uint32_t last = std::min(count, last_index(columns) - 1);
  for (const PositionEdit& edit : edits) {
    if (edit.columns != columns) continue;
    // Only the end of the moved band is read: with 2 rows frozen, one inserted between them moves
    // the end to 3, so 3 are frozen. When the whole band is deleted the count is 0.
    const auto moved = edit.shift.span(1, last);
    if (!moved) return 0;
    last = std::min(moved->last, last_index(columns) - 1);
  }
  return last;
}

std::optional<std::uint32_t> read_count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto number = parse_decimal_float(*text);
  // Negative, fractional (2.5) and too large values give none. The row limit serves for columns
  // too; carry_frozen applies the tighter one.
  if (!number || *number < 0 || *number >= kMaxSheetRows || *number != std::floor(*number)) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// The pane a selection names once a frozen band is gone: without frozen rows
// there is no bottom, without frozen columns no right.
std::string surviving_pane(std::string_view pane, bool rows_left, bool columns_left) {
  // With the frozen rows gone and the columns left, "bottomRight" becomes "topRight".
  const bool bottom = pane.starts_with("bottom") && rows_left;
  const bool right = pane.ends_with("Right") && columns_left;
  return std::string(bottom ? "bottom" : "top") + (right ? "Right" : "Left");
}

std::optional<std::string> shift_selection(std::string_view selection, const PositionEdits& edits) {
  std::string out(selection);
  const auto active = read_cell(get_attribute(selection, "activeCell"));
  std::optional<CellPos> moved_active;
  if (active) {
    moved_active = clipped(*active, edits);
    if (*moved_active != *active)
      out = with_tag_attribute(out, "activeCell", a1_cell_text(moved_active->row, moved_active->col));
  }
  const auto sqref = get_attribute(selection, "sqref");
  if (sqref) {
    const std::vector<CellRange> areas = read_sqref(*sqref);
    std::vector<CellRange> moved;
    for (const CellRange& area : areas)
      if (auto m = carry_area(area, edits)) moved.push_back(*m);
    std::optional<std::size_t> holding;
    // Finds the first moved area that holds the active cell; the corners are put in order first
    // because contains gets a range from low to high.
    for (std::size_t i = 0; moved_active && i < moved.size() && !holding; ++i) {
      const CellRange& a = moved[i];
      if (CellRange{std::min(a.r1, a.r2), std::min(a.c1, a.c2), std::max(a.r1, a.r2), std::max(a.c1, a.c2)}.contains(
              moved_active->row, moved_active->col))
        holding = i;
    }
    if (moved_active && !holding) {
      // The active cell's own area went: it stands alone, beside what is left.
      moved.insert(moved.begin(), CellRange{moved_active->row, moved_active->col, moved_active->row, moved_active->col});
      holding = 0;
    }
    if (moved != areas && !moved.empty()) out = with_tag_attribute(out, "sqref", sqref_string(moved));
    const auto id = get_attribute(selection, "activeCellId");
    // A missing activeCellId means 0, so it is added only for another index. With A1:B2 and D4:E5
    // selected, D4 active and id "1", deleting rows 1 and 2 leaves only D2:E3 and the id becomes
    // "0".
    if (holding && (id ? std::to_string(*holding) != *id : *holding != 0))
      out = with_tag_attribute(out, "activeCellId", std::to_string(*holding));
  }
  if (out == selection) return std::nullopt;
  return out;
}

std::optional<std::string> shift_view(std::string_view view, const PositionEdits& edits) {
  TextSplices splices;
  const auto start = find_next_start_tag(view, 0);
  if (!start) return std::nullopt;
  const std::string_view start_tag = view.substr(0, start->end());
  if (const auto top_left = read_cell(get_attribute(start_tag, "topLeftCell"))) {
    const CellPos moved = clipped(*top_left, edits);
    if (moved != *top_left)
      splices.replace(view, start_tag, with_tag_attribute(start_tag, "topLeftCell", a1_cell_text(moved.row, moved.col)));
  }

  bool rows_left = true, columns_left = true;  // the frozen bands still split the view
  bool folded = false;                          // a frozen band went: its panes fold into the others
  std::optional<std::string> active_pane;
  const auto pane = find_element_xml(view.substr(start_tag.size()), "pane");
  if (pane) {
    std::string out(*pane);
    const auto state = get_attribute(*pane, "state");
    // Only in a frozen pane do xSplit and ySplit count columns and rows; in a plain split they are
    // distances, which the edits do not touch.
    const bool frozen = state == "frozen" || state == "frozenSplit";
    std::uint32_t x = 0, y = 0;
    if (frozen) {
      const auto old_x = read_count(get_attribute(*pane, "xSplit"));
      const auto old_y = read_count(get_attribute(*pane, "ySplit"));
      x = carry_frozen(old_x.value_or(0), true, edits);
      y = carry_frozen(old_y.value_or(0), false, edits);
      columns_left = x > 0;
      rows_left = y > 0;
      // Set only when a band that existed fell to 0. A pane that never had frozen rows also has
      // rows_left false, but its pane names must not be folded for that.
      folded = (old_x.value_or(0) > 0 && x == 0) || (old_y.value_or(0) > 0 && y == 0);
      if (old_x && *old_x != x) out = with_tag_attribute(out, "xSplit", x ? std::optional(std::to_string(x)) : std::nullopt);
      if (old_y && *old_y != y) out = with_tag_attribute(out, "ySplit", y ? std::optional(std::to_string(y)) : std::nullopt);
    }
    if (const auto top_left = read_cell(get_attribute(*pane, "topLeftCell"))) {
      CellPos moved = clipped(*top_left, edits);
      if (frozen) {
        // The scrolling part starts after the frozen band: with 3 rows frozen its first row is at
        // least 4.
        moved.row = std::max(moved.row, y + 1);
        moved.col = std::max(moved.col, x + 1);
      }
      if (moved != *top_left) out = with_tag_attribute(out, "topLeftCell", a1_cell_text(moved.row, moved.col));
    }
    if (const auto active = get_attribute(*pane, "activePane")) {
      active_pane = *active;
      const std::string now = folded ? surviving_pane(*active, rows_left, columns_left) : *active;
      if (now != *active) out = with_tag_attribute(out, "activePane", now);
    }
    // With no band left there is nothing to split, so the element goes and the edits made to its
    // copy are not used; with one band left it stays.
    if (folded && !rows_left && !columns_left) splices.remove(view, *pane);
    else if (out != *pane) splices.replace(view, *pane, std::move(out));
  }

  // Selections: one per pane that is left, the active pane's own preferred.
  std::vector<std::string> panes_taken;
  std::vector<std::string_view> selections, others;
  // The active pane's selections come first because, when panes fold together, the first to claim
  // a name is kept. A selection without a pane attribute belongs to "topLeft".
  for (std::string_view s : collect_elements(view, "selection"))
    (active_pane && get_attribute(s, "pane").value_or("topLeft") == *active_pane ? selections : others).push_back(s);
  selections.insert(selections.end(), others.begin(), others.end());
  for (std::string_view selection : selections) {
    const auto pane_name = get_attribute(selection, "pane");
    const std::string now =
        folded ? surviving_pane(pane_name.value_or("topLeft"), rows_left, columns_left) : pane_name.value_or("topLeft");
    // Once the frozen rows are gone, "topLeft" and "bottomLeft" both become "topLeft", and the
    // later of the two is removed.
    if (folded && std::find(panes_taken.begin(), panes_taken.end(), now) != panes_taken.end()) {
      splices.remove(view, selection);
      continue;
    }
    panes_taken.push_back(now);
    std::string out = shift_selection(selection, edits).value_or(std::string(selection));
    // A selection without the attribute needs none added, as "topLeft" folds to itself.
    if (pane_name && *pane_name != now) out = with_tag_attribute(out, "pane", now);
    if (out != selection) splices.replace(view, selection, std::move(out));
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(view);
}

}  // namespace

std::optional<std::string> shift_sheet_views(std::string_view sheet_views, const PositionEdits& edits) {
  if (edits.empty()) return std::nullopt;
  TextSplices splices;
  for (std::string_view view : collect_elements(sheet_views, "sheetView"))
    if (auto moved = shift_view(view, edits)) splices.replace(sheet_views, view, std::move(*moved));
  if (splices.empty()) return std::nullopt;
  return splices.apply(sheet_views);
}

}  // namespace quarvid
