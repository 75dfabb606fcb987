// Cell and range access on the workbook: single values, value blocks in and
// out, the append row, and number-format codes.
#include <string>

#include "vm/vm.h"

namespace quarvid {

namespace {

// Fails when `count` positions from `first` would go past `last`, the
// sheet's last row or column.
Status check_span(std::uint64_t first, std::uint64_t count, std::uint64_t last, const char* what) {
  if (count == 0 || (first >= 1 && first + count - 1 <= last)) return {};
  return fail("cannot write " + std::to_string(count) + " " + what + "(s) from " + what + " " +
              std::to_string(first) + ": the sheet's " + what + "s are 1 to " + std::to_string(last));
}

}  // namespace

std::uint64_t materialised_cells(const CellRange& range) {
  if (range.r2 < range.r1) return 0;
  const std::uint64_t rows = std::uint64_t{range.r2} - range.r1 + 1;
  const std::uint64_t columns = range.c2 < range.c1 ? 0 : std::uint64_t{range.c2} - range.c1 + 1;
  return rows * std::max<std::uint64_t>(columns, 1);  // at most 2^64 - 2^33 + 1: no wrap
}

Value Vm::active_cell_value(std::uint32_t row, std::uint32_t col) const {
  return active_sheet().value_at(row, col);
}

// Checks that a block of `rows` rows at most `widest` wide lies inside the
// sheet, then puts it there with put(sheet's cells).
template <typename Put>
Status Vm::write_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col, std::size_t rows,
                       std::size_t widest, Put put) {
  mark_cells_changed();
  if (auto ok = check_span(top_row, rows, kMaxSheetRows, "row"); !ok) return ok;
  if (auto ok = check_span(left_col, widest, kMaxSheetColumns, "column"); !ok) return ok;
  SheetEntry* e = entry(sheet_key(sheet));
  if (!e) return {};
  // The write happens whole or, when memory runs out, not at all.
  put(e->cells);
  return {};
}

Status Vm::write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                             const std::vector<std::vector<Value>>& rows) {
  std::size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.size());
  return write_block(sheet, top_row, left_col, rows.size(), widest,
                     [&](Sheet& cells) { cells.put_block(top_row, left_col, rows); });
}

Status Vm::write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                             std::span<const Value> values, std::size_t width) {
  return write_block(sheet, top_row, left_col, width == 0 ? 0 : values.size() / width, width,
                     [&](Sheet& cells) { cells.put_block(top_row, left_col, values, width); });
}

Result<std::uint32_t> Vm::next_append_row(std::string_view sheet) const {
  const Sheet* cells = sheet_by_name(sheet);
  if (!cells) return 1u;
  const UsedExtent extent = cells->used_extent();
  if (extent.last_row >= kMaxSheetRows)
    return fail("cannot append a row: row " + std::to_string(kMaxSheetRows) +
                ", the sheet's last row, is already used");
  return extent.last_row + 1;
}

std::vector<std::vector<Value>> Vm::get_range(std::string_view sheet, const CellRange& range) const {
  std::vector<std::vector<Value>> out;
  if (range.r2 < range.r1) return out;
  const Sheet* cells = sheet_by_name(sheet);
  const std::uint64_t columns = range.c2 < range.c1 ? 0 : std::uint64_t{range.c2} - range.c1 + 1;
  out.resize(std::uint64_t{range.r2} - range.r1 + 1);
  std::uint64_t r = range.r1;
  for (auto& row : out) {
    row.reserve(columns);
    for (std::uint64_t c = range.c1; c < range.c1 + columns; ++c)
      row.push_back(cells ? cells->value_at(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
                          : Value());
    ++r;
  }
  return out;
}

std::optional<CellRange> Vm::iter_rows_rect(std::string_view sheet, std::uint32_t min_row,
                                            std::optional<std::uint32_t> max_row,
                                            std::uint32_t min_col,
                                            std::optional<std::uint32_t> max_col) const {
  const Sheet* cells = sheet_by_name(sheet);
  const UsedExtent extent = cells ? cells->used_extent() : UsedExtent{};
  if (!extent.any() && !max_row) return std::nullopt;
  const std::uint32_t last_row = max_row.value_or(extent.last_row);
  if (last_row < min_row) return std::nullopt;
  const std::uint32_t last_col = max_col ? *max_col : extent.any() ? extent.last_col : min_col;
  if (last_col < min_col) return std::nullopt;
  return CellRange{min_row, min_col, last_row, last_col};
}

std::optional<CellRange> Vm::iter_cols_rect(std::string_view sheet, std::uint32_t min_row,
                                            std::optional<std::uint32_t> max_row,
                                            std::uint32_t min_col,
                                            std::optional<std::uint32_t> max_col) const {
  const Sheet* cells = sheet_by_name(sheet);
  const UsedExtent extent = cells ? cells->used_extent() : UsedExtent{};
  if (!extent.any() && !max_col) return std::nullopt;
  const std::uint32_t last_row = max_row ? *max_row : extent.any() ? extent.last_row : min_row;
  const std::uint32_t last_col = max_col.value_or(extent.last_col);
  if (last_row < min_row || last_col < min_col) return std::nullopt;
  return CellRange{min_row, min_col, last_row, last_col};
}

std::vector<std::vector<Value>> Vm::iter_rows(std::string_view sheet, std::uint32_t min_row,
                                              std::optional<std::uint32_t> max_row,
                                              std::uint32_t min_col,
                                              std::optional<std::uint32_t> max_col) const {
  const auto rect = iter_rows_rect(sheet, min_row, max_row, min_col, max_col);
  if (!rect) return {};
  return get_range(sheet, *rect);
}

std::vector<std::vector<Value>> Vm::iter_cols(std::string_view sheet, std::uint32_t min_row,
                                              std::optional<std::uint32_t> max_row,
                                              std::uint32_t min_col,
                                              std::optional<std::uint32_t> max_col) const {
  const auto rect = iter_cols_rect(sheet, min_row, max_row, min_col, max_col);
  if (!rect) return {};
  const Sheet* cells = sheet_by_name(sheet);
  std::vector<std::vector<Value>> out(std::uint64_t{rect->c2} - rect->c1 + 1);
  std::uint64_t c = rect->c1;
  for (auto& column : out) {
    column.reserve(std::uint64_t{rect->r2} - rect->r1 + 1);
    for (std::uint64_t r = rect->r1; r <= rect->r2; ++r)
      column.push_back(cells ? cells->value_at(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
                             : Value());
    ++c;
  }
  return out;
}

std::optional<std::string> Vm::get_cell_number_format(std::uint32_t row, std::uint32_t col) const {
  const SheetEntry& e = active_entry();
  const std::optional<std::uint32_t> id = e.number_formats.get(pack_cell_key(row, col));
  if (!id) return std::nullopt;
  return std::string(number_format_codes.view(*id));
}

void Vm::set_number_format(std::string_view sheet_key, const CellRange& range, std::string_view code) {
  SheetEntry* e = entry(sheet_key);
  if (!e || range.r2 < range.r1 || range.c2 < range.c1) return;
  // Everything that allocates first (a code left in the table by a later
  // failure is harmless); then the ids are written, which cannot fail.
  const std::uint32_t id = number_format_codes.intern(code);
  CellIds::Fill formats = e->number_formats.stage_fill(range);
  CellIds::Fill overrides = e->number_format_overrides.stage_fill(range);
  e->number_formats.commit_fill(formats, id);
  e->number_format_overrides.commit_fill(overrides, id);
}

}  // namespace quarvid
