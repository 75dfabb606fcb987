/*
 * Turns the model's style changes into one styles text plus per-sheet maps of format indices. The
 * stages run in a fixed order, each reading the text and maps the previous one left, so a later
 * patch is laid over an earlier result and reordering the calls changes the outcome. Stages that
 * add formats hand back a new text or nothing, while the copy stage only moves existing indices
 * between cells. Once the part is finished, a sheet's replacements are handed out as pointers into
 * it.
 */
#include "writer/style_index.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "writer/default_row_height.h"
#include "writer/styles_cell_overrides.h"
#include "writer/styles_num_fmts.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

// The first span containing `col` decides; 0 without one.
std::uint32_t column_style_of(const std::vector<ColumnStyleSpan>& spans, std::uint32_t col) {
  for (const ColumnStyleSpan& s : spans) {
    if (s.first <= col && col <= s.last) return s.style;
  }
  return 0;
}

// The spans with `col` cut out of each that contains it, then (col, col, style).
void restyle_column(std::vector<ColumnStyleSpan>& spans, std::uint32_t col, std::uint32_t style) {
  std::vector<ColumnStyleSpan> out;
  out.reserve(spans.size() + 2);
  for (const ColumnStyleSpan& s : spans) {
    if (col < s.first || col > s.last) {
      out.push_back(s);
      continue;
    }
    // Cutting column 5 out of a span 3..8 leaves 3..4 and 6..8 with the old style. When the column
    // is an end of the span, that side is dropped, so neither col - 1 nor col + 1 can wrap or
    // produce an empty span.
    if (col > s.first) out.push_back({s.first, col - 1, s.style});
    if (col < s.last) out.push_back({col + 1, s.last, s.style});
  }
  // The new span may go last although the first match decides: the cuts above left no other span
  // holding this column.
  out.push_back({col, col, style});
  spans = std::move(out);
}

}  // namespace

bool build_style_index(const Vm& vm, StyleIndexMaps& maps) {
  bool any = false;
  for (const auto& [key, entry] : vm.entries()) any = any || !entry.style_copies.empty();
  if (!any) return false;
  for (const auto& [key, entry] : vm.entries()) {
    if (entry.style_copies.empty()) continue;
    // Every source is read before any target of the sheet is written.
    const CellIds* before = cell_styles_in_force(vm, maps, key);
    CellIds copied;
    CellIds::Appender add(copied);
    // Results gather in a separate map, which keeps copies from chaining. If A1 has index 4 and B1
    // has 7, with B1 copying A1 and C1 copying B1, then B1 gets 4 and C1 gets 7.
    for_each_in_key_order(entry.style_copies, [&](std::uint64_t target, const CellPos& source) {
      add.add(key_row(target), key_col(target), cell_style_in_force(before, pack_cell_key(source.row, source.col)));
    });
    add.finish();
    overlay_cell_styles(vm, maps, key, copied);
  }
  return true;
}

Result<std::optional<std::string>> write_row_col_styles(const Vm& vm, std::string_view styles_text,
                                                        StyleIndexMaps& maps) {
  bool any = false;
  for (const auto& [key, entry] : vm.entries()) {
    any = any || !entry.row_style_overrides.empty() || !entry.column_style_overrides.empty();
  }
  if (!any) return std::optional<std::string>();

  const std::string text = utf8_lossy_copy(styles_text);
  StyleEntryLists lists = list_style_entries(text);
  // These are views into `text`, so it must stay alive and unchanged until the last format is
  // built.
  const std::vector<std::string_view> named = named_style_formats(text);

  for (const auto& [key, entry] : vm.entries()) {
    if (entry.row_style_overrides.empty()) continue;
    auto& rows = row_styles_to_change(vm, maps, key);
    for (const auto& [row, patch] : entry.row_style_overrides) {
      // The map starts as a copy of the model's, so this finds the index in force. A row without
      // one is patched from format 0.
      const auto it = rows.find(row);
      QV_ASSIGN_OR_RETURN(auto index,
                          build_xf_xml(it == rows.end() ? 0 : it->second, patch, lists, named, text));
      rows.insert_or_assign(row, index);
    }
  }
  for (const auto& [key, entry] : vm.entries()) {
    if (entry.column_style_overrides.empty()) continue;
    auto& spans = column_styles_to_change(vm, maps, key);
    for (const auto& [col, patch] : entry.column_style_overrides) {
      QV_ASSIGN_OR_RETURN(auto index, build_xf_xml(column_style_of(spans, col), patch, lists, named, text));
      restyle_column(spans, col, index);
    }
  }
  return std::optional<std::string>(splice_style_entries(text, lists));
}

Result<StylesPart> write_styles_part(const Vm& vm, std::string_view base_text) {
  StylesPart out;
  std::optional<std::string> text = write_num_fmts(vm, base_text, out.maps);
  // Evaluated anew at each call, because replacing `text` invalidates any view taken from it
  // earlier.
  auto current = [&]() -> std::string_view { return text ? std::string_view(*text) : base_text; };
  if (auto dates = write_date_formats(vm, current(), out.maps)) text = std::move(*dates);
  QV_ASSIGN_OR_RETURN(auto cells, write_cell_styles(vm, current(), out.maps));
  if (cells) text = std::move(*cells);
  build_style_index(vm, out.maps);
  QV_ASSIGN_OR_RETURN(auto row_column_styles, write_row_col_styles(vm, current(), out.maps));
  if (row_column_styles) text = std::move(*row_column_styles);
  out.text = text ? std::move(*text) : std::string(base_text);
  // A loaded cell may name a format the source's list never had.
  out.cell_format_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(collect_child_elements(out.text, "cellXfs", "xf").size(), UINT32_MAX));
  out.default_row_height = default_row_height(out.text);
  return out;
}

SheetStyleIndices sheet_style_indices(const StylesPart& part, const std::string& key) {
  const StyleIndexMaps& maps = part.maps;
  SheetStyleIndices out;
  out.style_count = part.cell_format_count;
  out.default_row_height = part.default_row_height;
  if (const auto it = maps.cells.find(key); it != maps.cells.end()) out.cells = &it->second;
  if (const auto it = maps.rows.find(key); it != maps.rows.end()) out.rows = &it->second;
  if (const auto it = maps.columns.find(key); it != maps.columns.end()) out.columns = &it->second;
  return out;
}

}  // namespace quarvid
