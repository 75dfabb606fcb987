#include "writer/source_view.h"

#include <algorithm>

#include "types/merge_sort.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/sheet_parts.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/zip_archive.h"

namespace quarvid {

namespace {

// Calls f(attr_text) for every start or empty tag whose local name is `name`.
template <typename F>
void for_each_element(std::string_view text, std::string_view name, F&& f) {
  XmlReader reader(text);
  for (XmlEvent e = reader.next(); e.kind != XmlEventKind::EndOfInput; e = reader.next())
    if (e.is_start_or_empty() && local_name(e.name) == name) f(e.attr_text);
}

const std::string* find_text_entry(const PackageEntries& entries, const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end() || !is_valid_utf8(it->second)) return nullptr;
  return &it->second;
}


}  // namespace

std::string_view type_suffix(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

std::vector<RelationshipTarget> read_relationship_type_targets(std::string_view rels_xml) {
  std::vector<RelationshipTarget> out;
  for_each_element(rels_xml, "Relationship", [&](std::string_view attrs) {
    auto type = attribute_value(attrs, "Type");
    auto target = attribute_value(attrs, "Target");
    if (!type || !target) return;
    out.push_back({attribute_value(attrs, "Id").value_or(""), std::move(*type), std::move(*target)});
  });
  return out;
}

std::vector<std::string> read_relationship_ids(std::string_view rels_xml) {
  std::vector<std::string> out;
  for_each_element(rels_xml, "Relationship", [&](std::string_view attrs) {
    if (auto id = attribute_value(attrs, "Id")) out.push_back(std::move(*id));
  });
  return out;
}

ContentTypes read_content_types(std::string_view xml) {
  ContentTypes out;
  XmlReader reader(xml);
  for (XmlEvent e = reader.next(); e.kind != XmlEventKind::EndOfInput; e = reader.next()) {
    if (!e.is_start_or_empty()) continue;
    const std::string_view name = local_name(e.name);
    if (name == "Default") {
      auto ext = attribute_value(e.attr_text, "Extension");
      auto type = attribute_value(e.attr_text, "ContentType");
      if (ext && type) out.defaults.emplace_back(std::move(*ext), std::move(*type));
    } else if (name == "Override") {
      auto part = attribute_value(e.attr_text, "PartName");
      auto type = attribute_value(e.attr_text, "ContentType");
      if (part && type) out.overrides.emplace_back(std::move(*part), std::move(*type));
    }
  }
  return out;
}

std::string resolve_rel_target(std::string_view folder, std::string_view target) {
  if (target.starts_with('/')) return normalize_part_path(target);
  std::string joined(folder);
  joined.append(target);
  return normalize_part_path(joined);
}

std::string rels_part_folder(std::string_view rels_part_name) {
  const std::size_t at = rels_part_name.rfind("/_rels/");
  if (at == std::string_view::npos) return {};
  return std::string(rels_part_name.substr(0, at + 1));
}

std::set<std::string> read_part_rels(const PackageEntries& entries, const std::string& rels_part_name) {
  std::set<std::string> out;
  const std::string* text = find_text_entry(entries, rels_part_name);
  if (!text) return out;
  const std::string folder = rels_part_folder(rels_part_name);
  for (const RelationshipTarget& rel : read_relationship_type_targets(*text))
    out.insert(resolve_rel_target(folder, rel.target));
  return out;
}

std::vector<RelationshipTarget> read_kept_rels(const PackageEntries& entries, const std::string& rels_part_name,
                                               std::string_view folder, const std::set<std::string>& carried,
                                               const std::vector<std::string_view>& excluded_type_suffixes) {
  std::vector<RelationshipTarget> out;
  const std::string* text = find_text_entry(entries, rels_part_name);
  if (!text) return out;
  for (RelationshipTarget& rel : read_relationship_type_targets(*text)) {
    const std::string_view suffix = type_suffix(rel.type);
    if (std::find(excluded_type_suffixes.begin(), excluded_type_suffixes.end(), suffix) !=
        excluded_type_suffixes.end())
      continue;
    if (!carried.contains(resolve_rel_target(folder, rel.target))) continue;
    out.push_back(std::move(rel));
  }
  merge_sort(out, [](const RelationshipTarget& a, const RelationshipTarget& b) { return a.target < b.target; });
  return out;
}

namespace {

// Every part reachable from `start` through relationships parts, not entering `blocked`.
std::set<std::string> reach(const PackageEntries& entries, const std::set<std::string>& start,
                            const std::set<std::string>& blocked) {
  std::set<std::string> visited = start;
  std::vector<std::string> work(start.begin(), start.end());
  while (!work.empty()) {
    const std::string part = std::move(work.back());
    work.pop_back();
    const std::string rels = rels_part_name_for(part);
    if (!entries.contains(rels)) continue;
    visited.insert(rels);
    for (const std::string& target : read_part_rels(entries, rels)) {
      if (blocked.contains(target) || visited.contains(target)) continue;
      visited.insert(target);
      work.push_back(target);
    }
  }
  return visited;
}

}  // namespace

std::set<std::string> find_orphaned_parts(const Vm& vm, const PackageEntries& entries) {
  std::set<std::string> removed;
  std::set<std::string> roots;
  for (const auto& [key, entry] : vm.entries()) {
    if (!entry.source || !entry.source->part_path) continue;
    roots.insert(*entry.source->part_path);
  }
  // A deleted sheet leaves no entry behind in the model: its part is a
  // worksheet the source workbook links to and no sheet of the model records.
  if (const std::string* rels = find_text_entry(entries, "xl/_rels/workbook.xml.rels")) {
    for (const RelationshipTarget& rel : read_relationship_type_targets(*rels)) {
      if (type_suffix(rel.type) != "worksheet") continue;
      std::string part = resolve_rel_target("xl/", rel.target);
      if (!roots.contains(part) && entries.contains(part)) removed.insert(std::move(part));
    }
  }
  // A table a structural edit removed leaves its part behind the same way.
  for (const std::string& part : vm.changes.dropped_table_parts)
    if (entries.contains(part)) removed.insert(part);
  if (removed.empty()) return {};
  for (const std::string& name : read_part_rels(entries, "xl/_rels/workbook.xml.rels"))
    if (!removed.contains(name)) roots.insert(name);
  for (const std::string& name : read_part_rels(entries, "_rels/.rels"))
    if (!removed.contains(name)) roots.insert(name);
  for (const std::string& name : removed) roots.erase(name);
  const std::set<std::string> kept = reach(entries, roots, removed);
  std::set<std::string> orphaned;
  for (const std::string& name : reach(entries, removed, {}))
    if (!kept.contains(name) && entries.contains(name)) orphaned.insert(name);
  return orphaned;
}

bool has_source_package(const Vm& vm) {
  if (!vm.source_path) return false;
  const std::string lower = to_lower(*vm.source_path);
  return lower.ends_with(".xlsx") || lower.ends_with(".xlsm");
}

Result<SourceView> read_source_view(const Vm& vm) {
  SourceView view;
  if (!has_source_package(vm)) return view;
  QV_ASSIGN_OR_RETURN(auto entries, vm.source_bytes ? read_package_entries_from_bytes(*vm.source_bytes)
                                                    : read_package_entries(*vm.source_path));
  view.present = true;
  view.entries = std::move(entries);
  if (const std::string* text = find_text_entry(view.entries, "xl/workbook.xml")) view.workbook_text = *text;
  for (const auto& [key, entry] : vm.entries()) {
    if (!entry.source || !entry.source->part_path) continue;
    if (const std::string* text = find_text_entry(view.entries, *entry.source->part_path))
      view.worksheet_texts.emplace(key, *text);
  }
  if (const std::string* text = find_text_entry(view.entries, "[Content_Types].xml"))
    view.content_types = read_content_types(*text);
  view.orphaned_parts = find_orphaned_parts(vm, view.entries);
  return view;
}

std::optional<std::string> drop_relationships_to(std::string_view rels_xml, std::string_view folder,
                                                 const std::set<std::string>& dropped) {
  if (dropped.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // rels_xml[0, copied) is in `out` or left out
  bool any = false;
  for (const std::string_view element : collect_elements(rels_xml, "Relationship")) {
    const auto target = get_attribute(element, "Target");
    if (!target || !dropped.contains(resolve_rel_target(folder, *target))) continue;
    const std::size_t at = static_cast<std::size_t>(element.data() - rels_xml.data());
    out.append(rels_xml.substr(copied, at - copied));
    copied = at + element.size();
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(rels_xml.substr(copied));
  return out;
}

}  // namespace quarvid
