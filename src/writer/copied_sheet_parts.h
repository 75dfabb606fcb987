// The part of a copied sheet whose source sheet's part a save makes from
// source text (ChangeMarks::copied_sheets): the copy's part is made from
// the same text, carried through the edits of the sheet holding it at each
// step (text_host.h), so it holds all its source holds, with the parts its
// relationships lead to:
//   - a relationship to a target outside the package (a hyperlink's) or to
//     a place in the workbook (a picture's link, "#Sheet1!A1") is the
//     copy's too, under its Id, as written;
//   - drawings (with their charts, pictures and what those lead to), the
//     notes and the VML drawings that show them, form controls' properties,
//     printer settings and background pictures are copied under new names,
//     each a part of the copy's own: the texts the edits reach brought
//     through the copy's edits (anchors, note cells, linked cells, chart
//     references, the copy's name where they named its source's), the
//     others as they are; a VML drawing's shapes numbered in blocks no
//     other drawing claims (vml_shape_ids.h), as the copy's drawings and
//     controls entries name them. A part that cannot be read is not copied,
//     and neither is the element pointing at it;
//   - what the copy cannot take is left out with the element pointing at
//     it: pivot tables (a copy's would refresh from the same cache into
//     cells the copy owns, which the model does not hold as a pivot
//     table), threaded comments, and any other part; what the parts it
//     takes hold of what it leaves out (the notes mirroring threads,
//     embedded objects and ActiveX controls) is left out of them whole
//     (copy_left_out.h);
//   - its source's tables' elements point at the source's table parts (the
//     copy's tables get parts of their own, table_xml.h);
//   - its protection (a copy is never protected), its code name (which names
//     the sheet's macro module) and its tab selection (the copy is not the
//     active sheet); the ids tying its conditional formats to their
//     extensions are its own.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "types/result.h"
#include "vm/vm.h"
#include "writer/carried_part_edits.h"
#include "writer/carried_parts.h"
#include "writer/sheet_parts.h"
#include "writer/source_view.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

// The relationships and copied parts of every copy whose part is made from
// source text, by its key, made from the view's entries as loaded (before
// any part is patched for the edits).
std::map<std::string, CopiedSheetParts> copy_parts_of_copied_sheets(const Vm& vm, const SourceView& view,
                                                                   const std::map<std::string, Failure>& damaged,
                                                                   const CompressedEntryReader& read_compressed);

// Writes each copy's relationships part at its plan's name (when it keeps
// any relationship) and its copied parts into `carried` (those kept
// compressed into `deflated`), and records the Ids the copy's fragments may
// use (CarriedParts::copied_sheet_rel_ids).
void add_copied_sheet_parts(const std::vector<SheetPartPlan>& plans, std::map<std::string, CopiedSheetParts>& copies,
                            CarriedParts& carried, std::map<std::string, ZipDeflatedEntry>& deflated);

// The ids the sheet texts give their conditional formats' extensions
// (x14:id, which ties a rule to its extension).
std::set<std::string> extension_rule_ids(const std::map<std::string, std::string_view>& worksheet_texts);

// The kept fragments of a copy's part without what a copy does not take;
// its rules' extensions take ids `used_rule_ids` lacks, then taken there (an
// id is one rule's in the workbook, as applications write them).
void keep_as_copy(KeptSheetXml& kept, std::set<std::string>& used_rule_ids);

}  // namespace quarvid
