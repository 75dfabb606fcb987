// Second stage of the styles part of a save: the style patches set on cells
// since loading become cell formats (xf entries of cellXfs), with the fonts,
// fills and borders they need. A patch is laid over the cell's current format,
// so what it does not set stays as the source had it; a named style replaces
// the current format by that style's format first (a plain "<xf/>" when the
// style's format is missing from cellStyleXfs, so no xfId points past it).
//
//   Result<std::optional<std::string>> write_cell_styles(const Vm&, std::string_view styles_text,
//                                                        StyleIndexMaps& maps)
//     Nothing when no cell has a style patch (text and maps stay). Otherwise
//     the new styles text; `maps.cells` then holds every sheet with a patched
//     cell, each cell mapped to its new cellXfs index. Fails with "named style
//     '{}' not found in this file's <cellStyles>" for a named style the text
//     does not define.
//
// The shared machinery, also used for row and column styles:
//   StyleEntryLists list_style_entries(text)      the four entry lists
//   Result<std::uint32_t> build_xf_xml(base index, patch, lists, named formats, text)
//   std::string splice_style_entries(text, lists) the four lists written back
//   std::optional<std::uint32_t> read_cell_styles(text, style name)  its xfId
//
// Equal texts share one entry (exact-text look-up), so equal patches on equal
// base formats share one cell format. Cells are grouped by (base format,
// patch) before any entry is made, so the work is one hash look-up per cell
// plus one format build per distinct group, and new entries appear in the
// order of each group's first cell (sheets by key, cells by row then column):
// the output does not depend on hash-map order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/style_patch.h"
#include "vm/vm.h"
#include "writer/style_sheet_text.h"

namespace quarvid {

inline constexpr std::string_view kDefaultFont = "<font/>";
inline constexpr std::string_view kDefaultFill = "<fill><patternFill patternType=\"none\"/></fill>";
inline constexpr std::string_view kDefaultBorder = "<border><left/><right/><top/><bottom/><diagonal/></border>";
inline constexpr std::string_view kDefaultXf = "<xf/>";

struct StyleEntryLists {
  StyleEntryList fonts;
  StyleEntryList fills;
  StyleEntryList borders;
  StyleEntryList cell_xfs;
};

StyleEntryLists list_style_entries(std::string_view styles_text);
// The xf children of cellStyleXfs, in order.
std::vector<std::string_view> named_style_formats(std::string_view styles_text);
std::optional<std::uint32_t> read_cell_styles(std::string_view styles_text, std::string_view style_name);
Result<std::uint32_t> build_xf_xml(std::uint32_t base_index, const StylePatch& patch, StyleEntryLists& lists,
                                   const std::vector<std::string_view>& named_formats,
                                   std::string_view styles_text);
std::string splice_style_entries(std::string_view styles_text, const StyleEntryLists& lists);

Result<std::optional<std::string>> write_cell_styles(const Vm& vm, std::string_view styles_text,
                                                     StyleIndexMaps& maps);

}  // namespace quarvid
