#include "vm/structure/range_sort.h"

#include <numeric>

#include "formula/shared_formula.h"
#include "types/conversions.h"
#include "types/merge_sort.h"
#include "vm/structure/cell_relocation.h"
#include "vm/structure/formula_text_edit.h"
#include "vm/structure/grid_range.h"

namespace quarvid {

Status sort_range(Vm& vm, std::string_view key, const CellRange& range, std::uint32_t key_col, bool descending,
                  bool header) {
  SheetEntry* entry = vm.entry(key);
  if (!entry) return {};
  const std::uint32_t first = header ? range.r1 + 1 : range.r1;
  // A key column right of the range gives every row the key Empty: the
  // stable order is the order there is.
  if (first == 0 || first > range.r2 || key_col > range.c2) return {};
  const std::uint32_t column = std::max(key_col, range.c1);
  const CellRange block{first, range.c1, range.r2, range.c2};
  const std::size_t n = std::size_t{range.r2} - first + 1;

  const Sheet& cells = entry->cells;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), first);
  merge_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const auto cmp = value_ordering(cells.value_ref(a, column), cells.value_ref(b, column));
    return descending ? cmp > 0 : cmp < 0;
  });
  // new_row[old row - first]: where each row goes.
  std::vector<std::uint32_t> new_row(n);
  bool moves = false;
  for (std::size_t i = 0; i < n; ++i) {
    new_row[order[i] - first] = static_cast<std::uint32_t>(first + i);
    moves = moves || order[i] != first + i;
  }
  if (!moves) return {};
  auto where = [&](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
    if (!block.contains(row, col)) return CellPos{row, col};
    return CellPos{new_row[row - first], col};
  };

  // Every moved formula first, so that a refusal changes nothing.
  CellMap<std::string> texts;
  std::optional<CellPos> off_sheet;
  FormulaTextEdit unreadable(vm, "cannot sort " + a1_range_text(range));
  cells.for_each_in(block, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    const std::int64_t offset = std::int64_t{new_row[row - first]} - row;
    if (!cell.has_formula() || offset == 0) return true;
    auto prepared = SharedFormula::read(cell.formula());
    if (!prepared) {
      unreadable.stored(key, FormulaSite::cell(row, col), cell.formula(), fail(prepared.error().message));
      return false;
    }
    auto moved = prepared->moved(offset, 0);
    if (!moved) {
      off_sheet = CellPos{row, col};
      return false;
    }
    texts.emplace(pack_cell_key(row, col), std::move(*moved));
    return true;
  });
  QV_TRY(unreadable.status());
  if (off_sheet)
    return fail("cannot sort " + a1_range_text(range) + ": the formula in " +
                a1_cell_text(off_sheet->row, off_sheet->col) +
                " would refer outside the sheet in its new row");

  // The sorted sheet is built aside and swapped in: an allocation failure
  // changes nothing.
  SheetEntry sorted = *entry;
  relocate_cell_records(sorted, where);
  sorted.cells.remap_cells([&](std::uint32_t row, std::uint32_t col, Cell& cell) {
    if (const auto it = texts.find(pack_cell_key(row, col)); it != texts.end()) cell.set_formula(std::move(it->second));
    return where(row, col);
  });
  std::swap(*entry, sorted);
  vm.mark_cells_changed();
  return {};
}

Status sort_range_checked(Vm& vm, std::string_view addr, std::uint32_t key_col, bool descending, bool header,
                          const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const CellRange range, checked_grid_range(addr));
  if (key_col < range.c1 || key_col > range.c2)
    return fail("key_col " + std::to_string(key_col) + " is outside the range's column span " +
                std::to_string(range.c1) + "..=" + std::to_string(range.c2));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  return sort_range(vm, key, range, key_col, descending, header);
}

}  // namespace quarvid
