/*
 * Builds relationships parts as text by appending strings. The package and workbook writers number
 * relationships themselves, owned ones first, so kept ones lose their source ids; the workbook
 * writer also returns a map from old to new ids for text that refers to them. Rewriting from
 * elements keeps the ids instead. Adding a table changes the caller's list of named parts in place
 * and numbers from the largest id found there.
 */
#include "writer/rels_xml.h"

#include <algorithm>

#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"

namespace quarvid {

namespace {

constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

void append_head(std::string& out) {
  out.append(kHead).append("<Relationships xmlns=\"").append(kPackageRelNamespace).append("\">\n");
}

// One Relationship line; the type is given whole.
void append_relationship(std::string& out, std::string_view id, std::string_view type, std::string_view target) {
  // The id goes in unescaped, unlike type and target, so it must hold no XML markup characters.
  out.append("<Relationship Id=\"").append(id).append("\" Type=\"");
  append_xml_attr(out, type);
  out.append("\" Target=\"");
  append_xml_attr(out, target);
  out.append("\"/>\n");
}

std::string office_type(std::string_view suffix) { return std::string(kOfficeRelTypes) + "/" + std::string(suffix); }

constexpr std::string_view kVbaProjectType = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";

std::string rid(std::uint64_t n) { return "rId" + std::to_string(n); }

}  // namespace

WorkbookRels write_rels_xml(const std::vector<SheetPartPlan>& plans, bool vba_kept,
                            const std::vector<RelationshipTarget>& kept) {
  WorkbookRels out;
  std::string& text = out.text;
  append_head(text);
  // Targets resolve against the workbook's folder: xl/worksheets/sheet1.xml becomes
  // worksheets/sheet1.xml, while data/s.xml becomes /data/s.xml.
  for (const SheetPartPlan& plan : plans) {
    // A part outside xl/ is written from the package root so that it resolves.
    const std::string target = plan.part_name.starts_with("xl/") ? plan.part_name.substr(3) : "/" + plan.part_name;
    append_relationship(text, plan.rel_id, office_type("worksheet"), target);
  }
  // Relies on the plans holding rId1 to rIdN. With three sheets, shared strings get rId4, styles
  // rId5, and rId6 goes to the VBA project or else the first kept relationship.
  std::uint64_t next = plans.size() + 1;
  append_relationship(text, rid(next++), office_type("sharedStrings"), "sharedStrings.xml");
  append_relationship(text, rid(next++), office_type("styles"), "styles.xml");
  if (vba_kept) append_relationship(text, rid(next++), kVbaProjectType, "vbaProject.bin");
  for (const RelationshipTarget& rel : kept) {
    const std::string id = rid(next++);
    // For a source id that occurs twice, emplace keeps the first mapping; the later relationship
    // is still written. One without an id is written but not mapped.
    if (!rel.id.empty()) out.renamed_ids.emplace(rel.id, id);
    append_relationship(text, id, rel.type, rel.target);
  }
  text.append("</Relationships>\n");
  return out;
}

std::string write_package_rels_xml(const std::vector<RelationshipTarget>& kept) {
  std::string text;
  append_head(text);
  append_relationship(text, "rId1", office_type("officeDocument"), "xl/workbook.xml");
  std::uint64_t next = 2;
  for (const RelationshipTarget& rel : kept) append_relationship(text, rid(next++), rel.type, rel.target);
  text.append("</Relationships>\n");
  return text;
}

std::string rewrite_relationships_xml(std::string_view rels_xml) {
  return write_relationships_xml(collect_elements(rels_xml, "Relationship"));
}

std::string write_relationships_xml(const std::vector<std::string_view>& elements) {
  std::string text;
  append_head(text);
  for (std::string_view element : elements) {
    text.append("<Relationship");
    // Attributes come out in this order; a missing one is skipped and others are dropped. Ids stay
    // unchanged, so references to them still hold.
    for (std::string_view name : {"Id", "Type", "Target", "TargetMode"}) {
      const auto value = get_attribute(element, name);
      if (!value) continue;
      text.append(" ").append(name).append("=\"");
      append_xml_attr(text, *value);
      text.append("\"");
    }
    text.append("/>\n");
  }
  text.append("</Relationships>\n");
  return text;
}

std::uint32_t next_relationship_number(std::string_view rels_xml) {
  // Held in 64 bits so that adding one to 4294967295 cannot wrap to 0. Ids rId2, rId9 and x12 give
  // 10.
  std::uint64_t largest = 0;
  for (const std::string& id : read_relationship_ids(rels_xml)) {
    if (!id.starts_with("rId")) continue;
    if (auto n = parse_whole_number<std::uint32_t>(std::string_view(id).substr(3)))
      largest = std::max<std::uint64_t>(largest, *n);
  }
  // Held within 32 bits: a part already using rId4294967295 gets it again,
  // which only makes that one relationship ambiguous, never corrupts others.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(largest + 1, UINT32_MAX));
}

std::uint32_t add_table_relationship(std::vector<std::pair<std::string, std::string>>& entries,
                                     const std::string& rels_part, std::string_view table_part) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == rels_part; });
  // Numbered from the part's current text, so a second table added to the same part sees the first
  // one's id and takes the next.
  const std::uint32_t number = it == entries.end() ? 1 : next_relationship_number(it->second);
  std::string element = "<Relationship Id=\"rId" + std::to_string(number) + "\" Type=\"" +
                        std::string(kOfficeRelTypes) + "/table\" Target=\"";
  append_xml_attr(element, relative_target(rels_part_folder(rels_part), table_part));
  element.append("\"/>");
  if (it != entries.end()) {
    it->second = append_child_xml(it->second, element);
  } else {
    std::string text(kHead);
    text.append("<Relationships xmlns=\"").append(kPackageRelNamespace).append("\">");
    text.append(element).append("</Relationships>\n");
    // This may reallocate the list, so references a caller holds into entries do not survive it.
    entries.emplace_back(rels_part, std::move(text));
  }
  return number;
}

}  // namespace quarvid
