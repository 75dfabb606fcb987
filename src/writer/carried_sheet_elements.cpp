/*
 * Takes the worksheet elements kept as raw text through a sheet's edits, and finds the source
 * parts that lose their last reference when such elements are dropped. carry_sheet_elements first
 * drops what sheet_element_goes names, then lets carry_areas_of rewrite or drop the cell areas in
 * the rest. parts_only_going_elements_point_at asks the same sheet_element_goes, so the rule for
 * dropping an element and for dropping its parts must stay one.
 */
#include "writer/carried_sheet_elements.h"

#include "reader/sheet_feature_readers.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/carried_drawing.h"
#include "writer/filter_validation_xml.h"
#include "writer/position_edits.h"
#include "writer/sheet_parts.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

// An attribute that holds cell areas, of an element of a carried fragment.
struct AreaAttribute {
  // Compared with the tag's local name, so a namespace prefix makes no difference.
  std::string_view element;
  std::string_view attribute;
  bool belongs_to_cells;  // a sort takes it with its rows
  bool goes_alone;        // vanished, the element goes; else the whole fragment
};

// One row per element: the lookup stops at the first match, so a second attribute for the same
// element would never be carried.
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
  // Edits are gathered against the untouched fragment and applied together at the end, so the
  // offsets and views the scan takes from it stay valid.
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
    // None leaves the attribute as written; an empty list means every area vanished.
    const auto moved = (rule->belongs_to_cells ? carry.cells : carry.areas)(read_sqref(*value));
    if (!moved) continue;
    if (!moved->empty()) {
      splices.replace(fragment, start, with_tag_attribute(start, rule->attribute, sqref_string(*moved)));
      continue;
    }
    // An element at offset 0 is the fragment's root, so removing it would leave nothing. A
    // vanished protectedRange inside its container is cut out alone, while a vanished
    // sortCondition takes its whole sortState.
    if (!rule->goes_alone || tag->offset == 0) return std::nullopt;
    // The search starts at this tag, so an earlier sibling of the same name is not taken instead.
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

std::set<std::string> parts_only_going_elements_point_at(const Vm& vm, const PackageEntries& entries) {
  std::set<std::string> candidates;
  std::map<std::string, std::set<std::string>> going_ids;  // by relationships part
  for (const auto& [key, entry] : vm.entries()) {
    if (!entry.source || !entry.source->part_path || !entry.source->loaded_name) continue;
    const PositionEdits positions =
        position_edits_of(vm, loaded_text_host(*entry.source->part_path, Vm::sheet_key(*entry.source->loaded_name)));
    // Without moved rows or columns what goes holds no relationship.
    if (positions.empty()) continue;
    const std::string part = entry_name_in(entries, *entry.source->part_path);
    const auto text = entries.find(part);
    if (text == entries.end() || !is_valid_utf8(text->second)) continue;
    std::set<std::string> ids;
    for (const auto& [name, element] : xml_root_children(text->second)) {
      if (!sheet_element_goes(element, positions)) continue;
      any_relationship_id(element, [&](std::string_view id) {
        ids.emplace(id);
        return false;
      });
    }
    if (ids.empty()) continue;
    const std::string rels = relationships_entry_of(entries, part);
    const auto rels_text = entries.find(rels);
    if (rels_text == entries.end() || !is_valid_utf8(rels_text->second)) continue;
    const std::string folder = rels_part_folder(rels);
    for (const RelationshipTarget& rel : read_relationship_type_targets(rels_text->second)) {
      if (!ids.contains(rel.id)) continue;
      going_ids[rels].insert(rel.id);
      candidates.insert(entry_name_in(entries, resolve_rel_target(folder, rel.target)));
    }
  }
  if (candidates.empty()) return candidates;
  // A part some other relationship leads to stays (a picture an object shows
  // as its icon may be a drawing's too).
  for (const auto& [name, bytes] : entries) {
    if (!to_lower(name).ends_with(".rels") || !is_valid_utf8(bytes)) continue;
    const auto going = going_ids.find(name);
    const std::string folder = rels_part_folder(name);
    for (const RelationshipTarget& rel : read_relationship_type_targets(bytes)) {
      // Ids are unique only within one relationships part, hence the lookup by part: when rId1
      // goes from one sheet, rId1 of another sheet still keeps its target.
      if (going != going_ids.end() && going->second.contains(rel.id)) continue;
      candidates.erase(entry_name_in(entries, resolve_rel_target(folder, rel.target)));
    }
  }
  return candidates;
}

bool sheet_element_goes(std::string_view element, const PositionEdits& positions) {
  const auto tag = find_next_start_tag(element, 0);
  const std::string_view name = tag ? local_name(tag->name) : std::string_view{};
  // Tested before the positions, as it goes even when no row or column of this sheet moved.
  if (name == "dataConsolidate") return true;
  const bool named = worksheet_child_slot(name).has_value();
  return (name == "customSheetViews" || name == "oleObjects" || name == "controls" || !named) && !positions.empty();
}

void carry_sheet_elements(const PartCarry& carry, std::vector<KeptSheetElement>& elements) {
  std::vector<KeptSheetElement> out;
  for (KeptSheetElement& element : elements) {
    if (sheet_element_goes(element.text, carry.positions)) continue;
    auto carried = carry_areas_of(element.text, carry);
    if (!carried) continue;
    // Survivors keep their slot and their relative order.
    out.push_back({element.slot, std::move(*carried)});
  }
  elements = std::move(out);
}

}  // namespace quarvid
