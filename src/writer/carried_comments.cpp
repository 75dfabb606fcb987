/*
 * Rewrites the ref of each comment whose cell moved and removes the comment whose cell is gone,
 * gathering the edits against the original part and applying them together.
 */
#include "writer/carried_comments.h"

#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"

namespace quarvid {

std::optional<std::string> carry_comments(std::string_view part, std::string_view element, const PartCarry& carry) {
  TextSplices splices;
  for (std::string_view comment : collect_elements(part, element)) {
    const auto ref = get_attribute(comment, "ref");
    const auto cell = ref ? parse_cell_address(without_dollar_signs(*ref)) : std::nullopt;
    // A comment whose ref is missing, unreadable or off the sheet stays as it is.
    if (!cell || cell->row == 0 || cell->col == 0 || cell->row > kMaxSheetRows || cell->col > kMaxSheetColumns)
      continue;
    const auto moved = carry_cell(carry, *cell);
    if (!moved) {
      splices.remove(part, comment);
      continue;
    }
    if (*moved == *cell) continue;
    const auto tag = find_next_start_tag(comment, 0);
    // Only the start tag is replaced, so what the comment contains is kept unchanged.
    const std::string_view start = comment.substr(0, tag->end());
    splices.replace(part, start, with_tag_attribute(start, "ref", a1_cell_text(moved->row, moved->col)));
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(part);
}

}  // namespace quarvid
