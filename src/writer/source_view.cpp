/*
 * Reads the loaded workbook's package into a SourceView, from which a save copies, patches or
 * drops source parts. read_source_view drives the work: it inflates the entries, finds the layout,
 * stops on damage in a part the save needs, turns UTF-16 parts into UTF-8, takes text views, then
 * makes sheet copies and applies edits. That order matters, because the text views point into the
 * entry map and the copies need texts the edits have not yet touched. Relationship parsing, target
 * resolution and entry_name_in are shared by the layout search and by the graph walk that finds
 * orphaned parts, so both compare parts by entry name.
 */
#include "writer/source_view.h"

#include <algorithm>

#include "reader/workbook_parts.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/carried_part_edits.h"
#include "writer/carried_sheet_elements.h"
#include "writer/copied_sheet_parts.h"
#include "writer/position_edits.h"
#include "writer/sheet_parts.h"
#include "writer/tag_attribute.h"
#include "writer/text_host.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/utf16_text.h"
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

// The pointer leads into `entries` and holds until that entry is assigned or erased. A part that
// is not valid UTF-8 gives null just as an absent one does, so callers cannot tell the two apart.
const std::string* find_text_entry(const PackageEntries& entries, const std::string& name) {
  auto it = entries.find(entry_name_in(entries, name));
  if (it == entries.end() || !is_valid_utf8(it->second)) return nullptr;
  return &it->second;
}

// A relationship Target naming `part` from `folder`: from the package root
// when the Target it replaces (`written`) was so, else relative.
std::string target_naming(std::string_view written, std::string_view folder, std::string_view part) {
  // A written "/xl/Styles.xml" whose entry is "xl/styles.xml" becomes "/xl/styles.xml". Entry
  // names carry no leading slash, so it is added here.
  return written.starts_with('/') ? "/" + std::string(part) : relative_target(folder, part);
}

}  // namespace

// The views point into this layout's own strings, so the layout must outlive the vector and stay
// unchanged while it is used.
std::vector<std::string_view> SourceLayout::names() const {
  return {content_types_part, package_rels_part, workbook_part, workbook_rels_part, styles_part, shared_strings_part};
}

std::string entry_name_in(const PackageEntries& entries, std::string_view name) {
  // The exact name goes first, so when two entries differ only in letter case each is still found
  // under its own spelling. The scan below then takes the first match in the map's byte order:
  // asked for "xl/styles.xml" with only "xl/Styles.xml" stored, it returns the latter.
  if (entries.contains(std::string(name))) return std::string(name);
  for (const auto& [entry, bytes] : entries)
    if (ascii_iequals(entry, name)) return entry;
  // The result is no proof that the entry exists; callers test it with find or contains.
  return std::string(name);
}

std::string relationships_entry_of(const PackageEntries& entries, std::string_view part) {
  return entry_name_in(entries, relationships_part_of(part));
}

SourceLayout find_source_layout(const PackageEntries& entries) {
  SourceLayout layout;
  layout.content_types_part = entry_name_in(entries, layout.content_types_part);
  layout.package_rels_part = entry_name_in(entries, layout.package_rels_part);
  // The package relationships are read first because everything after hangs on the workbook part:
  // its folder, its relationships part, and through that the styles and shared strings. Their
  // targets are resolved against "", the package root.
  if (const std::string* rels = find_text_entry(entries, layout.package_rels_part)) {
    if (auto target = relationship_target_of_type(*rels, "/officeDocument"))
      layout.workbook_part = resolve_rel_target("", *target);
  }
  layout.workbook_part = entry_name_in(entries, layout.workbook_part);
  layout.folder = folder_of_part(layout.workbook_part);
  layout.workbook_rels_part = relationships_entry_of(entries, layout.workbook_part);
  // These defaults use the folder just found, not "xl/", so a workbook part elsewhere gets default
  // names beside it. They stand when the workbook's relationships are absent or name no such type.
  layout.styles_part = layout.folder + "styles.xml";
  layout.shared_strings_part = layout.folder + "sharedStrings.xml";
  if (const std::string* rels = find_text_entry(entries, layout.workbook_rels_part)) {
    if (auto target = relationship_target_of_type(*rels, "/styles"))
      layout.styles_part = resolve_rel_target(layout.folder, *target);
    if (auto target = relationship_target_of_type(*rels, "/sharedStrings"))
      layout.shared_strings_part = resolve_rel_target(layout.folder, *target);
  }
  // The letter case is matched last, since a default name and a relationship's target can both
  // differ from the stored entry.
  layout.styles_part = entry_name_in(entries, layout.styles_part);
  layout.shared_strings_part = entry_name_in(entries, layout.shared_strings_part);
  return layout;
}

// Comparing only the last segment lets types with different URI prefixes match. A type without a
// slash is returned whole, and the result is a view into the argument.
std::string_view type_suffix(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

std::vector<RelationshipTarget> read_relationship_type_targets(std::string_view rels_xml) {
  std::vector<RelationshipTarget> out;
  for_each_element(rels_xml, "Relationship", [&](std::string_view attrs) {
    auto type = attribute_value(attrs, "Type");
    auto target = attribute_value(attrs, "Target");
    // A relationship without a Type or Target is skipped, while a missing Id is stored as an empty
    // string.
    if (!type || !target) return;
    out.push_back({attribute_value(attrs, "Id").value_or(""), std::move(*type), std::move(*target)});
  });
  return out;
}

// Unlike read_relationship_type_targets, this also returns the Id of an element that lacks a Type
// or Target, because such an Id is still taken within the part.
std::vector<std::string> read_relationship_ids(std::string_view rels_xml) {
  std::vector<std::string> out;
  for_each_element(rels_xml, "Relationship", [&](std::string_view attrs) {
    if (auto id = attribute_value(attrs, "Id")) out.push_back(std::move(*id));
  });
  return out;
}

// Entries keep document order and duplicates, and one that lacks either of its two attributes is
// skipped. Part names stay as written, with their leading slash if they have one, so they are not
// entry names.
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
  // The two texts are joined with nothing between them, which is why the folder must be empty or
  // end in a slash: "xl/" and "styles.xml" give "xl/styles.xml", while "xl" would give
  // "xlstyles.xml".
  std::string joined(folder);
  joined.append(target);
  return normalize_part_path(joined);
}

std::string rels_part_folder(std::string_view rels_part_name) {
  const std::optional<std::string> part = part_of_relationships(rels_part_name);
  // A name that is not that of a relationships part gives "", so its targets resolve from the
  // package root.
  return part ? folder_of_part(*part) : std::string();
}

// The set can hold names that have no entry, since neither existence nor TargetMode is looked at.
// find_orphaned_parts filters its result by `entries` for that reason.
std::set<std::string> read_part_rels(const PackageEntries& entries, const std::string& rels_part_name) {
  std::set<std::string> out;
  const std::string* text = find_text_entry(entries, rels_part_name);
  if (!text) return out;
  const std::string folder = rels_part_folder(rels_part_name);
  for (const RelationshipTarget& rel : read_relationship_type_targets(*text))
    out.insert(entry_name_in(entries, resolve_rel_target(folder, rel.target)));
  return out;
}

std::vector<RelationshipTarget> read_kept_rels(const PackageEntries& entries, const std::string& rels_part_name,
                                               std::string_view folder, const std::set<std::string>& carried,
                                               const std::vector<std::string_view>& excluded_type_suffixes,
                                               std::optional<std::string_view> write_folder) {
  std::vector<RelationshipTarget> out;
  const std::string* text = find_text_entry(entries, rels_part_name);
  if (!text) return out;
  for (RelationshipTarget& rel : read_relationship_type_targets(*text)) {
    // The suffix is a view into rel.type, so it must not be used once `rel` has been moved into
    // the result.
    const std::string_view suffix = type_suffix(rel.type);
    if (std::find(excluded_type_suffixes.begin(), excluded_type_suffixes.end(), suffix) !=
        excluded_type_suffixes.end())
      continue;
    const std::string resolved = resolve_rel_target(folder, rel.target);
    const std::string part = entry_name_in(entries, resolved);
    // `carried` has to hold names as the entries spell them. A target that leads to no entry
    // normally falls out here too, as its resolved name is not among them.
    if (!carried.contains(part)) continue;
    // A relative target would point elsewhere once its part is written into another folder. With
    // folder "" and write folder "xl/", "theme/theme1.xml" becomes "/theme/theme1.xml". In the
    // other branch, `part` differs from `resolved` only by letter case.
    if (write_folder && *write_folder != folder) rel.target = "/" + part;
    else if (part != resolved) rel.target = target_naming(rel.target, folder, part);
    out.push_back(std::move(rel));
  }
  // Sorting comes after the rewriting, so the order follows the targets as they will be written.
  merge_sort(out, [](const RelationshipTarget& a, const RelationshipTarget& b) { return a.target < b.target; });
  return out;
}

namespace {

// Every part reachable from `start` through relationships parts, not entering `blocked`.
std::set<std::string> reach(const PackageEntries& entries, const std::set<std::string>& start,
                            const std::set<std::string>& blocked) {
  // The start parts count as visited at once, even when they are blocked or have no entry:
  // `blocked` is tested only on targets met during the walk. Callers must take blocked names out
  // of `start` themselves.
  std::set<std::string> visited = start;
  std::vector<std::string> work(start.begin(), start.end());
  while (!work.empty()) {
    const std::string part = std::move(work.back());
    work.pop_back();
    const std::string rels = relationships_entry_of(entries, part);
    if (!entries.contains(rels)) continue;
    // The relationships part joins the result too, so it is kept or orphaned together with the
    // part it belongs to.
    visited.insert(rels);
    for (const std::string& target : read_part_rels(entries, rels)) {
      if (blocked.contains(target) || visited.contains(target)) continue;
      // A part is marked when it is queued, not when it is taken out, so parts that link to each
      // other are queued once and the walk ends.
      visited.insert(target);
      work.push_back(target);
    }
  }
  return visited;
}

}  // namespace

namespace {

// source->copy is not tested here, unlike in sheet_text_part, so a part path recorded by a copy
// keeps that part from counting as removed.
std::set<std::string> recorded_sheet_parts(const Vm& vm) {
  std::set<std::string> parts;
  for (const auto& [key, entry] : vm.entries())
    if (entry.source && entry.source->part_path) parts.insert(*entry.source->part_path);
  return parts;
}

std::set<std::string> removed_sheet_parts(const Vm& vm, const PackageEntries& entries, const SourceLayout& layout) {
  // A deleted sheet leaves no entry behind in the model: its part is a
  // worksheet the source workbook links to and no sheet of the model records.
  std::set<std::string> removed;
  const std::set<std::string> recorded = recorded_sheet_parts(vm);
  if (const std::string* rels = find_text_entry(entries, layout.workbook_rels_part)) {
    for (const RelationshipTarget& rel : read_relationship_type_targets(*rels)) {
      // Workbook links of other types, such as styles or the theme, appear in no sheet's record
      // and would look removed without this test.
      if (type_suffix(rel.type) != "worksheet") continue;
      std::string part = entry_name_in(entries, resolve_rel_target(layout.folder, rel.target));
      if (!recorded.contains(part) && entries.contains(part)) removed.insert(std::move(part));
    }
  }
  return removed;
}

}  // namespace

// Takes everything reachable from the removed parts and subtracts what the kept roots still reach.
// If deleted sheet2 leads to drawing2 and image1, and kept sheet1 also leads to image1, the result
// holds sheet2, drawing2 and their relationships parts, while image1 stays.
std::set<std::string> find_orphaned_parts(const Vm& vm, const PackageEntries& entries, const SourceLayout& layout,
                                          const std::set<std::string>& dropped) {
  std::set<std::string> removed = removed_sheet_parts(vm, entries, layout);
  std::set<std::string> roots = recorded_sheet_parts(vm);
  // A table a structural edit removed leaves its part behind the same way,
  // and so does a part the save cannot carry through the edits.
  for (const std::string& part : vm.changes.dropped_table_parts)
    if (entries.contains(part)) removed.insert(part);
  for (const std::string& part : dropped)
    if (entries.contains(part)) removed.insert(part);
  // With nothing removed there are no orphans, so a part that nothing linked to in the source is
  // not reported either.
  if (removed.empty()) return {};
  for (const std::string& name : read_part_rels(entries, layout.workbook_rels_part))
    if (!removed.contains(name)) roots.insert(name);
  for (const std::string& name : read_part_rels(entries, layout.package_rels_part))
    if (!removed.contains(name)) roots.insert(name);
  // A recorded sheet part can also be listed in `dropped`; as a root it would be walked despite
  // being blocked.
  for (const std::string& name : removed) roots.erase(name);
  // Blocking the removed parts keeps a link that still names one, such as the workbook's link to a
  // deleted sheet, from bringing it and its drawings back as kept.
  const std::set<std::string> kept = reach(entries, roots, removed);
  std::set<std::string> orphaned;
  // This walk blocks nothing and may run into kept parts; the test below takes those out again.
  for (const std::string& name : reach(entries, removed, {}))
    if (!kept.contains(name) && entries.contains(name)) orphaned.insert(name);
  return orphaned;
}

namespace {

// A part whose stored data does not read back (bad checksum, data that does
// not inflate) is kept as it was stored, so that a part the save leaves out
// (a removed sheet's, a VBA project an .xlsx does not hold) cannot make it
// fail; one it copies fails it when the copy is checked (ZipWriter::
// add_deflated), naming the part. The parts the save reads or patches
// (relationships, the parts it writes anew, the sheets and tables it
// rewrites) fail it here, the first that is damaged with its read's failure.
Status check_damaged_parts(const Vm& vm, const SourceView& view, const std::map<std::string, Failure>& damaged) {
  if (damaged.empty()) return {};
  std::set<std::string> read_by_save;
  for (std::string_view name : view.layout.names()) read_by_save.insert(entry_name_in(view.entries, name));
  for (const auto& [key, entry] : vm.entries()) {
    if (const std::optional<std::string> part = sheet_text_part(vm, entry))
      read_by_save.insert(entry_name_in(view.entries, *part));
    for (const Table& table : entry.tables) {
      if (!table.source_part.empty()) read_by_save.insert(table.source_part);
      if (!table.copied_part.empty()) read_by_save.insert(table.copied_part);
    }
  }
  // `damaged` is ordered by name, so when several needed parts are damaged the failure reported is
  // that of the first by name.
  for (const auto& [name, failure] : damaged)
    if (read_by_save.contains(name) || to_lower(name).ends_with(".rels")) return fail(failure);
  return {};
}

}  // namespace

std::optional<std::string> sheet_text_part(const Vm& vm, const SheetEntry& entry) {
  // A sheet with copy number 0 answers with its own part path even when that is empty; the text
  // host is asked only for the other sheets.
  if (entry.source && entry.source->copy == 0) return entry.source->part_path;
  if (std::optional<TextHost> host = sheet_text_host(vm, entry)) return std::move(host->part_path);
  return std::nullopt;
}

bool has_source_package(const Vm& vm) {
  if (!vm.source_path) return false;
  // Only the path's extension decides, in either letter case: "Book.XLSX" counts, while kept bytes
  // without a source path do not.
  const std::string lower = to_lower(*vm.source_path);
  return lower.ends_with(".xlsx") || lower.ends_with(".xlsm");
}

bool is_opaque_part(std::string_view name) {
  const std::string lower = to_lower(name);
  // The test goes by extension, so a ".vml" drawing is opaque although its content is markup.
  return !lower.ends_with(".xml") && !lower.ends_with(".rels");
}

Result<SourceView> read_source_view(const Vm& vm) {
  SourceView view;
  if (!has_source_package(vm)) return view;
  // Declared at function level because `package`, and the archive opened on it, view these bytes
  // until the end. It stays empty when the bytes were kept at load.
  std::optional<std::string> file_bytes;
  if (!vm.source_bytes) {
    QV_ASSIGN_OR_RETURN(file_bytes, read_file_bytes(*vm.source_path));
  }
  QV_ASSIGN_OR_RETURN(auto read, read_package_entries_from_bytes(vm.source_bytes ? *vm.source_bytes : *file_bytes,
                                                                 is_opaque_part, /*keep_damaged=*/true));
  view.present = true;
  view.entries = std::move(read.entries);
  view.deflated = std::move(read.deflated);
  view.layout = find_source_layout(view.entries);
  // Needs the layout, and comes before any text is converted or viewed, so damage in a needed part
  // ends the save here.
  QV_TRY(check_damaged_parts(vm, view, read.damaged));
  // The parts the save reads or patches are written as UTF-8: one in UTF-16
  // is read as its UTF-8 text, as the loader read it (patching its bytes
  // would write a broken part; dropping it would lose its styles or table).
  const auto as_utf8 = [&](const std::string& name) {
    const auto it = view.entries.find(entry_name_in(view.entries, name));
    if (it == view.entries.end()) return;
    // A failed conversion, or a part that is not UTF-16, leaves the bytes as they are;
    // find_text_entry later passes over them if they are not UTF-8.
    if (auto utf8 = utf16_part_as_utf8(it->second); utf8 && *utf8) {
      it->second = std::move(**utf8);
      // Stored Deflate data would still hold the UTF-16 bytes, so it must not remain beside the
      // converted text.
      view.deflated.erase(it->first);
    }
  };
  // All conversions must be done before the views below are taken, since assigning an entry's
  // string invalidates views into it.
  as_utf8(view.layout.workbook_part);
  as_utf8(view.layout.styles_part);
  for (const auto& [key, entry] : vm.entries()) {
    if (const std::optional<std::string> part = sheet_text_part(vm, entry)) as_utf8(*part);
    for (const Table& table : entry.tables) {
      if (!table.source_part.empty()) as_utf8(table.source_part);
      if (!table.copied_part.empty()) as_utf8(table.copied_part);
    }
  }
  if (const std::string* text = find_text_entry(view.entries, view.layout.workbook_part)) view.workbook_text = *text;
  for (const auto& [key, entry] : vm.entries()) {
    const std::optional<std::string> part = sheet_text_part(vm, entry);
    if (!part) continue;
    // Texts are keyed by sheet, not by part, so a sheet and its copies can view the same entry.
    if (const std::string* text = find_text_entry(view.entries, *part)) view.worksheet_texts.emplace(key, *text);
  }
  if (const std::string* text = find_text_entry(view.entries, view.layout.content_types_part))
    view.content_types = read_content_types(*text);
  const std::string_view package = vm.source_bytes ? std::string_view(*vm.source_bytes) : std::string_view(*file_bytes);
  view.references_moved = references_may_have_moved(vm);
  std::optional<ZipArchive> archive;
  // Fetches a part from the package itself, for parts whose entry is empty because they stayed
  // compressed. The archive is opened on the first call and reused after that; any failure comes
  // back as nullopt, leaving the caller to decide.
  const CompressedEntryReader read_compressed = [&](const std::string& name) -> std::optional<std::string> {
    if (!archive) {
      auto opened = ZipArchive::open(package);
      if (!opened) return std::nullopt;
      archive.emplace(std::move(*opened));
    }
    const auto index = archive->find(name);
    if (!index) return std::nullopt;
    auto bytes = archive->read(*index);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  // Copies take the parts as loaded, before the edits patch them.
  if (!vm.changes.copied_sheets.empty())
    view.copied_sheets = copy_parts_of_copied_sheets(vm, view, read.damaged, read_compressed);
  // Stays empty when no references moved; orphans then come only from removed sheets and tables.
  std::set<std::string> dropped;
  if (view.references_moved) {
    dropped = carry_parts_through_edits(vm, view, read.damaged, read_compressed);
    dropped.merge(parts_only_going_elements_point_at(vm, view.entries));
  }
  // Comes after the edits are carried, because the parts they drop are starting points of the
  // orphan search.
  view.orphaned_parts = find_orphaned_parts(vm, view.entries, view.layout, dropped);
  return view;
}

std::optional<std::string> carried_relationships_xml(std::string_view rels_xml, std::string_view folder,
                                                     const PackageEntries& entries,
                                                     const std::set<std::string>& dropped) {
  std::string out;
  std::size_t copied = 0;  // rels_xml[0, copied) is in `out` or left out
  bool any = false;
  for (const std::string_view element : collect_elements(rels_xml, "Relationship")) {
    const auto target = get_attribute(element, "Target");
    const auto mode = get_attribute(element, "TargetMode");
    // An external target is an address outside the package, so it is never matched against
    // entries.
    if (!target || (mode && *mode == "External")) continue;
    const std::string resolved = resolve_rel_target(folder, *target);
    const std::string entry = entry_name_in(entries, resolved);
    std::optional<std::string> replacement;
    // An empty replacement cuts the whole element out, which differs from no replacement, where it
    // stays as written.
    if (dropped.contains(entry)) replacement = "";
    else if (entry != resolved && entries.contains(entry))
      replacement = with_tag_attribute(element, "Target", target_naming(*target, folder, entry));
    if (!replacement) continue;
    // The subtraction relies on `element` being a view into rels_xml itself, not into a copy.
    const std::size_t at = static_cast<std::size_t>(element.data() - rels_xml.data());
    // An element of 60 bytes at offset 100 copies bytes 0 to 99, adds the replacement and moves
    // `copied` to 160. Elements must come in ascending order for this to work.
    out.append(rels_xml.substr(copied, at - copied)).append(*replacement);
    copied = at + element.size();
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(rels_xml.substr(copied));
  return out;
}

}  // namespace quarvid
