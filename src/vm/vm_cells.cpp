// Cell and range access on the workbook: single values, value blocks in and
// out, the append row, and number-format codes.
#include <string>

#include "vm/vm.h"

namespace quarvid {

namespace {

// Fails when `count` positions from `first` would go past `last`, the
// sheet's last row or column.
Status check_span(std::uint64_t first, std::uint64_t count, std::uint64_t last, const char* what) {
  // A count of 0 passes whatever `first` is, so an empty block is never refused for its position.
  // With `last` 10, 2 positions from 9 end at 10 and pass, while 3 end at 11 and fail.
  if (count == 0 || (first >= 1 && first + count - 1 <= last)) return {};
  return fail("cannot write " + std::to_string(count) + " " + what + "(s) from " + what + " " +
              std::to_string(first) + ": the sheet's " + what + "s are 1 to " + std::to_string(last));
}

}  // namespace

std::uint64_t materialised_cells(const CellRange& range) {
  // Reversed rows give 0 whatever the columns are, as `get_range` then returns no lists at all.
  // B2:D5 counts 4 x 3 = 12; the same four rows with reversed columns count 4, one for each empty
  // list.
  if (range.r2 < range.r1) return 0;
  // Widened before the subtraction, so that the + 1 cannot wrap in 32 bits.
  const std::uint64_t rows = std::uint64_t{range.r2} - range.r1 + 1;
  const std::uint64_t columns = range.c2 < range.c1 ? 0 : std::uint64_t{range.c2} - range.c1 + 1;
  return rows * std::max<std::uint64_t>(columns, 1);  // at most 2^64 - 2^33 + 1: no wrap
}

Value Vm::written_value(Value v) const {
  // The type test has to come before `as_shared_str`. `rich_texts` keeps its allocations alive, so
  // an identity found here cannot be a freed address reused by some other text.
  if (rich_texts.empty() || !v.is_str() || !rich_texts.contains(v.as_shared_str().identity())) return v;
  // Going through a new `std::string` copies the characters, which is what gives the value an
  // identity of its own; passing the shared text on would keep the runs.
  return Value::str(std::string(v.as_str()));
}

Value Vm::active_cell_value(std::uint32_t row, std::uint32_t col) const {
  return active_sheet().value_at(row, col);
}

// Checks that a block of `rows` rows at most `widest` wide (row i being
// width(i) cells) lies inside the sheet and covers no array formula in part,
// then puts it there with put(sheet's cells); the arrays it covers whole go.
template <typename Width, typename Put>
Status Vm::write_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col, std::size_t rows,
                       std::size_t widest, Width width, Put put) {
  // Set before any check, so a refused block or an unknown sheet also leaves the occupancy index
  // marked out of date; that costs a rebuild, never a stale read.
  mark_cells_changed();
  // Both spans are checked before the sheet is looked up, so a block outside the grid fails even
  // for an unknown sheet. The narrowing casts below rely on these checks.
  if (auto ok = check_span(top_row, rows, kMaxSheetRows, "row"); !ok) return ok;
  if (auto ok = check_span(left_col, widest, kMaxSheetColumns, "column"); !ok) return ok;
  SheetEntry* e = entry(sheet_key(sheet));
  if (!e) return {};
  std::vector<CellRange> overwritten;
  // The tests for zero also keep `rows - 1` and `widest - 1` below from wrapping.
  if (!e->array_formulas.empty() && rows > 0 && widest > 0) {
    const std::uint32_t bottom = static_cast<std::uint32_t>(top_row + rows - 1);
    const CellRange bounds{top_row, left_col, bottom, static_cast<std::uint32_t>(left_col + widest - 1)};
    std::optional<ArrayFormula> cut;
    // `bounds` is as wide as the widest row, so an array may meet it and still be missed by
    // shorter rows. The cells really written are therefore counted row by row. For an array in
    // E2:E4 and a block from D2 with rows of 2, 1 and 2 cells, row 3 stops at D, `covered` is 2 of
    // 3, and the write is refused.
    e->array_formulas.for_each_meeting(bounds, [&](const ArrayFormula& a) {
      std::uint64_t covered = 0;
      for (std::uint32_t r = std::max(a.ref.r1, top_row); r <= std::min(a.ref.r2, bottom); ++r) {
        const std::uint64_t last = std::uint64_t{left_col} + width(r - top_row);  // one past the row's end
        // Both ends are exclusive here and held in 64 bits; a row that ends left of the array
        // gives `to <= from` and adds nothing.
        const std::uint64_t from = std::max(a.ref.c1, left_col), to = std::min<std::uint64_t>(a.ref.c2 + 1ull, last);
        if (to > from) covered += to - from;
      }
      // An array with `covered` 0 falls through both branches: it is neither erased nor a reason
      // to refuse. Only the first array cut is kept, for the message.
      if (covered == a.ref.cell_count()) overwritten.push_back(a.ref);
      else if (covered != 0 && !cut) cut = a;
    });
    if (cut) return fail("cannot change " + part_of_array_text(*cut));
  }
  // The write happens whole or, when memory runs out, not at all.
  put(e->cells);
  // Erased only after the put, so a put that throws leaves the array records matching the old
  // cells.
  for (const CellRange& ref : overwritten) e->array_formulas.erase_within(ref);
  return {};
}

Status Vm::write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                             const std::vector<std::vector<Value>>& rows) {
  // Rows may differ in length; `widest` serves the bounds check, and each row's own size the array
  // count.
  std::size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.size());
  return write_block(
      sheet, top_row, left_col, rows.size(), widest, [&](std::size_t i) { return rows[i].size(); },
      [&](Sheet& cells) { cells.put_block(top_row, left_col, rows); });
}

Status Vm::write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                             std::span<const Value> values, std::size_t width) {
  // A width of 0 becomes a block of no rows instead of a division by zero; 12 values at width 4
  // make 3 rows.
  return write_block(
      sheet, top_row, left_col, width == 0 ? 0 : values.size() / width, width, [&](std::size_t) { return width; },
      [&](Sheet& cells) { cells.put_block(top_row, left_col, values, width); });
}

// The key is looked up as given, not lower-cased as `write_block` does with its sheet name.
Status Vm::put_cell(std::string_view key, std::uint32_t row, std::uint32_t col, Cell cell) {
  SheetEntry* e = entry(key);
  if (!e) return {};
  const CellRange here{row, col, row, col};
  // Runs before anything is touched, so a refusal leaves both the cell and the occupancy mark as
  // they were.
  QV_TRY(check_array_overwrite(e->array_formulas, here, ""));
  mark_cells_changed();
  e->cells.put(row, col, std::move(cell));
  // After the check above, only an array of this one cell can be here; its record must go with the
  // formula just replaced.
  e->array_formulas.erase_within(here);
  return {};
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
  // Reversed columns still give one empty list per row. An unknown sheet gives the full rectangle
  // of empty values.
  const std::uint64_t columns = range.c2 < range.c1 ? 0 : std::uint64_t{range.c2} - range.c1 + 1;
  out.resize(std::uint64_t{range.r2} - range.r1 + 1);
  // 64-bit counters, so a range ending at the largest 32-bit index still ends the loop.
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
  // On an unused sheet only an explicit `max_row` gives a result. With `min_row` 1, `max_row` 3
  // and `min_col` 2, the columns fall back to `min_col` and the rectangle is B1:B3.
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
  // The mirror of `iter_rows_rect`: here `max_col` is what an unused sheet needs, and `max_row`
  // alone gives nothing.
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
  // The rectangle is never reversed, so there is at least one column and each has at least one
  // row.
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
  std::uint64_t key = pack_cell_key(row, col);
  // The key is redirected before both lookups below, so a copy's target ignores its own named
  // style and its own code.
  if (const auto copy = e.style_copies.find(key); copy != e.style_copies.end())
    key = pack_cell_key(copy->second.row, copy->second.col);
  if (const auto patch = e.cell_style_overrides.find(key);
      patch != e.cell_style_overrides.end() && patch->second.named_style) {
    const auto code = cell_style_number_formats.find(*patch->second.named_style);
    // A named style without a code ends the search: the cell's own code must not show through,
    // since the style replaces it.
    if (code == cell_style_number_formats.end()) return std::nullopt;
    return code->second;
  }
  const std::optional<std::uint32_t> id = e.number_formats.get(key);
  if (!id) return std::nullopt;
  return std::string(number_format_codes.view(*id));
}

void Vm::set_number_format(std::string_view sheet_key, const CellRange& range, std::string_view code) {
  SheetEntry* e = entry(sheet_key);
  if (!e || range.r2 < range.r1 || range.c2 < range.c1) return;
  // Everything that allocates first (a code left in the table by a later
  // failure is harmless); then the ids are written, which cannot fail.
  const std::uint32_t id = number_format_codes.intern(code);
  // Both fills are staged before either is committed; were the second to run out of memory after
  // the first commit, the two maps would disagree.
  CellIds::Fill formats = e->number_formats.stage_fill(range);
  CellIds::Fill overrides = e->number_format_overrides.stage_fill(range);
  // `get_cell_number_format` reads this map, so the new code is seen at once; the overrides get
  // the same id.
  e->number_formats.commit_fill(formats, id);
  e->number_format_overrides.commit_fill(overrides, id);
}

}  // namespace quarvid
