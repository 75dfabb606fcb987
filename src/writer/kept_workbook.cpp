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

std::set<std::string> other_sheet_relationship_ids(std::string_view rels_xml) {
  std::set<std::string> ids;
  for (RelationshipTarget& rel : read_relationship_type_targets(rels_xml))
    if (type_suffix(rel.type) != "worksheet") ids.insert(std::move(rel.id));
  return ids;
}

std::vector<OtherSheet> read_other_sheets(const SourceView& source) {
  std::vector<OtherSheet> out;
  if (!source.workbook_text) return out;
  auto rels = source.entries.find(source.layout.workbook_rels_part);
  if (rels == source.entries.end()) return out;
  const std::set<std::string> others = other_sheet_relationship_ids(rels->second);
  // Positions count in the sheet list the views' tab indices count in.
  const std::vector<WorkbookSheetEntry> sheets = read_workbook_sheets(*source.workbook_text);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const WorkbookSheetEntry& entry = sheets[i];
    if (!others.contains(entry.rel_id)) continue;
    OtherSheet sheet;
    sheet.position = i;
    // Rebuilt unprefixed, as the sheets the writer lists: the source may have
    // used a prefix the new part does not declare.
    sheet.element = "<sheet name=\"" + xml_attr(entry.name) + "\"";
    if (entry.sheet_id) sheet.element += " sheetId=\"" + xml_attr(*entry.sheet_id) + "\"";
    if (entry.state) sheet.element += " state=\"" + xml_attr(*entry.state) + "\"";
    sheet.element += " r:id=\"" + xml_attr(entry.rel_id) + "\"/>";
    sheet.rel_id = entry.rel_id;
    sheet.visible = !entry.state || *entry.state == "visible";
    if (entry.sheet_id) sheet.numeric_sheet_id = parse_whole_number<std::uint32_t>(*entry.sheet_id);
    out.push_back(std::move(sheet));
  }
  return out;
}

KeptWorkbookXml kept_workbook_for_save(const Vm& vm, const SourceView& source, std::vector<OtherSheet> other_sheets,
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
  for (OtherSheet& other : other_sheets) {
    auto element = remap_relationship_ids(other.element, "r", renamed_ids);
    const auto r_bound = [](std::string_view prefix) { return prefix == "r"; };
    if (!element || !is_well_formed_xml_content(*element, r_bound, ForbiddenCharacters::DroppedLater)) continue;
    other.element = std::move(*element);
    kept.other_sheets.push_back(std::move(other));
  }
  if (full_calc_on_load) {
    kept.calc_pr = kept.calc_pr ? set_xml_attribute(*kept.calc_pr, "fullCalcOnLoad", "1")
                                : std::string("<calcPr fullCalcOnLoad=\"1\"/>");
  }
  return kept;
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
