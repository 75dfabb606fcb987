// The parts of a saved package that the writer does not regenerate: source
// entries carried over (copied, or patched for edited tables) with their
// content types, the parts of tables created since loading wired into their
// sheets, and the fragments of the source workbook and worksheet parts that
// the part writers keep.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/table.h"
#include "vm/vm.h"
#include "writer/content_types.h"
#include "writer/sheet_parts.h"
#include "writer/table_xml.h"
#include "writer/source_view.h"
#include "writer/workbook_xml.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

using EntryList = std::vector<std::pair<std::string, std::string>>;  // name, bytes

struct CarriedParts {
  EntryList entries;                // sorted by name
  ContentTypeOverrides overrides;   // sorted by part name
  // The names the carried source entries are written under (before new tables).
  std::set<std::string> carried_source_names;
  std::map<std::string, std::vector<std::string>> new_table_parts;  // sheet key -> tablePart elements
  // A copy whose part is made from source text (copied_sheet_parts.h): the
  // Ids of the relationships its relationships part keeps, by its key.
  std::map<std::string, std::vector<std::string>> copied_sheet_rel_ids;
  // Such a copy's part text, without its cells and what it leaves out
  // (copy_left_out.h), by its key.
  std::map<std::string, std::string> copied_sheet_texts;
};

// A part of the source package that holds its macros (the VBA project and
// what belongs to it): only a macro-enabled package keeps them, with their
// relationships.
bool is_vba_project_part(std::string_view entry_name);

// The content type a carried part ("/" and its entry name) takes: the
// source's override of its name, else the source's default for its
// extension (none for .xml and .rels, which the written defaults cover),
// else a VBA project's. Names and extensions compare without regard to
// ASCII case, as everywhere in a package: an override written
// "/xl/charts/Chart1.xml" names the entry "xl/charts/chart1.xml".
std::optional<std::string> carried_content_type(const ContentTypes& types, const std::string& part);

// Source entries that go into the new package, kept table parts replaced by
// their patched texts. `excluded` are the sheet parts the writer produces or
// that belong to sheets (planned or recorded), which are never carried,
// wherever they lie. The bytes of a carried entry are moved out of `source`
// (its name stays), so the package is never held twice.
CarriedParts carry_source_entries(SourceView& source, bool macro_enabled, const std::set<std::string>& excluded,
                                  const TableParts& tables);

// The source's shared-strings part when a carried part refers to its items
// by index (macro sheets, dialog sheets): the written table must keep them at
// their places. None otherwise, or when that part is missing or not UTF-8.
std::optional<std::string_view> shared_strings_kept_for(const SourceView& source, const CarriedParts& carried);

// The new table parts, each with a relationship in its sheet's relationships
// part and a tablePart element for the sheet.
void add_new_table_parts(const std::vector<SheetPartPlan>& plans, TableParts& tables, CarriedParts& carried);

// The kept fragments of one sheet's source part.
KeptSheetXml kept_sheet_xml(const SourceView& source, const SheetPartPlan& plan, const CarriedParts& carried);

void sort_carried(CarriedParts& carried);

// The first element named `name` with every r:id-like attribute value
// (attributes in the relationships namespace prefix "r") renamed through
// `ids`; none when one of them has no new id (the relationship was dropped).
std::optional<std::string> remap_relationship_ids(std::string_view fragment, std::string_view r_prefix,
                                                  const std::map<std::string, std::string>& ids);

}  // namespace quarvid
