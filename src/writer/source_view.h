// What a save takes from the workbook's source package: the entries of the
// snapshot read at load, the readers of relationship and content-types parts,
// target resolution, and the parts that only removed sheets lead to.
//
// Nothing here fails: a missing entry, one that is not UTF-8, or text without
// the expected elements simply yields nothing.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace quarvid {

class Vm;

using PackageEntries = std::map<std::string, std::string>;

// One Relationship element: its Id (may be empty), Type and Target, unescaped.
struct RelationshipTarget {
  std::string id;
  std::string type;
  std::string target;
  bool operator==(const RelationshipTarget&) const = default;
};

struct ContentTypes {
  std::vector<std::pair<std::string, std::string>> defaults;   // extension, content type
  std::vector<std::pair<std::string, std::string>> overrides;  // part name ("/..."), content type
};

// The last segment of a relationship type ("worksheet", "styles", ...).
std::string_view type_suffix(std::string_view type);

// Every Relationship with both a Type and a Target, in document order.
std::vector<RelationshipTarget> read_relationship_type_targets(std::string_view rels_xml);
// The Id of every Relationship that has one, in document order.
std::vector<std::string> read_relationship_ids(std::string_view rels_xml);
ContentTypes read_content_types(std::string_view content_types_xml);

// A target resolved against a folder ("" or ending in "/"); a target starting
// with "/" is taken from the package root.
std::string resolve_rel_target(std::string_view folder, std::string_view target);
// The folder the targets of a relationships part are relative to.
std::string rels_part_folder(std::string_view rels_part_name);
// The resolved targets of every relationship of a relationships part.
std::set<std::string> read_part_rels(const PackageEntries& entries, const std::string& rels_part_name);
// The relationships of a part worth keeping: not of an excluded type (matched
// on the text after the type's last "/"), and resolving to a carried entry.
// Sorted by Target, ascending by bytes.
std::vector<RelationshipTarget> read_kept_rels(const PackageEntries& entries, const std::string& rels_part_name,
                                               std::string_view folder, const std::set<std::string>& carried,
                                               const std::vector<std::string_view>& excluded_type_suffixes);

// The parts that only sheets removed since loading, or tables a structural
// edit removed, lead to (their parts, relationships parts, drawings,
// comments, ...); a part that a kept sheet, the workbook or the package also
// reaches otherwise stays out of it.
std::set<std::string> find_orphaned_parts(const Vm& vm, const PackageEntries& entries);

// The source package of a save, when the workbook has one: loaded from an
// .xlsx or .xlsm file. Entries come from the bytes kept at load; a workbook
// without them (built by hand with a source path) reads the file once.
struct SourceView {
  bool present = false;
  PackageEntries entries;
  // Views into `entries` (map nodes stay put when the view is moved).
  std::optional<std::string_view> workbook_text;            // xl/workbook.xml when UTF-8
  std::map<std::string, std::string_view> worksheet_texts;  // sheet key -> part text (UTF-8 only)
  ContentTypes content_types;
  std::set<std::string> orphaned_parts;
};

// The relationships part's text without the relationships whose target
// (resolved against `folder`) is one of `dropped`; none when it has none.
std::optional<std::string> drop_relationships_to(std::string_view rels_xml, std::string_view folder,
                                                 const std::set<std::string>& dropped);

bool has_source_package(const Vm& vm);
Result<SourceView> read_source_view(const Vm& vm);

}  // namespace quarvid
