/*
 * Passes the formula attributes of the formControlPr start tag through the carry and splices the
 * new tag into the part, the rest of which stays as it was.
 */
#include "writer/carried_controls.h"

#include <array>

#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"

namespace quarvid {

std::optional<std::string> carry_control_props(std::string_view part, const PartCarry& carry) {
  const auto root = find_element_xml(part, "formControlPr");
  if (!root) return std::nullopt;
  const auto tag = find_next_start_tag(*root, 0);
  const std::string_view start = root->substr(0, tag->end());
  std::string out(start);
  for (std::string_view name : std::array<std::string_view, 4>{"fmlaLink", "fmlaRange", "fmlaTxbx", "fmlaGroup"}) {
    const auto value = get_attribute(out, name);
    if (!value || value->empty()) continue;
    // Built on `out`, not on `start`, so that one link's change keeps those made before it.
    if (auto moved = carry.formula(*value)) out = with_tag_attribute(out, name, *moved);
  }
  if (out == start) return std::nullopt;
  TextSplices splices;
  splices.replace(part, start, std::move(out));
  return splices.apply(part);
}

}  // namespace quarvid
