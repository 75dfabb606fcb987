// The workbook part of a save beyond its owned sheet list: the kept source
// fragments with relationship ids renamed to the new workbook relationships
// (one whose relationship did not come along goes; custom views go with a
// deleted sheet), the request for a full recalculation on load, and the
// sheets the model does not hold (chart sheets, dialog sheets) kept in their
// place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vm/vm.h"
#include "writer/rels_xml.h"
#include "writer/source_view.h"
#include "writer/workbook_xml.h"

namespace quarvid {

// A sheet element of the source workbook that is not a worksheet;
// `position` is its index in the source sheet list.
struct OtherSheet {
  std::size_t position = 0;
  std::string element;
  std::string rel_id;
  std::optional<std::uint32_t> numeric_sheet_id;
};

// The sheets of the source workbook whose relationship is not a worksheet.
std::vector<OtherSheet> read_other_sheets(const SourceView& source);

// The source fragments for write_workbook_xml, adjusted for this save.
KeptWorkbookXml kept_workbook_for_save(const Vm& vm, const SourceView& source,
                                       const std::map<std::string, std::string>& renamed_ids, bool full_calc_on_load);

// The written workbook part with the other sheets inserted at their source
// positions under their new relationship ids (one whose relationship was
// dropped is left out); sheet-index references (localSheetId, activeTab,
// firstSheet) move with the sheets they pointed at.
std::string insert_other_sheets(std::string workbook_xml, const std::vector<OtherSheet>& others,
                                const std::map<std::string, std::string>& renamed_ids);

// Any formula or data table in the workbook: its cached values may differ
// from what an application computes, so it is asked to recalculate on load.
bool workbook_has_formulas(const Vm& vm);

}  // namespace quarvid
