#include "writer/workbook_xml.h"

#include <algorithm>
#include <set>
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
                                                     const std::vector<WorkbookSheetEntry>& source_sheets,
                                                     std::vector<OtherScopedName>* other_scoped) {
  const std::vector<DefinedNameElement> elements = find_defined_name_elements(defined_names_xml);
  if (elements.empty()) return std::nullopt;
  const auto positions = current_positions(vm, source_sheets);
  // A scope that names no sheet (past the sheet list, not a whole number)
  // makes applications refuse the part: such a name is written as the
  // workbook's, unless the workbook has a name so called already.
  const auto scope_index = [&](std::string_view start_tag) -> std::optional<std::optional<std::uint32_t>> {
    const auto scope = get_attribute(start_tag, "localSheetId");
    if (!scope) return std::nullopt;
    const auto index = parse_whole_number<std::uint32_t>(*scope);
    return index && *index < positions.size() ? index : std::optional<std::uint32_t>();
  };
  std::set<std::string> workbook_names;
  for (const DefinedNameElement& e : elements)
    if (const std::string_view tag = std::string_view(e.xml).substr(0, e.content_start); !scope_index(tag))
      workbook_names.insert(caseless_key(get_attribute(tag, "name").value_or("")));

  std::string body;
  for (const DefinedNameElement& e : elements) {
    std::optional<std::uint32_t> new_scope;
    bool rescoped = false;
    bool unscoped = false;
    // Scoped to a source sheet the model does not hold.
    std::optional<std::size_t> other;
    const std::string_view start_tag = std::string_view(e.xml).substr(0, e.content_start);
    if (const auto scope = scope_index(start_tag); scope && *scope) {
      const std::uint32_t index = **scope;
      if (!positions[index]) {
        if (!other_scoped) continue;
        other = index;
      } else {
        new_scope = positions[index];
        rescoped = *new_scope != index;
      }
    } else if (scope) {
      if (!workbook_names.insert(caseless_key(get_attribute(start_tag, "name").value_or(""))).second) continue;
      unscoped = true;
    }
    const std::string content =
        unescape_xml_text(std::string_view(e.xml).substr(e.content_start, e.content_end - e.content_start));
    std::string element = e.xml;
    if (const std::optional<std::string> text = carry_formula_for_save(vm, content, TextHost{})) {
      element = std::string(start_tag);
      append_xml_text(element, *text);
      element.append(std::string_view(e.xml).substr(e.content_end));
    }
    if (rescoped) element = set_xml_attribute(element, "localSheetId", std::to_string(*new_scope));
    if (unscoped) element = with_tag_attribute(element, "localSheetId", std::nullopt);
    if (other) other_scoped->push_back({*other, std::move(element)});
    else body.append(element);
  }
  if (body.empty()) return std::nullopt;
  return "<definedNames>" + body + "</definedNames>";
}

KeptWorkbookXml read_kept_workbook_xml(const Vm& vm, std::string_view source) {
  KeptWorkbookXml kept;
  if (source.empty()) return kept;
  if (auto root = element_attributes_text(source, "workbook")) kept.root_attributes = with_r_namespace(*root);
  kept.source_sheets = read_workbook_sheets(source);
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
      if (!kept.defined_names)
        kept.defined_names = rewrite_defined_names_xml(vm, text, kept.source_sheets, &kept.other_scoped_names);
    } else if (name != "sheets") {
      kept.others.push_back({slot, std::string(text)});
    }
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
// other sheets stay as they were. The names a sheet holds (a copied sheet's)
// follow, each scoped to its sheet where it now stands.
std::optional<std::string> written_defined_names_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans,
                                                     const std::optional<std::string>& defined_names) {
  std::vector<std::optional<CellRange>> filters(plans.size());
  bool any = false;
  bool held = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SheetEntry* entry = vm.entry(plans[i].key);
    if (entry == nullptr) continue;
    if (entry->autofilter) {
      filters[i] = entry->autofilter->ref;
      any = true;
    }
    held = held || !entry->defined_names.empty();
  }
  if (!any && !held) return defined_names;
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
  for (std::size_t i = 0; i < plans.size() && held; ++i) {
    const SheetEntry* entry = vm.entry(plans[i].key);
    if (entry == nullptr) continue;
    for (const SheetDefinedName& name : entry->defined_names) {
      body.append(with_tag_attribute(name.start_tag, "localSheetId", std::to_string(i)));
      append_xml_text(body, name.text);
      body.append(name.end_tag);
    }
  }
  return "<definedNames>" + body + "</definedNames>";
}

namespace {

// One tab of the saved workbook: a sheet of the model (its plan) or a kept
// sheet it does not hold; `source` is its index in the source's sheet list.
struct Tab {
  std::optional<std::size_t> plan;
  const OtherSheet* other = nullptr;
  std::optional<std::size_t> source;
  bool visible = true;
};

// The tab bar: the plans in order, then each kept other sheet right after
// the source tab before it that is in the bar (first when there is none),
// so that the source's order stands where the model kept it.
std::vector<Tab> tab_bar(const Vm& vm, const std::vector<SheetPartPlan>& plans, const std::vector<SheetState>& states,
                         const KeptWorkbookXml& kept) {
  std::vector<Tab> tabs;
  for (std::size_t i = 0; i < plans.size(); ++i) tabs.push_back({i, nullptr, std::nullopt, states[i] == SheetState::Visible});
  const std::vector<std::optional<std::uint32_t>> positions = current_positions(vm, kept.source_sheets);
  for (std::size_t j = 0; j < positions.size(); ++j)
    if (positions[j] && *positions[j] < tabs.size() && !tabs[*positions[j]].source) tabs[*positions[j]].source = j;
  for (const OtherSheet& other : kept.other_sheets) {
    std::size_t at = 0;  // after the tab of the nearest source index below the other's
    std::optional<std::size_t> nearest;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      if (tabs[t].source && *tabs[t].source < other.position && (!nearest || *tabs[t].source > *nearest)) {
        nearest = tabs[t].source;
        at = t + 1;
      }
    }
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), Tab{std::nullopt, &other, other.position, other.visible});
  }
  return tabs;
}

// Where the tab that stood at source index `index` stands now; none when its
// sheet went (or the index is not a number inside the source's list). With
// `or_next`, a sheet that went gives the next source tab still there.
std::optional<std::uint32_t> tab_now(const std::vector<Tab>& tabs, std::size_t source_count,
                                     const std::optional<std::string>& index, bool or_next) {
  const auto n = index ? parse_whole_number<std::uint32_t>(*index) : std::nullopt;
  if (!n) return std::nullopt;
  for (std::size_t j = *n; j < source_count; ++j) {
    for (std::size_t t = 0; t < tabs.size(); ++t)
      if (tabs[t].source == j) return static_cast<std::uint32_t>(t);
    if (!or_next) break;
  }
  return std::nullopt;
}

// The bookViews element with each window's tabs at their sheets' places
// now: the first window's active tab is `active`, every other index goes
// through tab_now. An index that points nowhere goes (the first tab).
std::string views_pointing_at_their_sheets(std::string_view book_views, const std::vector<Tab>& tabs,
                                           std::size_t source_count, std::uint32_t active) {
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (auto tag = find_next_start_tag(book_views, pos)) {
    const std::string_view element = book_views.substr(tag->offset, tag->end() - tag->offset);
    out.append(book_views.substr(pos, tag->offset - pos));
    pos = tag->end();
    if (local_name(tag->name) != "workbookView") {
      out.append(element);
      continue;
    }
    std::string tag_text(element);
    const auto patch = [&](std::string_view name, std::optional<std::uint32_t> now) {
      const std::optional<std::string> was = get_attribute(tag_text, name);
      const std::optional<std::string> text = now ? std::optional<std::string>(std::to_string(*now)) : std::nullopt;
      if (was == text || (!was && now == 0u)) return;
      tag_text = with_tag_attribute(tag_text, name, text);
    };
    const std::optional<std::string> active_text = get_attribute(element, "activeTab");
    patch("activeTab", first ? std::optional<std::uint32_t>(active) : tab_now(tabs, source_count, active_text, false));
    patch("firstSheet", tab_now(tabs, source_count, get_attribute(element, "firstSheet"), true));
    first = false;
    out.append(tag_text);
  }
  out.append(book_views.substr(pos));
  return out;
}

// The defined names with each localSheetId, a position among the model's
// sheets, made the position of that sheet's tab in the bar, and the names
// scoped to a kept sheet the model does not hold added, scoped to its tab.
std::optional<std::string> with_scopes_in_tab_bar(std::optional<std::string> defined_names,
                                                  const std::vector<OtherScopedName>& other_scoped,
                                                  const std::vector<Tab>& tabs) {
  std::vector<std::uint32_t> tab_of_plan;
  for (std::size_t t = 0; t < tabs.size(); ++t)
    if (tabs[t].plan) {
      if (tab_of_plan.size() <= *tabs[t].plan) tab_of_plan.resize(*tabs[t].plan + 1);
      tab_of_plan[*tabs[t].plan] = static_cast<std::uint32_t>(t);
    }
  bool same = true;
  for (std::size_t p = 0; p < tab_of_plan.size(); ++p) same = same && tab_of_plan[p] == p;
  if (defined_names && !same) {
    std::string out;
    std::size_t pos = 0;
    const std::string_view text = *defined_names;
    while (auto tag = find_next_start_tag(text, pos)) {
      std::string_view element = text.substr(tag->offset, tag->end() - tag->offset);
      out.append(text.substr(pos, tag->offset - pos));
      pos = tag->end();
      const auto scope =
          local_name(tag->name) == "definedName" ? get_attribute(element, "localSheetId") : std::nullopt;
      const auto p = scope ? parse_whole_number<std::uint32_t>(*scope) : std::nullopt;
      if (p && *p < tab_of_plan.size())
        out.append(with_tag_attribute(element, "localSheetId", std::to_string(tab_of_plan[*p])));
      else out.append(element);
    }
    out.append(text.substr(pos));
    defined_names = std::move(out);
  }
  std::string others;
  for (const OtherScopedName& name : other_scoped)
    for (std::size_t t = 0; t < tabs.size(); ++t)
      if (tabs[t].other && tabs[t].source == name.position)
        others.append(with_tag_attribute(name.element, "localSheetId", std::to_string(t)));
  if (!others.empty()) {
    if (!defined_names) defined_names = "<definedNames></definedNames>";
    defined_names->insert(defined_names->rfind("</"), others);
  }
  return defined_names;
}

}  // namespace

std::string write_workbook_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans, const KeptWorkbookXml& kept) {
  std::vector<SheetState> states;
  for (const SheetPartPlan& p : plans) states.push_back(p.state);
  std::vector<Tab> tabs = tab_bar(vm, plans, states, kept);
  // The active tab: the source's active sheet where it still shows, else
  // the model's active sheet, else the first visible one; with every sheet
  // hidden, the model's active sheet is shown.
  const std::size_t source_count = kept.source_sheets.size();
  std::optional<std::string> source_active = std::string("0");
  if (kept.book_views) {
    if (const auto view = find_element_xml(*kept.book_views, "workbookView"))
      source_active = get_attribute(*view, "activeTab").value_or("0");
  }
  std::optional<std::size_t> active;
  if (const auto t = tab_now(tabs, source_count, source_active, false); t && tabs[*t].visible) active = *t;
  for (std::size_t t = 0; t < tabs.size() && !active; ++t)
    if (tabs[t].plan && plans[*tabs[t].plan].key == vm.active_sheet_key() && tabs[t].visible) active = t;
  for (std::size_t t = 0; t < tabs.size() && !active; ++t)
    if (tabs[t].visible) active = t;
  if (!active && !tabs.empty()) {
    active = 0;
    for (std::size_t t = 0; t < tabs.size(); ++t)
      if (tabs[t].plan && plans[*tabs[t].plan].key == vm.active_sheet_key()) active = t;
    if (tabs[*active].plan) states[*tabs[*active].plan] = SheetState::Visible;
  }
  const auto active_tab = static_cast<std::uint32_t>(active.value_or(0));

  std::optional<std::string> book_views;
  if (kept.book_views) book_views = views_pointing_at_their_sheets(*kept.book_views, tabs, source_count, active_tab);
  else if (active_tab != 0)
    book_views = "<bookViews><workbookView activeTab=\"" + std::to_string(active_tab) + "\"/></bookViews>";

  const std::optional<std::string> defined_names =
      with_scopes_in_tab_bar(written_defined_names_xml(vm, plans, kept.defined_names), kept.other_scoped_names, tabs);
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
  for (const Tab& tab : tabs) {
    if (tab.other) {
      out.append(tab.other->element).push_back('\n');
      continue;
    }
    const std::size_t i = *tab.plan;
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
