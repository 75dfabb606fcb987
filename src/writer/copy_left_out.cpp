/*
 * Works out what a copied sheet must leave behind and cuts it out of the XML texts the copy is
 * made from. copy_left_out gathers note cells, VML shape numbers and control Ids from the source's
 * sheet text and related parts. copy_sheet_text and copied_part_without then use that one result,
 * so the sheet, its comments, its VML and its drawings drop matching pieces. Edits are collected
 * as splices over views into the source text, which leaves the rest as written. An outer none from
 * these two means the text needs no change.
 */
#include "writer/copy_left_out.h"

#include <algorithm>

#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/carried_vml.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "writer/vml_shape_ids.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

// The cell of a comment or a thread ("ref").
std::optional<CellPos> ref_cell(std::string_view element) {
  const auto ref = get_attribute(element, "ref");
  const auto cell = ref ? parse_cell_address(without_dollar_signs(*ref)) : std::nullopt;
  // Cells are 1-based here, so a parsed address with a zero row or column names no single cell.
  if (!cell || cell->row == 0 || cell->col == 0) return std::nullopt;
  return cell;
}

// Reads the text of the element called `name` as a whole number; a missing element, missing
// content or other text gives none.
std::optional<std::uint32_t> content_number(std::string_view element, std::string_view name) {
  const auto found = find_element_xml(element, name);
  const auto content = found ? element_content(*found) : std::nullopt;
  return content ? parse_whole_number<std::uint32_t>(trim_white_space(*content)) : std::nullopt;
}

// The cell of a VML note (x:Row and x:Column, 0-based); none for any other object.
std::optional<CellPos> note_cell(std::string_view client_data) {
  if (get_attribute(client_data, "ObjectType") != "Note") return std::nullopt;
  const auto row = content_number(client_data, "Row");
  const auto column = content_number(client_data, "Column");
  // The limits are checked on the 0-based numbers before one is added. Row 4 with Column 2 becomes
  // row 5, column 3, the cell a comment's ref calls C5, so both kinds of lookup meet in one set.
  if (!row || !column || *row >= kMaxSheetRows || *column >= kMaxSheetColumns) return std::nullopt;
  return CellPos{*row + 1, *column + 1};
}

std::optional<std::uint32_t> shape_id(std::string_view element) {
  const auto id = get_attribute(element, "shapeId");
  return id ? parse_whole_number<std::uint32_t>(trim_white_space(*id)) : std::nullopt;
}

// The cells of the notes of a comments part that mirror threads: their
// author is the thread's ("tc=" and its id), as applications write them.
void add_thread_notes(std::string_view comments, std::set<CellPos>& cells) {
  // A comment's authorId is a position in the authors list, so the index moves on for authors that
  // are not threads too. With the authors "Ann" and "tc={...}", the set holds 1, and only comments
  // with authorId 1 add their cells.
  std::set<std::uint32_t> thread_authors;
  std::uint32_t index = 0;
  for (std::string_view author : collect_child_elements(comments, "authors", "author")) {
    if (unescape_xml_text(element_content(author).value_or("")).starts_with("tc=")) thread_authors.insert(index);
    ++index;
  }
  if (thread_authors.empty()) return;
  for (std::string_view comment : collect_elements(comments, "comment")) {
    const auto author = get_attribute(comment, "authorId");
    const auto number = author ? parse_whole_number<std::uint32_t>(trim_white_space(*author)) : std::nullopt;
    if (number && thread_authors.contains(*number))
      if (const auto cell = ref_cell(comment)) cells.insert(*cell);
  }
}

using PartWithout = std::optional<std::optional<std::string>>;

// The text without the elements `goes` picks among `elements` (views into
// it), none when it picks none, an inner none when `left` finds nothing
// left of it.
template <typename Goes, typename Left>
PartWithout without_elements(std::string_view text, const std::vector<std::string_view>& elements, Goes goes, Left left) {
  // The elements must be views into `text` itself, as each splice is placed by where its view lies
  // there.
  TextSplices splices;
  for (std::string_view element : elements)
    if (goes(element)) splices.remove(text, element);
  if (splices.empty()) return std::nullopt;
  std::string out = splices.apply(text);
  // The typed empty value fills the outer optional, telling the caller to drop the part; a bare
  // nullopt here would read as "unchanged".
  if (!left(out)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(out)};
}

// The root's children of a text, whole.
std::vector<std::string_view> root_children(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto& [name, element] : xml_root_children(text)) out.push_back(element);
  return out;
}

}  // namespace

// Empties the sheetData child and keeps everything around it as written; a text without that child
// comes back as a plain copy.
std::string sheet_frame(std::string_view sheet_text) {
  for (const auto& [name, element] : xml_root_children(sheet_text)) {
    if (name != "sheetData") continue;
    TextSplices splices;
    splices.replace(sheet_text, element, "<sheetData/>");
    return splices.apply(sheet_text);
  }
  return std::string(sheet_text);
}

// A note's cell is taken if either a thread stands on it or its author marks it as mirroring one,
// so one of the two parts is enough. A part that cannot be read adds nothing. All relationship
// types are recorded before the controls are looked at, since each control is judged by the type
// its Id leads to.
CopyLeftOut copy_left_out(std::string_view sheet_text, const std::vector<SheetRelationship>& relationships,
                          const PartTextReader& read) {
  CopyLeftOut out;
  std::map<std::string, std::string_view> types;
  for (const SheetRelationship& rel : relationships) {
    types.emplace(rel.id, rel.type);
    if (rel.type == "threadedComment") {
      if (const auto threads = read(rel.part, CarriedKind::ThreadedComments))
        for (std::string_view thread : collect_elements(*threads, "threadedComment"))
          if (const auto cell = ref_cell(thread)) out.note_cells.insert(*cell);
    } else if (rel.type == "comments") {
      if (const auto comments = read(rel.part, CarriedKind::Comments)) add_thread_notes(*comments, out.note_cells);
    }
  }
  for (std::string_view object : collect_elements(sheet_text, "oleObject"))
    if (const auto number = shape_id(object)) out.shapes.insert(*number);
  for (std::string_view control : collect_elements(sheet_text, "control")) {
    const auto id = get_attribute(control, "id");
    const auto type = id ? types.find(*id) : types.end();
    // Only a control whose Id leads to a ctrlProp relationship stays. One with an unknown Id, or
    // none, goes, and its shape number is noted so that its VML shape and drawing anchor go with
    // it.
    if (type != types.end() && type->second == "ctrlProp") continue;
    if (id) out.control_ids.insert(*id);
    if (const auto number = shape_id(control)) out.shapes.insert(*number);
  }
  return out;
}

std::optional<std::string> copy_sheet_text(std::string_view sheet_text, const CopyLeftOut& left_out,
                                           const std::map<std::uint32_t, std::uint32_t>& blocks) {
  TextSplices splices;
  for (std::string_view element : root_children(sheet_text)) {
    // Every embedded object goes.
    if (find_element_xml(element, "oleObjects")) {
      splices.remove(sheet_text, element);
      continue;
    }
    // Each entry of a controls list (a control, or the markup-compatibility
    // wrapper holding one) goes with its control or names its shape anew.
    TextSplices entries;
    // `entries` holds edits within this one element, and `splices` holds edits to the whole sheet.
    // The two flags tell an element without a controls list, which is left alone, from one whose
    // lists have lost every entry.
    bool any_kept = false, any_list = false;
    for (std::string_view list : collect_elements(element, "controls")) {
      any_list = true;
      for (std::string_view entry : root_children(list)) {
        const std::vector<std::string_view> controls = collect_elements(entry, "control");
        // A wrapper can hold several controls, and one that goes takes the entire entry with it. A
        // control without an id goes here as well, because control_ids cannot name it.
        const bool goes = std::any_of(controls.begin(), controls.end(), [&](std::string_view control) {
          const auto id = get_attribute(control, "id");
          return !id || left_out.control_ids.contains(*id);
        });
        if (goes) {
          entries.remove(element, entry);
          continue;
        }
        any_kept = true;
        for (std::string_view control : controls) {
          const auto number = shape_id(control);
          // A shapeId is rewritten only when `blocks` gives it a new number; otherwise the control
          // keeps its text.
          if (const auto moved = number ? moved_vml_shape_number(*number, blocks) : std::nullopt)
            entries.replace(element, control, with_tag_attribute(control, "shapeId", std::to_string(*moved)));
        }
      }
    }
    // The element is removed whole when nothing is kept, so no empty controls list or wrapper
    // remains.
    if (any_list && !any_kept) splices.remove(sheet_text, element);
    else if (!entries.empty()) splices.replace(sheet_text, element, entries.apply(element));
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(sheet_text);
}

// Finds the attribute values, of whatever attribute, that occur in `text` but nowhere in `kept`.
// If rId3 is used twice and one use survives, it is not returned; rId4, used only in a removed
// element, is. Values are compared as written and unescaped only for the result.
std::set<std::string> values_only_left_out(std::string_view text, std::string_view kept) {
  const auto values = [](std::string_view of) {
    std::set<std::string_view> out;
    for (auto tag = find_next_start_tag(of, 0); tag; tag = find_next_start_tag(of, tag->end())) {
      AttributeWalker walker(tag->attr_part);
      for (RawAttribute a; walker.next(a);) out.insert(a.raw_value);
    }
    return out;
  };
  const std::set<std::string_view> still = values(kept);
  std::set<std::string> out;
  for (std::string_view value : values(text))
    if (!still.contains(value)) out.emplace(unescape_xml(value));
  return out;
}

std::optional<std::optional<std::string>> copied_part_without(CarriedKind kind, std::string_view text,
                                                              const CopyLeftOut& left_out) {
  switch (kind) {
    case CarriedKind::Comments: {
      if (left_out.note_cells.empty()) return std::nullopt;
      // Only comment elements are cut. The authors list stays whole, so the authorId positions of
      // the remaining comments still hold.
      return without_elements(
          text, collect_elements(text, "comment"),
          [&](std::string_view comment) {
            const auto cell = ref_cell(comment);
            return cell && left_out.note_cells.contains(*cell);
          },
          [](std::string_view rest) { return find_element_xml(rest, "comment").has_value(); });
    }
    case CarriedKind::Vml: {
      if (left_out.note_cells.empty() && left_out.shapes.empty()) return std::nullopt;
      // A shape goes by either key: its number, for controls and objects, or its note's cell, for
      // notes.
      std::optional<std::string> rest = vml_without_shapes(text, [&](std::string_view shape, std::string_view data) {
        const auto number = vml_shape_number(shape);
        const auto cell = note_cell(data);
        return (number && left_out.shapes.contains(*number)) || (cell && left_out.note_cells.contains(*cell));
      });
      if (!rest) return std::nullopt;
      // Without any ClientData left the part counts as empty and is dropped, even if other markup
      // remains in it.
      if (!find_element_xml(*rest, "ClientData")) return std::optional<std::string>{};
      return rest;
    }
    case CarriedKind::Drawing: {
      if (left_out.shapes.empty()) return std::nullopt;
      // The DrawingML shapes of controls and objects name their VML shape
      // (a14:compatExt spid).
      return without_elements(
          text, root_children(text),
          [&](std::string_view anchor) {
            // One matching compatExt at any depth removes the whole anchor, including whatever
            // else is grouped in it.
            for (std::string_view compat : collect_elements(anchor, "compatExt")) {
              const auto spid = get_attribute(compat, "spid");
              const auto number = spid ? vml_shape_number_value(*spid) : std::nullopt;
              if (number && left_out.shapes.contains(*number)) return true;
            }
            return false;
          },
          [](std::string_view rest) { return !xml_root_children(rest).empty(); });
    }
    // Other kinds hold nothing that is cut here, so they are reported as unchanged.
    default:
      return std::nullopt;
  }
}

}  // namespace quarvid
