// The fragments a save carries over from the source package follow the row
// and column inserts and deletes made since loading. The model holds what it
// read (cells, merges, tables, validations, ...) and moves it itself; the
// rest of a sheet's source part (conditional formats, hyperlinks) and the
// workbook's defined names stay source text, so the recorded edits
// (`ChangeMarks::source_sheet_shifts`) are replayed over that text, in the
// order they were made, with the same rule and the same reference rewriter.
//
//   std::optional<std::string> shift_formula_for_save(const Vm&, text, host_key)
//     A formula text of the source through every recorded edit; `host_key`
//     is the source key of the sheet that holds it (its unqualified
//     references lie there), empty for the workbook part. A text the parser
//     refuses that is a list of areas ("Data!$A$1:$B$5,Data!$D:$D") follows
//     piece by piece; any other refused text stays. None when nothing changed.
//   std::optional<std::vector<CellRange>> shift_areas_for_save(const Vm&, areas, part_path)
//     Areas of one sheet through the edits of that sheet (identified by its
//     source part); none when nothing changed; an area that vanished is left out.
//   void shift_kept_sheet_fragments(const Vm&, part_path, host_key, KeptSheetXml&)
//     Conditional formats: sqref and rule formulas (a format whose every
//     area vanished is left out). Hyperlinks: ref (one whose cell vanished is
//     left out) and an internal location.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "vm/vm.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

// A formula text of the source package (charts' c:f, defined names, rule formulas...) brought
// through every structural edit since loading, sheet renames and deletes included. host_key: the
// source (loaded, lower-cased) key of the sheet holding the text, whose unqualified references lie
// there; empty when the text is not on a sheet (workbook part, chart sheet). None: unchanged.
// A text the tokenizer cannot read stays as it is (the caller decides what to do with it).
std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key);
// Cell areas of one loaded sheet (identified by its source worksheet part) through the edits
// of that sheet; none when nothing changed; an area that vanished is left out.
std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path);

std::optional<std::string> shift_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key);
std::optional<std::vector<CellRange>> shift_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path);
void shift_kept_sheet_fragments(const Vm& vm, std::string_view part_path, std::string_view host_key,
                                KeptSheetXml& kept);

}  // namespace quarvid
