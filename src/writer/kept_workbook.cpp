#include "writer/kept_workbook.h"

#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "writer/carried_parts.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

namespace {

// The sheet element start tags of the source workbook, in order.
std::vector<std::string_view> source_sheet_elements(std::string_view workbook) {
  return collect_child_elements(workbook, "sheets", "sheet");
}

// Rewrites the attribute `name` of every start tag named `element` in `text`
// through `f` (value -> new value, none to leave it).
template <typename F>
std::string rewrite_attribute(std::string_view text, std::string_view element, std::string_view name, F&& f) {
  std::string out;
  std::size_t pos = 0;
  while (auto tag = find_next_start_tag(text, pos)) {
    if (local_name(tag->name) == element) {
      const std::string_view whole = text.substr(tag->offset, tag->end() - tag->offset);
      if (auto value = get_attribute(whole, name)) {
        if (auto replaced = f(*value)) {
          out.append(text.substr(pos, tag->offset - pos)).append(set_xml_attribute(whole, name, *replaced));
          pos = tag->end();
          continue;
        }
      }
    }
    out.append(text.substr(pos, tag->end() - pos));
    pos = tag->end();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::vector<OtherSheet> read_other_sheets(const SourceView& source) {
  std::vector<OtherSheet> out;
  if (!source.workbook_text) return out;
  auto rels = source.entries.find(source.layout.workbook_rels_part);
  if (rels == source.entries.end()) return out;
  std::map<std::string, std::string> types;
  for (RelationshipTarget& rel : read_relationship_type_targets(rels->second)) types.emplace(rel.id, rel.type);
  const auto elements = source_sheet_elements(*source.workbook_text);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto id = get_attribute(elements[i], "id");
    if (!id) continue;
    auto type = types.find(*id);
    if (type == types.end() || type_suffix(type->second) == "worksheet") continue;
    OtherSheet sheet;
    sheet.position = i;
    // Rebuilt unprefixed, as the sheets the writer lists: the source may have
    // used a prefix the new part does not declare.
    sheet.element = "<sheet name=\"" + xml_attr(get_attribute(elements[i], "name").value_or("")) + "\"";
    if (auto sid = get_attribute(elements[i], "sheetId")) sheet.element += " sheetId=\"" + xml_attr(*sid) + "\"";
    if (auto state = get_attribute(elements[i], "state")) sheet.element += " state=\"" + xml_attr(*state) + "\"";
    sheet.element += " r:id=\"" + xml_attr(*id) + "\"/>";
    sheet.rel_id = *id;
    if (auto sid = get_attribute(elements[i], "sheetId")) sheet.numeric_sheet_id = parse_whole_number<std::uint32_t>(*sid);
    out.push_back(std::move(sheet));
  }
  return out;
}

KeptWorkbookXml kept_workbook_for_save(const Vm& vm, const SourceView& source,
                                       const std::map<std::string, std::string>& renamed_ids, bool full_calc_on_load) {
  KeptWorkbookXml kept;
  if (source.workbook_text) kept = read_kept_workbook_xml(vm, *source.workbook_text);
  if (kept.ext_lst) kept.ext_lst = remap_relationship_ids(*kept.ext_lst, "r", renamed_ids);
  // External references, pivot caches and the like point at parts through
  // the workbook's relationships, which the save numbers anew; one whose
  // relationship did not come along goes with it.
  std::vector<KeptWorkbookElement> others;
  for (KeptWorkbookElement& other : kept.others) {
    // A custom view names the sheet it shows by its id: one of a deleted
    // sheet would point at nothing.
    if (!vm.changes.deleted_sheets.empty()) {
      const auto tag = find_next_start_tag(other.text, 0);
      if (tag && local_name(tag->name) == "customWorkbookViews") continue;
    }
    if (auto remapped = remap_relationship_ids(other.text, "r", renamed_ids))
      others.push_back({other.slot, std::move(*remapped)});
  }
  kept.others = std::move(others);
  if (full_calc_on_load) {
    kept.calc_pr = kept.calc_pr ? set_xml_attribute(*kept.calc_pr, "fullCalcOnLoad", "1")
                                : std::string("<calcPr fullCalcOnLoad=\"1\"/>");
  }
  return kept;
}

std::string insert_other_sheets(std::string workbook_xml, const std::vector<OtherSheet>& others,
                                const std::map<std::string, std::string>& renamed_ids) {
  if (others.empty()) return workbook_xml;
  const std::size_t open = workbook_xml.find("<sheets>\n");
  const std::size_t close = workbook_xml.find("</sheets>\n");
  if (open == std::string::npos || close == std::string::npos || close < open) return workbook_xml;
  std::vector<std::string> lines;
  std::size_t pos = open + 9;
  while (pos < close) {
    const std::size_t end = workbook_xml.find('\n', pos);
    lines.push_back(workbook_xml.substr(pos, end - pos + 1));
    pos = end + 1;
  }
  const std::size_t model_count = lines.size();
  // final_position[p]: where the model's p-th sheet ends up.
  std::vector<bool> is_model(model_count, true);
  for (const OtherSheet& other : others) {
    auto element = remap_relationship_ids(other.element, "r", renamed_ids);
    const auto r_bound = [](std::string_view prefix) { return prefix == "r"; };
    if (!element || !is_well_formed_xml_content(*element, r_bound, ForbiddenCharacters::DroppedLater)) continue;
    const std::size_t at = std::min(other.position, lines.size());
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                 *element + "\n");
    is_model.insert(is_model.begin() + static_cast<std::ptrdiff_t>(at), false);
  }
  std::vector<std::size_t> final_position;
  for (std::size_t i = 0; i < is_model.size(); ++i)
    if (is_model[i]) final_position.push_back(i);
  std::string body;
  for (const std::string& line : lines) body.append(line);
  std::string head = workbook_xml.substr(0, open + 9);
  std::string tail = workbook_xml.substr(close);
  auto moved = [&](const std::string& value) -> std::optional<std::string> {
    auto p = parse_whole_number<std::uint32_t>(value);
    if (!p || *p >= final_position.size()) return std::nullopt;
    return std::to_string(final_position[*p]);
  };
  head = rewrite_attribute(head, "workbookView", "activeTab", moved);
  head = rewrite_attribute(head, "workbookView", "firstSheet", moved);
  tail = rewrite_attribute(tail, "definedName", "localSheetId", moved);
  return head + body + tail;
}

bool workbook_has_formulas(const Vm& vm) {
  bool found = false;
  for (const auto& [key, entry] : vm.entries()) {
    // A data table is a formula too, though no cell of it holds one.
    for (const ArrayFormula& a : entry.array_formulas.items())
      if (a.data_table()) return true;
    if (!entry.cells.may_hold_formulas()) continue;
    entry.cells.for_each_cell_unordered([&](std::uint32_t, std::uint32_t, const Cell& cell) {
      found = cell.has_formula();
      return !found;
    });
    if (found) return true;
  }
  return false;
}

}  // namespace quarvid
