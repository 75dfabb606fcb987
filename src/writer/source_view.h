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
#include "xml/zip_archive.h"

namespace quarvid {

class Vm;
struct SheetEntry;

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

// Where the source package keeps the parts a save writes anew, as entry
// names of the source (their letter case may differ from the relationships',
// and some producers put the workbook part at the package root). A save
// always writes these parts at the usual names below.
struct SourceLayout {
  std::string content_types_part = "[Content_Types].xml";
  std::string package_rels_part = "_rels/.rels";
  std::string workbook_part = "xl/workbook.xml";
  std::string workbook_rels_part = "xl/_rels/workbook.xml.rels";
  std::string folder = "xl/";  // the workbook part's folder, which its relationships are relative to
  std::string styles_part = "xl/styles.xml";
  std::string shared_strings_part = "xl/sharedStrings.xml";
  // Every name above, for telling the parts a save writes from those it carries.
  std::vector<std::string_view> names() const;
};

// The entry whose name equals `name`, else the one equal to it but for ASCII
// letter case (part names compare so, as ZipArchive::find finds them at
// load); `name` itself when there is none. Every look-up of a source part
// by a name the save derives or reads goes through it.
std::string entry_name_in(const PackageEntries& entries, std::string_view name);
// The entry of a part's relationships part (`relationships_part_of`), as
// entry_name_in finds it.
std::string relationships_entry_of(const PackageEntries& entries, std::string_view part);

// The layout, following the package and workbook relationships; the usual
// names where they do not say.
SourceLayout find_source_layout(const PackageEntries& entries);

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
// The resolved targets of every relationship of a relationships part, as
// entry names (`entry_name_in`).
std::set<std::string> read_part_rels(const PackageEntries& entries, const std::string& rels_part_name);
// The relationships of a part worth keeping: not of an excluded type (matched
// on the text after the type's last "/"), and resolving to a carried entry.
// Sorted by Target, ascending by bytes. With `write_folder` other than
// `folder`, each Target is rewritten from the package root so that it still
// names its part from the folder it is written into; a Target naming its
// entry in another letter case is spelled as the entry is named.
std::vector<RelationshipTarget> read_kept_rels(const PackageEntries& entries, const std::string& rels_part_name,
                                               std::string_view folder, const std::set<std::string>& carried,
                                               const std::vector<std::string_view>& excluded_type_suffixes,
                                               std::optional<std::string_view> write_folder = std::nullopt);

// The parts that only sheets removed since loading, tables a structural edit
// removed, or the `dropped` parts (which a save cannot carry through the
// edits) lead to (their parts, relationships parts, drawings, comments,
// ...); a part that a kept sheet, the workbook or the package also reaches
// otherwise stays out of it.
std::set<std::string> find_orphaned_parts(const Vm& vm, const PackageEntries& entries,
                                          const SourceLayout& layout = {}, const std::set<std::string>& dropped = {});

// What a copied sheet's part takes along of the relationships of the part it
// is made from (copied_sheet_parts.h): the relationships it keeps, under
// their Ids, and copies of the parts they lead to, made under new names from
// the source's texts as they were loaded (the copy's edits applied).
struct CopiedSheetParts {
  struct Link {
    std::string element;  // the Relationship element as written
    std::optional<std::string> part;  // the copy of the part it leads to; none: it leads to no part
  };
  std::vector<Link> links;
  std::vector<std::pair<std::string, std::string>> entries;  // the copied parts (name, bytes; empty: in `deflated`)
  std::map<std::string, ZipDeflatedEntry> deflated;          // copied parts a save keeps compressed
  std::vector<std::pair<std::string, std::string>> overrides;  // their content types: "/" and name, type
  // The copy's part text without its cells (sheet_frame) and what it leaves
  // out (copy_left_out.h).
  std::optional<std::string> sheet_text;
};

// The source package of a save, when the workbook has one: loaded from an
// .xlsx or .xlsm file. Entries come from the bytes kept at load; a workbook
// without them (built by hand with a source path) reads the file once.
struct SourceView {
  bool present = false;
  // Every entry by name; a part the writer never reads (images, binaries:
  // see `is_opaque_part`) has empty bytes here and its stored Deflate data
  // in `deflated`, so a save copies it without inflating or compressing it.
  PackageEntries entries;
  std::map<std::string, ZipDeflatedEntry> deflated;
  SourceLayout layout;
  // Views into `entries` (map nodes stay put when the view is moved).
  std::optional<std::string_view> workbook_text;            // the workbook part when UTF-8
  std::map<std::string, std::string_view> worksheet_texts;  // sheet key -> part text (UTF-8 only)
  ContentTypes content_types;
  std::set<std::string> orphaned_parts;
  // Some structural edit since loading may have moved what a carried part
  // refers to (references_may_have_moved).
  bool references_moved = false;
  // By the key of every copy whose part is made from source text.
  std::map<std::string, CopiedSheetParts> copied_sheets;
};

// A part no writer reads or patches: neither XML nor relationships.
bool is_opaque_part(std::string_view name);

// A carried relationships part's text as a save writes it, its targets
// resolved against `folder` (its part's): without the relationships to
// entries of `dropped`, and each target naming an entry in another letter
// case spelled as that entry is named (readers that compare names byte for
// byte find it then), from the root when it was written so; none when
// nothing changes.
std::optional<std::string> carried_relationships_xml(std::string_view rels_xml, std::string_view folder,
                                                     const PackageEntries& entries,
                                                     const std::set<std::string>& dropped);

// The source part a save writes the sheet's part from: its own, or the one a
// copy was made from (text_host.h); none for a sheet written from the model.
std::optional<std::string> sheet_text_part(const Vm& vm, const SheetEntry& entry);

bool has_source_package(const Vm& vm);
Result<SourceView> read_source_view(const Vm& vm);

}  // namespace quarvid
