// Third and fourth stages of the styles part of a save, and the whole
// pipeline.
//
//   bool build_style_index(const Vm&, StyleIndexMaps& maps)
//     Cells whose style was copied from another cell take the source cell's
//     cellXfs index in force before any copy of that sheet (copies do not
//     chain), replacing whatever the target had. False, changing nothing,
//     when there are no copies. Cannot fail.
//
//   Result<std::optional<std::string>> write_row_col_styles(const Vm&, std::string_view styles_text,
//                                                           StyleIndexMaps& maps)
//     Row and column style patches become cell formats, laid over the row's
//     index (`maps.rows`, else the model's row_style_ids) or the column's (the
//     first span containing it). Nothing when there are none; otherwise the
//     new text, `maps.rows` / `maps.columns` holding each sheet with a patched
//     row / column. A patched column is cut out of the spans that contain it
//     and appended as a one-column span. Fails like write_cell_styles for an
//     unknown named style.
//
//   Result<StylesPart> write_styles_part(const Vm&, std::string_view base_text)
//     The stages in order (number formats, date formats for Date cells
//     without one, cell patches, copies, row and column patches) on the base text (the source's styles part, or the
//     writer's built-in stylesheet). Without any style change the text comes
//     back byte for byte and the maps are empty.
//
//   SheetStyleIndices sheet_style_indices(const StylesPart&, key)
//     One sheet's replacements for write_worksheet_xml.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/vm.h"
#include "writer/style_sheet_text.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

bool build_style_index(const Vm& vm, StyleIndexMaps& maps);

Result<std::optional<std::string>> write_row_col_styles(const Vm& vm, std::string_view styles_text,
                                                        StyleIndexMaps& maps);

// The styles base text of a workbook without a source styles part.
inline constexpr std::string_view kBuiltinStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "<fonts><font/></fonts>\n"
    "<fills><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "<borders><border/></borders>\n"
    "<cellStyleXfs><xf/></cellStyleXfs>\n"
    "<cellXfs><xf/></cellXfs>\n"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>\n";

struct StylesPart {
  std::string text;     // "xl/styles.xml"
  StyleIndexMaps maps;  // per sheet, replacing the model's style indices
  // The cell formats (cellXfs entries) the text holds: a cell, row or column
  // index at or past it points past the list and is written as the default.
  std::uint32_t cell_format_count = 0;
  // The height of a row of the text's default font (default_row_height.h).
  double default_row_height = 15;
};
Result<StylesPart> write_styles_part(const Vm& vm, std::string_view base_text);

// The replacements the worksheet writer takes for one sheet (by key): the
// maps of `part` that hold the sheet, null where the model's stay in force,
// and the part's count of cell formats. Points into `part`, which must
// outlive it.
SheetStyleIndices sheet_style_indices(const StylesPart& part, const std::string& key);

}  // namespace quarvid
