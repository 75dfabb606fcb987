// The relationships parts a save writes: the package's "_rels/.rels", the
// workbook's "xl/_rels/workbook.xml.rels" (owned relationships first, then the
// kept ones of the source under new ids), and the relationship a new table
// adds to its sheet's relationships part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "writer/sheet_parts.h"
#include "writer/source_view.h"

namespace quarvid {

inline constexpr std::string_view kOfficeRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

struct WorkbookRels {
  std::string text;
  // Source Id -> the Id the same relationship carries in the new part.
  std::map<std::string, std::string> renamed_ids;
};

// Worksheets rId1..rIdN in plan order, sharedStrings N+1, styles N+2, the VBA
// project N+3 when kept, then the kept relationships in the given order.
WorkbookRels write_rels_xml(const std::vector<SheetPartPlan>& plans, bool vba_kept,
                            const std::vector<RelationshipTarget>& kept);
// rId1 the workbook part, then the kept relationships as rId2, rId3, ...
std::string write_package_rels_xml(const std::vector<RelationshipTarget>& kept);

// One more than the largest "rId{n}" among the Ids of a relationships part; 1
// when there is none.
std::uint32_t next_relationship_number(std::string_view rels_xml);
// Adds the relationship of the new table part `table_part` to the sheet's
// relationships part `rels_part` in `entries` (creating the part when it is
// not there), its target relative to the sheet's folder whatever folder
// that is, and returns its id number.
std::uint32_t add_table_relationship(std::vector<std::pair<std::string, std::string>>& entries,
                                     const std::string& rels_part, std::string_view table_part);

// A relationships part written again from the Relationship elements a
// forgiving read finds in `rels_xml` (Id, Type, Target, TargetMode): for a
// source part that is not well-formed, which is never copied as it is.
std::string rewrite_relationships_xml(std::string_view rels_xml);
// A relationships part of the given Relationship elements, each written
// again from its Id, Type, Target and TargetMode.
std::string write_relationships_xml(const std::vector<std::string_view>& elements);

}  // namespace quarvid
