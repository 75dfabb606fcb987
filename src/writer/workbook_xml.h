// The workbook part of a saved package ("xl/workbook.xml").
//
//   KeptWorkbookXml read_kept_workbook_xml(const Vm&, std::string_view source_workbook_xml)
//     The source workbook part's fragments worth keeping: root attributes,
//     workbookPr, bookViews, calcPr, extLst, and the defined names brought in
//     line with the sheets as they are now (see rewrite_defined_names_xml).
//     Pass an empty text when there is no source part (or it is not UTF-8).
//
//   std::string write_workbook_xml(const Vm&, const std::vector<SheetPartPlan>&, const KeptWorkbookXml&)
//     The part text. The sheet list comes from the plans (Part naming:
//     sheet_parts.h), each hidden sheet with its state; at least one sheet is
//     visible and the workbook view's active tab is a visible sheet.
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

struct KeptWorkbookXml {
  std::optional<std::string> root_attributes;
  std::optional<std::string> workbook_pr;
  std::optional<std::string> book_views;
  std::optional<std::string> defined_names;
  std::optional<std::string> calc_pr;
  std::optional<std::string> ext_lst;
  // The sheetId of the sheet the source's workbook view showed as active.
  std::optional<std::string> source_active_sheet_id;
};

std::optional<std::string> with_r_namespace(std::string_view attributes);
KeptWorkbookXml read_kept_workbook_xml(const Vm& vm, std::string_view source_workbook_xml);
std::optional<std::string> rewrite_defined_names_xml(const Vm& vm, std::string_view defined_names_xml,
                                                     const std::vector<WorkbookSheetEntry>& source_sheets);
std::string write_workbook_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans, const KeptWorkbookXml& kept);

}  // namespace quarvid
