/*
 * Moves the cell references in a pivot cache definition and a pivot table through the edits that a
 * PartCarry describes. Both functions find one element, work out its new range, rewrite attributes
 * in its start tag and splice that into the otherwise untouched text; an empty result means the
 * text stays as it is. The table's result has a second level, for a table that goes whole.
 */
#include "writer/carried_pivot.h"

#include "formula/rewrite.h"
#include "reader/sheet_feature_readers.h"
#include "writer/filter_validation_xml.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"

namespace quarvid {

namespace {

// "Data!A1:C5" or "'It''s'!A1:C5" -> (sheet name, range); none without a
// sheet prefix.
std::optional<std::pair<std::string, std::string>> split_sheet_prefix(std::string_view text) {
  std::string sheet;
  std::size_t at = 0;
  if (text.starts_with('\'')) {
    for (at = 1; at < text.size(); ++at) {
      if (text[at] != '\'') {
        sheet.push_back(text[at]);
      } else if (at + 1 < text.size() && text[at + 1] == '\'') {
        sheet.push_back('\'');
        ++at;
      } else {
        break;
      }
    }
    // `at` is on the closing quote here, or at the end when there was none; the quote must be
    // followed by "!".
    if (at >= text.size() || at + 1 >= text.size() || text[at + 1] != '!') return std::nullopt;
    at += 2;
  } else {
    const std::size_t bang = text.find('!');
    if (bang == std::string_view::npos || bang == 0) return std::nullopt;
    sheet.assign(text.substr(0, bang));
    at = bang + 1;
  }
  return std::pair{std::move(sheet), std::string(text.substr(at))};
}

}  // namespace

std::optional<std::string> carry_pivot_cache(std::string_view definition, const PartCarry& carry) {
  const auto source = find_element_xml(definition, "worksheetSource");
  if (!source) return std::nullopt;
  const auto tag = find_next_start_tag(*source, 0);
  const std::string_view start = source->substr(0, tag->end());
  const auto ref = get_attribute(start, "ref");
  const auto sheet = get_attribute(start, "sheet");
  // A named source (a table or defined name) and another workbook's sheet
  // are not cells of this one.
  if (!ref || !sheet || get_attribute(start, "name") || get_attribute(start, "id")) return std::nullopt;
  // Sheet and range go through as one formula, so a rename and moved cells are handled together:
  // Data with A1:C5 and two rows inserted above comes back as Data!A3:C7, and only `ref` is
  // rewritten.
  const auto moved = carry.formula(quote_sheet_name(*sheet) + "!" + *ref);
  if (!moved) return std::nullopt;
  std::string out(start);
  const auto split = split_sheet_prefix(*moved);
  // "#REF!" splits into the sheet "#REF" and an empty range, "Data!#REF!" into "Data" and "#REF!";
  // both mark a lost source, and `sheet` then keeps its old value.
  if (!split || split->first == "#REF" || split->second.find("#REF!") != std::string::npos) {
    out = with_tag_attribute(out, "ref", "#REF!");
  } else {
    if (split->second != *ref) out = with_tag_attribute(out, "ref", split->second);
    if (split->first != *sheet) out = with_tag_attribute(out, "sheet", split->first);
  }
  if (out == start) return std::nullopt;
  TextSplices splices;
  splices.replace(definition, start, std::move(out));
  return splices.apply(definition);
}

std::optional<std::optional<std::string>> carry_pivot_table(std::string_view table, const PartCarry& carry) {
  const auto location = find_element_xml(table, "location");
  if (!location) return std::nullopt;
  const auto ref = get_attribute(*location, "ref");
  if (!ref) return std::nullopt;
  const std::vector<CellRange> areas = read_sqref(*ref);
  if (areas.size() != 1) return std::nullopt;
  const auto moved = carry.areas(areas);
  if (!moved || *moved == areas) return std::nullopt;
  // The inner none says that no cell is left, and carry_parts_through_edits then drops the part;
  // the outer none means no change.
  if (moved->empty()) return std::optional<std::string>{};
  TextSplices splices;
  const auto tag = find_next_start_tag(*location, 0);
  const std::string_view start = location->substr(0, tag->end());
  splices.replace(table, start, with_tag_attribute(start, "ref", format_range_ref(moved->front())));
  return std::optional<std::string>{splices.apply(table)};
}

}  // namespace quarvid
