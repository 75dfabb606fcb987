/*
 * Decides which source entries go into the saved package, under which names, bytes and content
 * types, and which markup each sheet keeps. carry_source_entries builds the CarriedParts that the
 * other functions read or extend, so it has to run first. add_new_table_parts appends parts and
 * relationships to it, and kept_sheet_xml looks up relationship ids and new table elements there,
 * so it belongs after both. The bytes of a carried entry are moved out of the source, so later
 * steps must take them from the carried list.
 */
#include "writer/carried_parts.h"

#include <algorithm>

#include "types/merge_sort.h"
#include "reader/workbook_parts.h"
#include "types/unicode.h"
#include "writer/rels_xml.h"
#include "xml/utf16_text.h"
#include "xml/xml_fragment.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

namespace {

constexpr std::string_view kTableContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
constexpr std::string_view kVbaContentType = "application/vnd.ms-office.vbaProject";

// The parts a save writes anew: where the source keeps them, and the usual
// names they are written at. Compared without regard to ASCII case, so that a
// carried entry never shares a name with a written one in all but case.
bool is_regenerated(std::string_view name, const SourceLayout& source_layout) {
  static const SourceLayout written;
  for (const SourceLayout* layout : {&written, &source_layout})
    for (std::string_view own : layout->names())
      if (ascii_iequals(name, own)) return true;
  return false;
}

// Matches only files directly in the folder: "xl/worksheets/sheet1.xml" passes, while
// "xl/worksheets/_rels/sheet1.xml.rels" fails on both its ending and the further slash.
bool is_worksheet_part_name(std::string_view name) {
  constexpr std::string_view kPrefix = "xl/worksheets/";
  return ascii_istarts_with(name, kPrefix) && ascii_iends_with(name, ".xml") &&
         name.find('/', kPrefix.size()) == std::string_view::npos;
}

bool is_vba_part(std::string_view name) {
  return is_vba_project_part(name) || ascii_istarts_with(name, "xl/_rels/vbaProject");
}


// The name a carried relationships part is written under: the one its
// part's name gives, so that a reader deriving it from the part finds it
// whatever letter case the source gave either; its own name when its part
// is not in the package, or another entry holds that name already.
std::string written_relationships_name(const PackageEntries& entries, const std::string& name) {
  const std::optional<std::string> owner = part_of_relationships(name);
  if (!owner) return name;
  const std::string part = entry_name_in(entries, *owner);
  if (!entries.contains(part)) return name;
  std::string written = relationships_part_of(part);
  // With the part stored as "xl/charts/chart1.xml", "xl/charts/_rels/Chart1.xml.rels" is written
  // as "xl/charts/_rels/chart1.xml.rels". The contains test keeps a rename from giving two entries
  // one name.
  return written == name || entries.contains(written) ? name : written;
}

}  // namespace

std::optional<std::string> carried_content_type(const ContentTypes& types, const std::string& part) {
  for (const auto& [name, type] : types.overrides)
    if (ascii_iequals(name, part)) return type;
  const std::size_t dot = part.rfind('.');
  // `part` must start with "/", since substr(1) drops its first character and throws on an empty
  // string. "/xl/media/image1.PNG" gives "PNG", which matches a default for "png"; a name without
  // a dot is compared whole.
  const std::string_view ext = dot == std::string::npos ? std::string_view(part).substr(1)
                                                        : std::string_view(part).substr(dot + 1);
  if (ascii_iequals(ext, "rels") || ascii_iequals(ext, "xml")) return std::nullopt;
  for (const auto& [extension, type] : types.defaults)
    if (ascii_iequals(extension, ext)) return type;
  // Reached only when neither an override nor an extension default matched, so a type the source
  // states for "bin" wins over this one.
  if (ascii_istarts_with(part, "/xl/vbaProject")) return std::string(kVbaContentType);
  return std::nullopt;
}

bool is_vba_project_part(std::string_view entry_name) { return ascii_istarts_with(entry_name, "xl/vbaProject"); }

void sort_carried(CarriedParts& carried) {
  merge_sort(carried.entries, [](const auto& a, const auto& b) { return a.first < b.first; });
  merge_sort(carried.overrides, [](const auto& a, const auto& b) { return a.first < b.first; });
}

CarriedParts carry_source_entries(SourceView& source, bool macro_enabled, const std::set<std::string>& excluded,
                                  const TableParts& tables) {
  CarriedParts carried;
  for (auto& [name, bytes] : source.entries) {
    if (is_regenerated(name, source.layout) || is_worksheet_part_name(name) || excluded.contains(name)) continue;
    // Applications rebuild the calculation chain; a stale one makes them repair the file.
    if (ascii_iequals(name, "xl/calcChain.xml")) continue;
    if (!macro_enabled && is_vba_part(name)) continue;
    if (source.orphaned_parts.contains(name)) continue;
    const bool relationships = ascii_iends_with(name, ".rels");
    if (relationships && !is_well_formed_xml_document(bytes)) {
      // A damaged relationships part is written again from what a forgiving
      // read finds in it (one in UTF-16 from its decoded text).
      if (auto utf8 = utf16_part_as_utf8(bytes); utf8 && *utf8) bytes = std::move(**utf8);
      // `bytes` refers to the entry in the source, so the repaired text replaces the damaged one
      // there and is what the pruning below reads.
      bytes = rewrite_relationships_xml(bytes);
    }
    const std::string written = relationships ? written_relationships_name(source.entries, name) : name;
    // Patched texts are looked up by the source's entry name, not by `written`. They are copied
    // because `tables` is const, and they take precedence over pruning.
    auto patched = tables.patched.find(name);
    if (patched != tables.patched.end()) {
      carried.entries.emplace_back(written, patched->second);
    } else if (auto pruned = relationships ? carried_relationships_xml(bytes, rels_part_folder(written),
                                                                       source.entries, source.orphaned_parts)
                                           : std::nullopt) {
      // A kept part no longer links to what was left out, and names the
      // parts it links to as the package does.
      carried.entries.emplace_back(written, std::move(*pruned));
    } else {
      // Moving takes the value but leaves the key in the map, which later rounds need:
      // entry_name_in and the contains tests still have to find this entry.
      carried.entries.emplace_back(written, std::move(bytes));
    }
    // Holds names after renaming, the form in which kept_sheet_xml and shared_strings_kept_for
    // look them up.
    carried.carried_source_names.insert(written);
    const std::string part = "/" + written;
    if (auto type = carried_content_type(source.content_types, part))
      carried.overrides.emplace_back(part, std::move(*type));
  }
  sort_carried(carried);
  return carried;
}

std::optional<std::string_view> shared_strings_kept_for(const SourceView& source, const CarriedParts& carried) {
  auto rels = source.entries.find(source.layout.workbook_rels_part);
  if (rels == source.entries.end() || !is_valid_utf8(rels->second)) return std::nullopt;
  bool referred = false;
  for (const RelationshipTarget& rel : read_relationship_type_targets(rels->second)) {
    const std::string_view type = type_suffix(rel.type);
    if (type != "xlMacrosheet" && type != "xlIntlMacrosheet" && type != "dialogsheet") continue;
    const std::string part = entry_name_in(source.entries, resolve_rel_target(source.layout.folder, rel.target));
    // A sheet that was left out does not count, since nothing of it remains to index the strings.
    if (carried.carried_source_names.contains(part)) referred = true;
  }
  if (!referred) return std::nullopt;
  auto sst = source.entries.find(source.layout.shared_strings_part);
  if (sst == source.entries.end() || !is_valid_utf8(sst->second)) return std::nullopt;
  // The view points into `source.entries`, so it holds only while that entry is neither changed
  // nor removed.
  return std::string_view(sst->second);
}

void add_new_table_parts(const std::vector<SheetPartPlan>& plans, TableParts& tables, CarriedParts& carried) {
  for (NewTablePart& part : tables.new_parts) {
    auto plan = std::find_if(plans.begin(), plans.end(), [&](const SheetPartPlan& p) { return p.key == part.sheet_key; });
    if (plan == plans.end()) continue;
    carried.overrides.emplace_back("/" + part.part_name, std::string(kTableContentType));
    // The text is moved out of `tables`, so this function must not run twice on the same new
    // parts.
    carried.entries.emplace_back(part.part_name, std::move(part.text));
    const std::uint32_t rel = add_table_relationship(carried.entries, plan->rels_part_name, part.part_name);
    // The element declares the r prefix itself, so it reads correctly whatever prefixes the
    // sheet's root binds.
    carried.new_table_parts[plan->key].push_back("<tablePart xmlns:r=\"" + std::string(kRelationshipsNamespace) +
                                                 "\" r:id=\"rId" + std::to_string(rel) + "\"/>");
  }
  sort_carried(carried);
}

KeptSheetXml kept_sheet_xml(const SourceView& source, const SheetPartPlan& plan, const CarriedParts& carried) {
  KeptSheetXml kept;
  const auto copied = carried.copied_sheet_rel_ids.find(plan.key);
  const bool copy = copied != carried.copied_sheet_rel_ids.end();
  // For a sheet that is no copy, relationships count as carried only if the plan keeps the part
  // and its relationships entry really went into the package.
  const bool rels_carried = copy || (plan.part_kept && carried.carried_source_names.contains(plan.rels_part_name));
  std::optional<std::string_view> text;
  if (const auto own = carried.copied_sheet_texts.find(plan.key); own != carried.copied_sheet_texts.end())
    text = own->second;
  else if (const auto found = source.worksheet_texts.find(plan.key); found != source.worksheet_texts.end())
    text = found->second;
  if (text) {
    std::vector<std::string> ids;
    if (copy) {
      ids = copied->second;
    } else if (rels_carried) {
      auto it = std::find_if(carried.entries.begin(), carried.entries.end(),
                             [&](const auto& e) { return e.first == plan.rels_part_name; });
      if (it != carried.entries.end()) ids = read_relationship_ids(it->second);
    }
    // Null stands for relationships that were not carried, an empty list for carried ones without
    // ids; the two must stay distinct.
    kept = read_kept_sheet_xml(*text, rels_carried ? &ids : nullptr);
  }
  auto added = carried.new_table_parts.find(plan.key);
  if (added != carried.new_table_parts.end()) {
    std::string body;
    std::size_t count = 0;
    if (kept.table_parts) {
      for (std::string_view part : collect_child_elements(*kept.table_parts, "tableParts", "tablePart")) {
        body.append(part);
        ++count;
      }
    }
    for (const std::string& part : added->second) body.append(part);
    count += added->second.size();
    // The wrapper is rebuilt so that its count matches its children: two kept tables and one new
    // give a count of 3, with the kept ones first.
    kept.table_parts = "<tableParts count=\"" + std::to_string(count) + "\">" + body + "</tableParts>";
  }
  return kept;
}

std::optional<std::string> remap_relationship_ids(std::string_view fragment, std::string_view r_prefix,
                                                  const std::map<std::string, std::string>& ids) {
  std::string out;
  out.reserve(fragment.size());
  const std::string needle = std::string(r_prefix) + ":id=";
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = fragment.find(needle, pos);
    if (at == std::string_view::npos) break;
    // Requires white space before the match, so that the tail of "xr:id=" is not taken for the
    // attribute "r:id=".
    const bool attribute = at > 0 && (fragment[at - 1] == ' ' || fragment[at - 1] == '\t' ||
                                      fragment[at - 1] == '\n' || fragment[at - 1] == '\r');
    const std::size_t quote_at = at + needle.size();
    if (!attribute || quote_at >= fragment.size() || (fragment[quote_at] != '"' && fragment[quote_at] != '\'')) {
      out.append(fragment.substr(pos, quote_at - pos));
      pos = quote_at;
      continue;
    }
    const char quote = fragment[quote_at];
    const std::size_t close = fragment.find(quote, quote_at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto renamed = ids.find(std::string(fragment.substr(quote_at + 1, close - quote_at - 1)));
    // One unmapped id voids the whole fragment, since a partly renamed one would still point
    // through a dropped relationship.
    if (renamed == ids.end()) return std::nullopt;
    out.append(fragment.substr(pos, quote_at + 1 - pos)).append(renamed->second);
    // Resumes at the closing quote, which goes out with the next piece: with rId3 mapped to rId7,
    // r:id="rId3" becomes r:id="rId7".
    pos = close;
  }
  out.append(fragment.substr(pos));
  return out;
}

}  // namespace quarvid
