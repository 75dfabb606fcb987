/*
 * Carries a drawing's anchors through the sheet's edits by splicing text, so that whatever is not
 * edited keeps its original bytes. An anchor that points through a dropped relationship id is
 * removed; any other has its markers read, moved and written back, then its text links carried.
 * Edits nest: a marker's changes are applied to the marker, the new marker goes into the anchor's
 * splices, and the new anchor into the drawing's. A level without edits adds nothing to the one
 * above, which is how an unchanged drawing ends as none.
 */
#include "writer/carried_drawing.h"

#include <algorithm>
#include <vector>

#include "types/number_text.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_escape.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

// One marker (xdr:from, xdr:to): the 0-based column and row it lies in,
// their elements' character data, and whether each offset goes to 0.
struct Marker {
  // The views point into the anchor's text and are handed to the splices as the pieces to replace.
  std::string_view text;
  std::optional<std::string_view> col_text, row_text, col_off_text, row_off_text;
  std::uint32_t col = 0, row = 0;
  bool col_at_start = false, row_at_start = false;
};

// None when the column or row is missing or is no whole number; move_anchor then leaves that
// marker alone. The offsets may be absent.
std::optional<Marker> read_marker(std::string_view anchor, std::string_view name) {
  const auto text = find_element_xml(anchor, name);
  if (!text) return std::nullopt;
  Marker m;
  m.text = *text;
  const auto content_of = [&](std::string_view child) -> std::optional<std::string_view> {
    const auto element = find_element_xml(*text, child);
    return element ? element_content(*element) : std::nullopt;
  };
  m.col_text = content_of("col");
  m.row_text = content_of("row");
  m.col_off_text = content_of("colOff");
  m.row_off_text = content_of("rowOff");
  if (!m.col_text || !m.row_text) return std::nullopt;
  const auto col = parse_whole_number<std::uint32_t>(trim_white_space(*m.col_text));
  const auto row = parse_whole_number<std::uint32_t>(trim_white_space(*m.row_text));
  if (!col || !row) return std::nullopt;
  m.col = std::min(*col, kMaxSheetColumns - 1);
  m.row = std::min(*row, kMaxSheetRows - 1);
  return m;
}

void move(Marker& m, const PartCarry& carry) {
  // The edits apply in order, each to the index the one before it left. A flag once set stays set,
  // since a later shift does not bring the old offset back.
  for (const PositionEdit& edit : carry.positions) {
    const MarkerEdge moved = move_marker(edit.columns ? m.col : m.row, edit);
    (edit.columns ? m.col : m.row) = moved.index;
    (edit.columns ? m.col_at_start : m.row_at_start) |= moved.at_start;
  }
}

// The marker rewritten where it moved.
void write_marker(std::string_view anchor, const Marker& before, const Marker& after, TextSplices& splices) {
  // Indexes and offsets are spliced within the marker's own text first, so the anchor receives one
  // replacement for the whole marker, or none when nothing in it changed.
  TextSplices own;
  const auto set = [&](std::optional<std::string_view> content, std::uint32_t old_value, std::uint32_t value) {
    if (content && old_value != value) own.replace(before.text, *content, std::to_string(value));
  };
  set(before.col_text, before.col, after.col);
  set(before.row_text, before.row, after.row);
  // An offset that is already 0 is not rewritten, so it does not count as a change.
  if (after.col_at_start && before.col_off_text && trim_white_space(*before.col_off_text) != "0")
    own.replace(before.text, *before.col_off_text, "0");
  if (after.row_at_start && before.row_off_text && trim_white_space(*before.row_off_text) != "0")
    own.replace(before.text, *before.row_off_text, "0");
  if (!own.empty()) splices.replace(anchor, before.text, own.apply(before.text));
}

// The anchor's markers through the edits, as its kind says.
void move_anchor(std::string_view anchor, std::string_view kind, const PartCarry& carry, TextSplices& splices) {
  if (kind == "absoluteAnchor" || carry.positions.empty()) return;
  const auto tag = find_next_start_tag(anchor, 0);
  // Only a two-cell anchor has its editAs read, and without the attribute it counts as twoCell:
  // both edges move on their own, and the object may grow or shrink.
  const std::string edit_as =
      kind == "twoCellAnchor" && tag ? get_attribute(anchor.substr(0, tag->end()), "editAs").value_or("twoCell") : "";
  if (edit_as == "absolute") return;
  const auto from = read_marker(anchor, "from");
  if (!from) return;
  Marker moved_from = *from;
  move(moved_from, carry);
  write_marker(anchor, *from, moved_from, splices);
  if (kind != "twoCellAnchor") return;
  const auto to = read_marker(anchor, "to");
  if (!to) return;
  Marker moved_to = *to;
  if (edit_as == "oneCell") {
    // Moves without resizing: the far edge keeps its distance in cells.
    const auto keep = [](std::uint32_t index, std::uint32_t old_from, std::uint32_t new_from, std::uint32_t last,
                         bool& at_start) {
      // With from at column 2 and to at column 5, three columns inserted before both put from at 5
      // and to at 5 + 5 - 2 = 8. Signed 64-bit arithmetic lets the result fall below 0 or past the
      // sheet before it is clamped.
      const std::int64_t at = std::int64_t{index} + std::int64_t{new_from} - std::int64_t{old_from};
      // An edge pushed past the sheet stops at the start of the last column or row, its offset
      // dropped.
      if (at > std::int64_t{last} - 1) at_start = true;
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, std::int64_t{last} - 1));
    };
    moved_to.col = keep(to->col, from->col, moved_from.col, kMaxSheetColumns, moved_to.col_at_start);
    moved_to.row = keep(to->row, from->row, moved_from.row, kMaxSheetRows, moved_to.row_at_start);
  } else {
    move(moved_to, carry);
  }
  write_marker(anchor, *to, moved_to, splices);
}

// Shapes whose text shows a cell (textlink="$A$1") follow the cell.
void move_text_links(std::string_view anchor, const PartCarry& carry, TextSplices& splices) {
  // Visits every start tag of the anchor, nested shapes included. `at` stays valid throughout
  // because the splices leave `anchor` itself unchanged.
  for (std::size_t at = 0;;) {
    const auto tag = find_next_start_tag(anchor, at);
    if (!tag) return;
    at = tag->end();
    const std::string_view text = anchor.substr(tag->offset, tag->end() - tag->offset);
    const auto link = get_attribute(text, "textlink");
    if (!link || link->empty()) continue;
    if (auto moved = carry.formula(*link)) splices.replace(anchor, text, with_tag_attribute(text, "textlink", *moved));
  }
}

}  // namespace

bool any_relationship_id(std::string_view fragment, const std::function<bool(std::string_view)>& visit) {
  std::string scratch;
  for (std::size_t at = 0;;) {
    const auto tag = find_next_start_tag(fragment, at);
    if (!tag) return false;
    at = tag->end();
    AttributeWalker walker(tag->attr_part);
    RawAttribute raw;
    while (walker.next(raw)) {
      const std::string_view prefix = name_prefix(raw.name);
      // Any other prefix counts, whatever namespace it stands for, so `visit` may also see values
      // that are no relationship ids.
      if (prefix.empty() || prefix == "xmlns") continue;
      if (visit(unescape_xml_view(raw.raw_value, scratch))) return true;
    }
  }
}

bool refers_to_any(std::string_view fragment, const std::set<std::string>& ids) {
  if (ids.empty()) return false;
  return any_relationship_id(fragment, [&](std::string_view id) { return ids.contains(std::string(id)); });
}

std::optional<std::string> carry_drawing(std::string_view drawing, const PartCarry& carry,
                                         const std::set<std::string>& dropped_ids) {
  TextSplices splices;
  // Anchors are taken kind by kind, so the splices are not recorded in document order.
  for (std::string_view kind : {"twoCellAnchor", "oneCellAnchor", "absoluteAnchor"}) {
    for (std::string_view anchor : collect_elements(drawing, kind)) {
      // Checked before any move, so that a removed anchor has no edits of its own.
      if (refers_to_any(anchor, dropped_ids)) {
        splices.remove(drawing, anchor);
        continue;
      }
      TextSplices own;
      move_anchor(anchor, kind, carry, own);
      move_text_links(anchor, carry, own);
      if (!own.empty()) splices.replace(drawing, anchor, own.apply(anchor));
    }
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(drawing);
}

}  // namespace quarvid
