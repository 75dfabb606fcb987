// What a save carries over as source text follows the structural edits made
// since loading. The model holds what it read (cells, merges, tables,
// validations, ...) and moves it itself; the rest of a sheet's source part
// (conditional formats, hyperlinks, extensions), the workbook's defined names
// and the parts other writers carry (charts, drawings, comments) stay source
// text, which names the sheets as loaded. The recorded edits of loaded sheets
// (`ChangeMarks::source_sheet_shifts`: row and column inserts and deletes,
// range moves, sorts, cells deleted with a shift left) are replayed over that text in the order they were
// made, with the rule and the reference rewriter the model's formulas
// followed; then the sheet renames and deletes (`renamed_sheets`,
// `deleted_sheets`, both keyed by the loaded names) apply in one pass, so
// sheets that swapped names come out right; last the fates of loaded tables
// (`table_fates`: deleted, renamed, columns removed) in order, over the
// structured references. The text of a copied sheet's part follows the
// sheet holding it at each record (text_host.h): the source before the
// copy, the copy after it, whose name and tables' names it takes.
//
//   carry_formula_for_save(vm, text, host, host_table)
//     A formula text (no leading "="). A reference that one corner of a
//     moved rectangle cuts through stays as it is (the model's formulas can
//     hold none: such a move is refused). A sort changes no reference.
//     host_table: the display name, as loaded, of the table the text
//     belongs to (a table part's totals row formulas), which a reference
//     without a table name ("[@Col]") names.
//   carry_areas_for_save(vm, areas, host)
//     Areas of one sheet: through a shift by the span rule; through a move,
//     an area inside the moved rectangle moves, one inside the destination
//     that did not move is gone (the destination took the source's place),
//     any other stays; through a delete with a shift left, an area the band
//     holds in all its rows follows (BandShift::range). A sort leaves them: what lies on a range (conditional
//     formats, sparklines, pivot locations) stays on it, as in applications.
//   carry_cell_areas_for_save(vm, areas, host)
//     The same for what belongs to its cells (a note, a hyperlink), which a
//     sort takes with its rows: each cell of an area in the sorted rows and
//     the range's columns goes where its row went, the rest stays, and an
//     area comes out as the rectangles its cells landed in (one when the
//     sort did not scatter them: a link over a whole column of the range).
//   carry_kept_sheet_fragments(vm, host, KeptSheetXml&)
//     Conditional formats: sqref and rule formulas (a format whose every
//     area vanished is left out). Hyperlinks: ref (one whose cell vanished is
//     left out; one a sort scattered is written once per rectangle, the same
//     link) and an internal location. (The other kept fragments, views,
//     breaks and the extension list, are carried_sheet_fragments.h's.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "vm/vm.h"
#include "writer/text_host.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

// A formula text of the source package (charts' c:f, defined names, rule formulas...) brought
// through every structural edit since loading, sheet renames and deletes included. host: the
// sheet holding the text, whose unqualified references lie there (an empty host when the text is
// not on a sheet: workbook part, chart sheet). None: unchanged.
// A text the tokenizer cannot read stays as it is (the caller decides what to do with it).
std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, const TextHost& host,
                                                  std::string_view host_table = {});
// Cell areas of the sheet holding a text through the edits of that sheet; none when nothing
// changed; an area that vanished is left out.
std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           const TextHost& host);
std::optional<std::vector<CellRange>> carry_cell_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                                const TextHost& host);
void carry_kept_sheet_fragments(const Vm& vm, const TextHost& host, KeptSheetXml& kept);

}  // namespace quarvid
