#include "writer/workbook_xml.h"

#include <algorithm>
#include <utility>

#include "formula/rewrite.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/replay_shifts.h"
#include "writer/schema_order.h"
#include "writer/tag_attribute.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

// For each sheet of the source's list, its position in the sheet order now;
// none for a sheet deleted since loading.
std::vector<std::optional<std::uint32_t>> current_positions(const Vm& vm,
                                                            const std::vector<WorkbookSheetEntry>& source) {
  std::vector<std::optional<std::uint32_t>> out(source.size());
  const auto& order = vm.sheet_order();
  for (std::size_t i = 0; i < source.size(); ++i) {
    for (std::size_t p = 0; p < order.size(); ++p) {
      const SheetEntry* entry = vm.entry(order[p]);
      if (!entry || !entry->source) continue;
      const SheetSource& s = *entry->source;
      const bool same = source[i].sheet_id ? s.sheet_id == source[i].sheet_id
                                           : s.rel_id && *s.rel_id == source[i].rel_id;
      if (same) {
        out[i] = static_cast<std::uint32_t>(p);
        break;
      }
    }
  }
  return out;
}

// The first workbookView of a bookViews element with activeTab (and a
// firstSheet beyond it) set to `active`.
std::string with_active_tab(std::string_view book_views, std::uint32_t active, std::size_t sheet_count) {
  const auto root = find_next_start_tag(book_views, 0);
  if (!root) return std::string(book_views);
  auto view = find_next_start_tag(book_views, root->end());
  while (view && local_name(view->name) != "workbookView") view = find_next_start_tag(book_views, view->end());
  if (!view) return std::string(book_views);
  const std::string_view element = book_views.substr(view->offset, view->end() - view->offset);
  std::string tag(element);
  if (auto first = get_attribute(element, "firstSheet")) {
    const auto n = parse_whole_number<std::uint32_t>(*first);
    if (!n || *n > active || *n >= sheet_count) tag = set_xml_attribute(tag, "firstSheet", std::to_string(active));
  }
  const auto current = get_attribute(element, "activeTab");
  if (current ? parse_whole_number<std::uint32_t>(*current) != active : active != 0)
    tag = set_xml_attribute(tag, "activeTab", std::to_string(active));
  return std::string(book_views.substr(0, view->offset)) + tag + std::string(book_views.substr(view->end()));
}

// The bookViews element with every window after the first showing the
// sheets it showed: its activeTab and firstSheet, positions in the source's
// sheet list, moved to where those sheets are now (`positions`). A position
// of a sheet deleted since, or past the source's list, goes (0, the first
// sheet), and the first tab shown is never past the active one: an index past
// the sheet list makes the file damaged to applications. The first window is
// with_active_tab's.
std::string with_other_windows_following_their_sheets(std::string_view book_views,
                                                      const std::vector<std::optional<std::uint32_t>>& positions) {
  const auto now = [&](const std::optional<std::string>& text) -> std::optional<std::uint32_t> {
    const auto index = text ? parse_whole_number<std::uint32_t>(*text) : std::nullopt;
    if (!index || *index >= positions.size()) return std::nullopt;
    return positions[*index];
  };
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (auto tag = find_next_start_tag(book_views, pos)) {
    const std::string_view element = book_views.substr(tag->offset, tag->end() - tag->offset);
    out.append(book_views.substr(pos, tag->offset - pos));
    pos = tag->end();
    if (local_name(tag->name) != "workbookView" || std::exchange(first, false)) {
      out.append(element);
      continue;
    }
    const std::optional<std::string> active_text = get_attribute(element, "activeTab");
    const std::optional<std::string> first_text = get_attribute(element, "firstSheet");
    const std::optional<std::uint32_t> active = now(active_text);
    std::optional<std::uint32_t> first_sheet = now(first_text);
    if (first_sheet && *first_sheet > active.value_or(0)) first_sheet = active.value_or(0);
    std::string tag_text(element);
    const auto patch = [&](std::string_view name, const std::optional<std::string>& was,
                           std::optional<std::uint32_t> index) {
      if (!was) return;
      if (!index) tag_text = with_tag_attribute(tag_text, name, std::nullopt);
      else if (std::to_string(*index) != *was) tag_text = with_tag_attribute(tag_text, name, std::to_string(*index));
    };
    patch("activeTab", active_text, active);
    patch("firstSheet", first_text, first_sheet);
    out.append(tag_text);
  }
  out.append(book_views.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string> with_r_namespace(std::string_view attributes) { return ensure_r_namespace(attributes); }

std::optional<std::uint8_t> workbook_child_slot(std::string_view local_name) {
  static constexpr std::string_view kOrder[] = {
      "fileVersion",   "fileSharing", "workbookPr",          "workbookProtection", "bookViews",
      "sheets",        "functionGroups", "externalReferences", "definedNames",     "calcPr",
      "oleSize",       "customWorkbookViews", "pivotCaches",   "smartTagPr",       "smartTagTypes",
      "webPublishing", "fileRecoveryPr", "webPublishObjects",  "extLst"};
  return schema_slot(kOrder, local_name);
}

std::optional<std::string> rewrite_defined_names_xml(const Vm& vm, std::string_view defined_names_xml,
                                                     const std::vector<WorkbookSheetEntry>& source_sheets) {
  const std::vector<DefinedNameElement> elements = find_defined_name_elements(defined_names_xml);
  if (elements.empty()) return std::nullopt;
  const auto positions = current_positions(vm, source_sheets);

  std::string body;
  for (const DefinedNameElement& e : elements) {
    std::optional<std::uint32_t> new_scope;
    bool rescoped = false;
    const std::string_view start_tag = std::string_view(e.xml).substr(0, e.content_start);
    if (auto scope = get_attribute(start_tag, "localSheetId")) {
      if (auto index = parse_whole_number<std::uint32_t>(*scope); index && *index < positions.size()) {
        if (!positions[*index]) continue;  // scoped to a deleted sheet
        new_scope = positions[*index];
        rescoped = *new_scope != *index;
      }
    }
    const std::string content =
        unescape_xml(std::string_view(e.xml).substr(e.content_start, e.content_end - e.content_start));
    std::string element = e.xml;
    if (const std::optional<std::string> text = carry_formula_for_save(vm, content, "")) {
      element = std::string(start_tag);
      append_xml_text(element, *text);
      element.append(std::string_view(e.xml).substr(e.content_end));
    }
    if (rescoped) element = set_xml_attribute(element, "localSheetId", std::to_string(*new_scope));
    body.append(element);
  }
  if (body.empty()) return std::nullopt;
  return "<definedNames>" + body + "</definedNames>";
}

KeptWorkbookXml read_kept_workbook_xml(const Vm& vm, std::string_view source) {
  KeptWorkbookXml kept;
  if (source.empty()) return kept;
  if (auto root = element_attributes_text(source, "workbook")) kept.root_attributes = with_r_namespace(*root);
  const std::vector<WorkbookSheetEntry> sheets = read_workbook_sheets(source);
  std::uint8_t slot = 0;  // of the last element the schema names
  for (const auto& [name, text] : xml_root_children(source)) {
    const std::optional<std::uint8_t> own = workbook_child_slot(name);
    if (own) slot = *own;
    // The writer builds these (the sheet list) or patches them in place.
    std::optional<std::string>* named = nullptr;
    if (name == "workbookPr") named = &kept.workbook_pr;
    else if (name == "bookViews") named = &kept.book_views;
    else if (name == "calcPr") named = &kept.calc_pr;
    else if (name == "extLst") named = &kept.ext_lst;
    if (named) {
      if (!*named) *named = std::string(text);
    } else if (name == "definedNames") {
      if (!kept.defined_names) kept.defined_names = rewrite_defined_names_xml(vm, text, sheets);
    } else if (name != "sheets") {
      kept.others.push_back({slot, std::string(text)});
    }
  }
  if (kept.book_views) {
    const auto view = find_element_xml(*kept.book_views, "workbookView");
    const std::uint32_t active = view ? get_attribute_u32(*view, "activeTab") : 0;
    if (active < sheets.size()) kept.source_active_sheet_id = sheets[active].sheet_id;
    kept.book_views = with_other_windows_following_their_sheets(*kept.book_views, current_positions(vm, sheets));
  }
  return kept;
}

namespace {

constexpr std::string_view kFilterDatabaseName = "_xlnm._FilterDatabase";

// "$A$1:$D$20".
std::string absolute_range_text(const CellRange& r) {
  return "$" + a1_column_letters(r.c1) + "$" + std::to_string(r.r1) + ":$" + a1_column_letters(r.c2) + "$" +
         std::to_string(r.r2);
}

}  // namespace

// Applications find a sheet's autofilter range through a hidden name scoped
// to the sheet; without it some drop the filter on opening (the hidden rows
// stay hidden, the filter is gone). The name is written for every sheet the
// model gives an autofilter, replacing the source's; the source's names for
// other sheets stay as they were.
std::optional<std::string> written_defined_names_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans,
                                                     const std::optional<std::string>& defined_names) {
  std::vector<std::optional<CellRange>> filters(plans.size());
  bool any = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SheetEntry* entry = vm.entry(plans[i].key);
    if (entry != nullptr && entry->autofilter) {
      filters[i] = entry->autofilter->ref;
      any = true;
    }
  }
  if (!any) return defined_names;
  std::string body;
  if (defined_names) {
    for (const DefinedNameElement& e : find_defined_name_elements(*defined_names)) {
      const std::string_view start_tag = std::string_view(e.xml).substr(0, e.content_start);
      if (get_attribute(start_tag, "name") == kFilterDatabaseName) {
        const auto scope = get_attribute(start_tag, "localSheetId");
        const auto index = scope ? parse_whole_number<std::uint32_t>(*scope) : std::nullopt;
        if (index && *index < filters.size() && filters[*index]) continue;
      }
      body.append(e.xml);
    }
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!filters[i]) continue;
    body.append("<definedName name=\"").append(kFilterDatabaseName).append("\" localSheetId=\"");
    body.append(std::to_string(i)).append("\" hidden=\"1\">");
    append_xml_text(body, quote_sheet_name(plans[i].name) + "!" + absolute_range_text(*filters[i]));
    body.append("</definedName>");
  }
  return "<definedNames>" + body + "</definedNames>";
}

std::string write_workbook_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans, const KeptWorkbookXml& kept) {
  // The active tab: the source's active sheet where it still shows, else the
  // model's active sheet, else the first visible one; with every sheet
  // hidden, the chosen one is shown.
  std::vector<SheetState> states;
  for (const SheetPartPlan& p : plans) states.push_back(p.state);
  std::optional<std::size_t> active;
  auto visible = [&](std::size_t i) { return states[i] == SheetState::Visible; };
  for (std::size_t i = 0; i < plans.size() && !active; ++i)
    if (kept.source_active_sheet_id && plans[i].part_kept && plans[i].sheet_id == *kept.source_active_sheet_id &&
        visible(i))
      active = i;
  for (std::size_t i = 0; i < plans.size() && !active; ++i)
    if (plans[i].key == vm.active_sheet_key() && visible(i)) active = i;
  for (std::size_t i = 0; i < plans.size() && !active; ++i)
    if (visible(i)) active = i;
  if (!active && !plans.empty()) {
    active = 0;
    for (std::size_t i = 0; i < plans.size(); ++i)
      if (plans[i].key == vm.active_sheet_key()) active = i;
    states[*active] = SheetState::Visible;
  }
  const auto active_tab = static_cast<std::uint32_t>(active.value_or(0));

  std::optional<std::string> book_views;
  if (kept.book_views) book_views = with_active_tab(*kept.book_views, active_tab, plans.size());
  else if (active_tab != 0)
    book_views = "<bookViews><workbookView activeTab=\"" + std::to_string(active_tab) + "\"/></bookViews>";

  const std::optional<std::string> defined_names = written_defined_names_xml(vm, plans, kept.defined_names);
  // Every fragment in schema order: at each slot the one the writer builds
  // or patches, then the kept ones of that slot in document order; the sheet
  // list goes where the slot of the sheets begins.
  std::vector<PlacedFragment> placed;
  // By pointer: the views must point at the fragments themselves, never at a copy.
  const auto place = [&](std::string_view name, const std::optional<std::string>* fragment) {
    if (*fragment) placed.push_back({*workbook_child_slot(name), **fragment});
  };
  place("workbookPr", &kept.workbook_pr);
  place("bookViews", &book_views);
  place("definedNames", &defined_names);
  place("calcPr", &kept.calc_pr);
  place("extLst", &kept.ext_lst);
  for (const KeptWorkbookElement& other : kept.others) placed.push_back({other.slot, other.text});
  order_by_slot(placed);
  std::vector<std::string_view> fragments;
  for (const PlacedFragment& p : placed) fragments.push_back(p.text);
  // A damaged source root is not kept: the root is written as for a new
  // workbook. Characters XML forbids go first, so the declarations added
  // below see the attributes as written.
  std::string root = kept.root_attributes.value_or("");
  drop_characters_xml_forbids(root);
  if (!kept.root_attributes || !is_well_formed_xml_attributes(root))
    root = "xmlns:r=\"" + std::string(kRelationshipsNamespace) + "\"";
  ensure_default_namespace(root);
  std::vector<bool> unusable;
  root.append(missing_namespace_declarations(root, fragments, unusable));

  std::string out;
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  out.append("<workbook ").append(root).append(">\n");
  std::size_t f = 0;
  auto emit_until = [&](std::uint8_t slot) {
    for (; f < placed.size() && placed[f].slot < slot; ++f)
      if (!unusable[f]) out.append(placed[f].text).append("\n");
  };
  emit_until(*workbook_child_slot("sheets"));
  out.append("<sheets>\n");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    out.append("<sheet name=\"");
    append_xml_attr(out, plans[i].name);
    out.append("\" sheetId=\"");
    append_xml_attr(out, plans[i].sheet_id);
    out.push_back('"');
    if (states[i] != SheetState::Visible) out.append(" state=\"").append(sheet_state_text(states[i])).append("\"");
    out.append(" r:id=\"");
    append_xml_attr(out, plans[i].rel_id);
    out.append("\"/>\n");
  }
  out.append("</sheets>\n");
  emit_until(UINT8_MAX);
  out.append("</workbook>\n");
  return out;
}

}  // namespace quarvid
