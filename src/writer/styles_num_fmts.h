// First stage of the styles part of a save: the number formats set on cells
// since loading become number formats and cell formats of the styles text.
//
//   std::optional<std::string> write_num_fmts(const Vm&, std::string_view styles_text,
//                                             StyleIndexMaps& maps)
//     Nothing when no cell has a number-format override (text and maps
//     stay). Otherwise the new styles text; `maps.cells` then holds every
//     sheet with an override, each such cell mapped to its new cellXfs
//     index. Cannot fail.
//
// A code gets an id: the lowest custom id of the text with exactly that code,
// else the built-in id of that code, else a new custom id (164, or one past
// the largest custom id when that is larger) with a new numFmt element. The
// cell's current format is copied with numFmtId set (moved last) and
// looked up by exact text among the cell formats, or appended. Cells are
// grouped by (current format, code) first, so the cost is one hash look-up per
// cell plus one format per distinct group, and new ids and formats appear in
// the order of each group's first cell (sheets by key, cells by row then
// column), whatever the hash-map order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/vm.h"
#include "writer/style_sheet_text.h"

namespace quarvid {

// The built-in number-format id whose code is exactly `code` (0 is "General").
std::optional<std::uint32_t> builtin_number_format_id(std::string_view code);

std::optional<std::string> write_num_fmts(const Vm& vm, std::string_view styles_text, StyleIndexMaps& maps);

// The built-in short date format, which every application shows as a date.
inline constexpr std::string_view kDateFormatId = "14";

// A Date value is a day serial in the file: a cell holding one whose format
// has no number format (General) would show a plain number, so it gets a
// copy of its format with the short date format. A cell whose number format
// was set since loading keeps it. Nothing when no cell needs it; otherwise
// the new styles text, with `maps.cells` holding those cells' new indices.
std::optional<std::string> write_date_formats(const Vm& vm, std::string_view styles_text, StyleIndexMaps& maps);

}  // namespace quarvid
