// The workbook part of a save beyond its owned sheet list: the kept source
// fragments with relationship ids renamed to the new workbook relationships
// (one whose relationship did not come along goes; custom views go with a
// deleted sheet), the request for a full recalculation on load, and the
// sheets the model does not hold (chart sheets, dialog sheets), which
// write_workbook_xml keeps in their place.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vm/vm.h"
#include "writer/rels_xml.h"
#include "writer/source_view.h"
#include "writer/workbook_xml.h"

namespace quarvid {

// The ids of the workbook relationships (`rels_xml`) that name a sheet the
// model does not hold and a save keeps: a chart, macro or dialog sheet, any
// relationship but a worksheet's. A sheet listed under an id with no
// relationship is none of them: a save drops it.
std::set<std::string> other_sheet_relationship_ids(std::string_view rels_xml);

// The sheets of the source workbook whose relationship is not a worksheet
// (other_sheet_relationship_ids), with their source relationship ids.
std::vector<OtherSheet> read_other_sheets(const SourceView& source);

// The source fragments for write_workbook_xml, adjusted for this save; the
// other sheets (read_other_sheets) under their new relationship ids (one
// whose relationship was dropped is left out).
KeptWorkbookXml kept_workbook_for_save(const Vm& vm, const SourceView& source, std::vector<OtherSheet> other_sheets,
                                       const std::map<std::string, std::string>& renamed_ids, bool full_calc_on_load);

// Any formula or data table in the workbook: its cached values may differ
// from what an application computes, so it is asked to recalculate on load.
bool workbook_has_formulas(const Vm& vm);

}  // namespace quarvid
