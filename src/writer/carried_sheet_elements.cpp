#include "writer/carried_sheet_elements.h"

#include "reader/sheet_feature_readers.h"
#include "writer/filter_validation_xml.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

// An attribute that holds cell areas, of an element of a carried fragment.
struct AreaAttribute {
  std::string_view element;
  std::string_view attribute;
  bool belongs_to_cells;  // a sort takes it with its rows
  bool goes_alone;        // vanished, the element goes; else the whole fragment
};

constexpr AreaAttribute kAreaAttributes[] = {
    {"protectedRange", "sqref", false, true}, {"ignoredError", "sqref", true, true},
    {"cellWatch", "r", true, true},           {"cellSmartTags", "r", true, true},
    {"webPublishItem", "sourceRef", false, true}, {"scenarios", "sqref", false, false},
    {"inputCells", "r", false, false},        {"sortState", "ref", false, false},
    {"sortCondition", "ref", false, false},
};

const AreaAttribute* area_attribute(std::string_view element) {
  for (const AreaAttribute& a : kAreaAttributes)
    if (a.element == element) return &a;
  return nullptr;
}

// The fragment with its areas carried; none when it must go.
std::optional<std::string> carry_areas_of(std::string_view fragment, const PartCarry& carry) {
  TextSplices splices;
  bool removed = false;
  std::size_t pos = 0;
  while (auto tag = find_next_start_tag(fragment, pos)) {
    pos = tag->end();
    const AreaAttribute* rule = area_attribute(local_name(tag->name));
    if (rule == nullptr) continue;
    const std::string_view start = fragment.substr(tag->offset, tag->end() - tag->offset);
    const auto value = get_attribute(start, rule->attribute);
    if (!value) continue;
    const auto moved = (rule->belongs_to_cells ? carry.cells : carry.areas)(read_sqref(*value));
    if (!moved) continue;
    if (!moved->empty()) {
      splices.replace(fragment, start, with_tag_attribute(start, rule->attribute, sqref_string(*moved)));
      continue;
    }
    if (!rule->goes_alone || tag->offset == 0) return std::nullopt;
    const auto element = find_element_xml(fragment.substr(tag->offset), local_name(tag->name));
    if (!element) return std::nullopt;
    splices.remove(fragment, *element);
    removed = true;
    pos = tag->offset + element->size();  // what it held goes with it
  }
  if (splices.empty()) return std::string(fragment);
  std::string out = splices.apply(fragment);
  // A container the schema wants children in goes with its last child.
  if (removed && xml_root_children(out).empty()) return std::nullopt;
  return out;
}

}  // namespace

void carry_sheet_elements(const PartCarry& carry, std::vector<KeptSheetElement>& elements) {
  std::vector<KeptSheetElement> out;
  for (KeptSheetElement& element : elements) {
    const auto tag = find_next_start_tag(element.text, 0);
    const std::string_view name = tag ? local_name(tag->name) : std::string_view{};
    const bool named = worksheet_child_slot(name).has_value();
    if (name == "customSheetViews" || name == "oleObjects" || name == "controls" || !named) {
      if (!carry.positions.empty()) continue;
    } else if (name == "dataConsolidate") {
      continue;
    }
    auto carried = carry_areas_of(element.text, carry);
    if (!carried) continue;
    out.push_back({element.slot, std::move(*carried)});
  }
  elements = std::move(out);
}

}  // namespace quarvid
