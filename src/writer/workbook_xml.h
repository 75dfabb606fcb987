// The workbook part of a saved package ("xl/workbook.xml").
//
//   KeptWorkbookXml read_kept_workbook_xml(const Vm&, std::string_view source_workbook_xml)
//     The source workbook part's fragments worth keeping: root attributes,
//     workbookPr, bookViews, calcPr, extLst, the defined names brought in
//     line with the sheets as they are now (see rewrite_defined_names_xml),
//     and every other child of the workbook element but the sheet list
//     (file version and sharing, workbook protection, external references,
//     pivot caches, custom views, ...), as written, each with its place in
//     the schema's order; and the source's sheet list, which the views'
//     tab indices count in. Pass an empty text when there is no source part
//     (or it is not UTF-8).
//
//   std::string write_workbook_xml(const Vm&, const std::vector<SheetPartPlan>&, const KeptWorkbookXml&)
//     The part text. The tab bar is the plans' sheets (Part naming:
//     sheet_parts.h), each hidden sheet with its state, and the kept sheets
//     the model does not hold, each after the source tab it followed (first
//     when none of those is left). At least one sheet is visible. Every
//     sheet index follows its sheet to its place in that bar, chart sheets
//     counted: each window's activeTab and firstSheet, and localSheetId (a
//     name scoped to a kept sheet the model does not hold follows it). The
//     first window's active tab is the source's active sheet where it still
//     shows, else the model's active sheet, else the first visible one; a
//     first tab shown whose sheet went is the next source tab left (none:
//     the bar's start), and is independent of the active tab; another
//     window whose active sheet went shows the first.
//
//   std::optional<std::string> written_defined_names_xml(const Vm&, const std::vector<SheetPartPlan>&,
//                                                        const std::optional<std::string>& kept)
//     The definedNames element the part gets: the kept one (KeptWorkbookXml::
//     defined_names) with the hidden filter-range name
//     ("_xlnm._FilterDatabase") of every sheet the model gives an autofilter,
//     written for the filter it has now, and the names the model's sheets
//     hold (SheetEntry::defined_names: a copied sheet's), each scoped to its
//     sheet's plan. None when there is no name at all.
//
//   std::optional<std::string> rewrite_defined_names_xml(const Vm&, std::string_view defined_names_xml,
//                                                        const std::vector<WorkbookSheetEntry>& source_sheets)
//     The definedNames element after the structural edits since loading:
//     localSheetId follows its sheet to its new position; each name's text
//     follows every row, column, range, rename and delete edit
//     (carry_formula_for_save: references to a deleted sheet become #REF!).
//     A name whose localSheetId names no sheet of the source (past its
//     list, not a whole number: applications refuse such a part) is
//     written as the workbook's, and left out when the workbook has a name
//     so called already. A name scoped to a sheet of the source the model
//     does not hold goes
//     to `other_scoped` (write_workbook_xml keeps it with a kept chart,
//     macro or dialog sheet; a deleted sheet's names go with it), dropped
//     when that is not given. None when no name remains.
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

// A sheet of the source workbook the model does not hold (a chart sheet, a
// macro or dialog sheet), kept in the tab bar: its sheet element as the
// saved part writes it, and its index in the source's sheet list.
struct OtherSheet {
  std::size_t position = 0;
  std::string element;
  std::string rel_id;
  bool visible = true;  // no state, or "visible"
  std::optional<std::uint32_t> numeric_sheet_id;
};

// A defined name scoped to a sheet of the source the model does not hold (a
// chart, macro or dialog sheet, or a sheet deleted since loading): its
// element as brought through the edits, and the scope's index in the
// source's sheet list. It is written where that sheet is kept.
struct OtherScopedName {
  std::size_t position = 0;
  std::string element;
};

struct KeptWorkbookXml {
  std::optional<std::string> root_attributes;
  std::optional<std::string> workbook_pr;
  std::optional<std::string> book_views;  // as written: the writer points its tabs at their sheets
  std::optional<std::string> defined_names;
  std::vector<OtherScopedName> other_scoped_names;
  std::optional<std::string> calc_pr;
  std::optional<std::string> ext_lst;
  // The rest, in document order.
  std::vector<KeptWorkbookElement> others;
  // The source's sheet list, every kind, in tab order.
  std::vector<WorkbookSheetEntry> source_sheets;
  // The source's sheets the model does not hold that the save keeps, in
  // source order.
  std::vector<OtherSheet> other_sheets;
};

// The position of a workbook child in the schema's sequence (fileVersion 0,
// ..., the sheet list 5, ..., extLst 18); none for a name it does not hold.
std::optional<std::uint8_t> workbook_child_slot(std::string_view local_name);

std::optional<std::string> with_r_namespace(std::string_view attributes);
KeptWorkbookXml read_kept_workbook_xml(const Vm& vm, std::string_view source_workbook_xml);
std::optional<std::string> rewrite_defined_names_xml(const Vm& vm, std::string_view defined_names_xml,
                                                     const std::vector<WorkbookSheetEntry>& source_sheets,
                                                     std::vector<OtherScopedName>* other_scoped = nullptr);
std::optional<std::string> written_defined_names_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans,
                                                     const std::optional<std::string>& kept);
std::string write_workbook_xml(const Vm& vm, const std::vector<SheetPartPlan>& plans, const KeptWorkbookXml& kept);

}  // namespace quarvid
