#include "writer/carried_ext_lst.h"

#include <vector>

#include "reader/sheet_feature_readers.h"
#include "writer/filter_validation_xml.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_escape.h"
#include "xml/xml_fragment.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

bool inside(std::string_view piece, std::string_view region) {
  return !region.empty() && piece.data() >= region.data() && piece.data() < region.data() + region.size();
}

// An element that covers areas of the sheet (its sqref child) with formula
// texts (its f descendants), those inside `skip` excepted: its new text, an
// inner none when every area it covered vanished; none when nothing changed.
// `splices` may already hold edits of the element's text.
std::optional<std::optional<std::string>> carry_covering(std::string_view element, const PartCarry& carry,
                                                         TextSplices splices = {}, std::string_view skip = {}) {
  for (std::string_view sqref : collect_elements(element, "sqref")) {
    const auto content = element_content(sqref);
    if (!content || inside(sqref, skip)) continue;
    const std::vector<CellRange> areas = read_sqref(unescape_xml(*content));
    if (areas.empty()) continue;
    const auto moved = carry.areas(areas);
    if (!moved || *moved == areas) continue;
    if (moved->empty()) return std::optional<std::string>{};
    splices.replace(element, *content, sqref_string(*moved));
  }
  for (std::string_view f : collect_elements(element, "f")) {
    const auto content = element_content(f);
    if (!content || inside(f, skip)) continue;
    if (auto moved = carry.formula(unescape_xml_text(*content))) splices.replace(element, *content, xml_text(*moved));
  }
  if (splices.empty()) return std::nullopt;
  return std::optional<std::string>{splices.apply(element)};
}

// Each element named `child` inside `container` through `carry` (its new
// text, an inner none when it goes): the container's new text, an inner
// none when no child is left; none when nothing changed. `removed` counts
// the children that went.
template <typename Carry>
std::optional<std::optional<std::string>> carry_each(std::string_view container, std::string_view child, Carry&& carry,
                                                     std::size_t* removed = nullptr) {
  TextSplices splices;
  std::size_t left = 0;
  for (std::string_view element : collect_elements(container, child)) {
    const std::optional<std::optional<std::string>> moved = carry(element);
    if (moved && !*moved) {
      splices.remove(container, element);
      if (removed) ++*removed;
      continue;
    }
    ++left;
    if (moved) splices.replace(container, element, std::move(**moved));
  }
  if (splices.empty()) return std::nullopt;
  if (left == 0) return std::optional<std::string>{};
  return std::optional<std::string>{splices.apply(container)};
}

// The children of a container through carry_covering, with the container's
// count attribute set again when one went.
std::optional<std::optional<std::string>> carry_children(std::string_view container, std::string_view child,
                                                         const PartCarry& carry) {
  std::size_t removed = 0;
  auto out = carry_each(container, child, [&](std::string_view e) { return carry_covering(e, carry); }, &removed);
  if (out && *out && removed && get_attribute(**out, "count")) {
    const std::size_t left = collect_elements(**out, child).size();
    **out = with_tag_attribute(**out, "count", std::to_string(left));
  }
  return out;
}

// A sparkline group: each sparkline (the data it draws, the cell it stands
// in) and the group's own date range.
std::optional<std::optional<std::string>> carry_sparkline_group(std::string_view group, const PartCarry& carry) {
  const auto sparklines = find_element_xml(group, "sparklines");
  TextSplices splices;
  if (sparklines) {
    const auto moved = carry_children(*sparklines, "sparkline", carry);
    if (moved && !*moved) return std::optional<std::string>{};
    if (moved) splices.replace(group, *sparklines, std::move(**moved));
  }
  return carry_covering(group, carry, std::move(splices), sparklines.value_or(std::string_view{}));
}

// One ext element; an inner none when what it held is all gone.
std::optional<std::optional<std::string>> carry_ext(std::string_view ext, const PartCarry& carry) {
  std::optional<std::string_view> found;
  std::optional<std::optional<std::string>> moved;
  if ((found = find_element_xml(ext, "sparklineGroups")))
    moved = carry_each(*found, "sparklineGroup", [&](std::string_view group) { return carry_sparkline_group(group, carry); });
  else if ((found = find_element_xml(ext, "conditionalFormattings")))
    moved = carry_children(*found, "conditionalFormatting", carry);
  else if ((found = find_element_xml(ext, "dataValidations")))
    moved = carry_children(*found, "dataValidation", carry);
  if (!moved || !*moved) return moved;
  TextSplices splices;
  splices.replace(ext, *found, std::move(**moved));
  return std::optional<std::string>{splices.apply(ext)};
}

}  // namespace

std::optional<std::optional<std::string>> carry_ext_lst(std::string_view ext_lst, const PartCarry& carry) {
  return carry_each(ext_lst, "ext", [&](std::string_view ext) { return carry_ext(ext, carry); });
}

}  // namespace quarvid
