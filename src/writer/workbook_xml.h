// The workbook part of a saved package ("xl/workbook.xml").
//
//   KeptWorkbookXml read_kept_workbook_xml(const Vm&, std::string_view source_workbook_xml)
//     The source workbook part's fragments worth keeping: root attributes,
//     workbookPr, bookViews (each window after the first showing the sheets
//     it showed, at their places now), calcPr, extLst, the defined names
//     brought in line with the sheets as they are now (see
//     rewrite_defined_names_xml),
//     and every other child of the workbook element but the sheet list
//     (file version and sharing, workbook protection, external references,
//     pivot caches, custom views, ...), as written, each with its place in
//     the schema's order. Pass an empty text when there is no source part
//     (or it is not UTF-8).
//
//   std::string write_workbook_xml(const Vm&, const std::vector<SheetPartPlan>&, const KeptWorkbookXml&)
//     The part text. The sheet list comes from the plans (Part naming:
//     sheet_parts.h), each hidden sheet with its state; at least one sheet is
//     visible and the workbook view's active tab is a visible sheet.
//
//   std::optional<std::string> written_defined_names_xml(const Vm&, const std::vector<SheetPartPlan>&,
//                                                        const std::optional<std::string>& kept)
//     The definedNames element the part gets: the kept one (KeptWorkbookXml::
//     defined_names) with the hidden filter-range name
//     ("_xlnm._FilterDatabase") of every sheet the model gives an autofilter,
//     written for the filter it has now. None when there is no name at all.
//
//   std::optional<std::string> rewrite_defined_names_xml(const Vm&, std::string_view defined_names_xml,
//                                                        const std::vector<WorkbookSheetEntry>& source_sheets)
//     The definedNames element after the structural edits since loading:
//     localSheetId follows its sheet to its new position; names scoped to a
//     deleted sheet are dropped; each name's text follows every row, column,
//     range, rename and delete edit (carry_formula_for_save: references to
//     a deleted sheet become #REF!). None when no name remains.
//
//   std::optional<std::string> with_r_namespace(std::string_view attributes)
//     the attribute text declaring xmlns:r; none when r is bound elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/workbook_parts.h"
#include "vm/vm.h"
#include "writer/sheet_parts.h"

namespace quarvid {

// A child of the workbook element kept as written, at `slot`: its element's
// position in the schema's sequence (workbook_child_slot); an element the
// schema does not name (a markup-compatibility wrapper, a revision pointer)
// takes the slot of the element before it, so it stays where it stood.
struct KeptWorkbookElement {
  std::uint8_t slot = 0;
  std::string text;
};

struct KeptWorkbookXml {
  std::optional<std::string> root_attributes;
  std::optional<std::string> workbook_pr;
  std::optional<std::string> book_views;
  std::optional<std::string> defined_names;
  std::optional<std::string> calc_pr;
  std::optional<std::string> ext_lst;
  // The rest, in document order.
  std::vector<KeptWorkbookElement> others;
  // The sheetId of the sheet the source's workbook view showed as active.
  std::optional<std::string> source_active_sheet_id;
};

// The position of a workbook child in the schema's sequence (fileVersion 0,
// ..., the sheet list 5, ..., extLst 18); none for a name it does not hold.
std::optional<std::uint8_t> workbook_child_slot(std::string_view local_name);

std::optional<std::string> with_r_namespace(std::string_view attributes);
KeptWorkbookXml read_kept_workbook_xml(const Vm& vm, std::string_view source_workbook_xml);
std::optional<std::string> rewrite_defined_names_xml(const Vm& vm, std::string_view defined_names_xml,
                                                     const std::vector<WorkbookSheetEntry>& source_sheets);
std::optional<std::string> written_defined_names_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans,
                                                     const std::optional<std::string>& kept);
std::string write_workbook_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans, const KeptWorkbookXml& kept);

}  // namespace quarvid
