#include "vm/structure/range_sort.h"

#include <memory>
#include <optional>

#include "formula/shared_formula.h"
#include "vm/structure/cell_relocation.h"
#include "vm/structure/formula_text_edit.h"
#include "vm/structure/grid_range.h"
#include "vm/structure/sort_order.h"
#include "vm/structure/table_headers.h"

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

  // One pass over the rows takes each row's key and finds the formulas
  // that may move; nothing is looked up again per comparison. The keys are
  // gone before the moves are staged, so that staging reuses their memory.
  const Sheet& cells = entry->cells;
  std::vector<std::pair<CellPos, const Cell*>> formulas;
  std::optional<Sheet::RowRun> run;
  // new_row[old row - first]: where each row goes.
  std::vector<std::uint32_t> new_row(n);
  bool moves = false;
  {
    // A column mixing numbers and texts is keyed again from its cells.
    SortKeys keys(n, [&](std::uint32_t i) -> const Value* {
      const Cell* c = run->find(first + i, column);
      return c ? &c->value : nullptr;
    });
    // A sheet that never held a formula needs only each row's key cell.
    const bool no_formulas = !cells.may_hold_formulas();
    const auto take = [&](std::uint32_t row, const Sheet::RowCells& in) {
      if (no_formulas) {
        if (const Cell* c = in.find(column)) keys.set(row - first, c->value);
        return;
      }
      for (const StoredCell c : in) {
        if (c.col == column) keys.set(row - first, c.cell.value);
        if (c.cell.has_formula()) formulas.emplace_back(CellPos{c.row, c.col}, &c.cell);
      }
    };
    // A text key lies behind its cell: loaded while earlier rows are read.
    const auto ahead = [&](std::uint32_t, const Sheet::RowCells& in) {
      if (const Cell* c = in.find(column); c && c->value.is_str())
        __builtin_prefetch(c->value.as_shared_str().identity());
    };
    run.emplace(cells.read_rows(first, range.r2, range.c1, range.c2, take, ahead));
    const std::vector<std::uint32_t> order = keys.order(descending);
    for (std::size_t i = 0; i < n; ++i) {
      new_row[order[i]] = static_cast<std::uint32_t>(first + i);
      moves = moves || order[i] != i;
    }
  }
  if (!moves) return {};
  // An array formula over several cells would be cut apart by the rows
  // moving (applications refuse the sort); one of a single cell moves with
  // its row.
  const ArrayFormula* spread = nullptr;
  entry->array_formulas.for_each_meeting(block, [&](const ArrayFormula& a) {
    if (spread == nullptr && !a.ref.is_single_cell()) spread = &a;
  });
  if (spread != nullptr)
    return fail("cannot sort " + a1_range_text(range) + ": it would change " + part_of_array_text(*spread));
  // A table's header row never moves with a sort in applications: its
  // cells name the columns.
  if (const Table* table = meets_table_header(*entry, std::span(&block, 1)))
    return fail("cannot sort " + a1_range_text(range) + ": it would move the header row of table '" +
                table->display_name + "'");

  // Every moved formula first, so that a refusal changes nothing.
  Sheet::StagedFormulas texts;  // by new position
  std::optional<CellPos> off_sheet;
  FormulaTextEdit unreadable(vm, "cannot sort " + a1_range_text(range));
  for (const auto& [at, cell] : formulas) {
    const std::uint32_t to = new_row[at.row - first];
    if (to == at.row) continue;
    const std::string_view text = cell->formula();
    auto prepared = SharedFormula::read(text);
    if (!prepared) {
      unreadable.stored(key, FormulaSite::cell(at.row, at.col), text, fail(prepared.error().message));
      break;
    }
    auto moved = prepared->moved(std::int64_t{to} - at.row, 0);
    if (!moved) {
      off_sheet = at;
      break;
    }
    texts.emplace_back(pack_cell_key(to, at.col), cell->rewritten_formula(*moved));
  }
  QV_TRY(unreadable.status());
  if (off_sheet)
    return fail("cannot sort " + a1_range_text(range) + ": the formula in " +
                a1_cell_text(off_sheet->row, off_sheet->col) +
                " would refer outside the sheet in its new row");

  // Every change is staged (all the allocating) before the first is made,
  // so an allocation failure changes nothing; only the sorted rows' cells
  // and records in the range's columns are touched.
  auto where = [&](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
    if (!block.contains(row, col)) return CellPos{row, col};
    return CellPos{new_row[row - first], col};
  };
  auto cell_moves = entry->cells.stage_row_moves(std::move(*run), new_row);
  CellIds style_ids = relocated_cell_map(entry->cell_style_ids, where);
  CellIds formats = relocated_cell_map(entry->number_formats, where);
  CellIds format_overrides = relocated_cell_map(entry->number_format_overrides, where);
  CellMap<StylePatch> style_overrides = relocated_cell_map(entry->cell_style_overrides, where);
  CellMap<CellPos> style_copies = relocated_style_copies(entry->style_copies, where);
  // A loaded sheet's sort is recorded for the save, whose notes and
  // hyperlinks (source text) go with their rows; the order itself moves
  // into the record once nothing can fail, so a sort copies nothing more.
  // Sorts of one block one after another (by one key, then another) make
  // one record of where each row ended, so that repeating them does not
  // keep an order per sort.
  std::optional<SourceSheetShift> source_edit;
  std::shared_ptr<std::vector<std::uint32_t>> recorded_order;
  SourceSort* previous = nullptr;
  if (std::optional<SourceSheetShift> base = source_shift_of(vm.changes, *entry)) {
    std::vector<SourceSheetShift>& shifts = vm.changes.source_sheet_shifts;
    // Not across a copy made since the last record: the copy holds the
    // order as it was then.
    const std::vector<SourceSheetCopy>& copies = vm.changes.copied_sheets;
    const bool copied_since = !copies.empty() && copies.back().shifts_at == shifts.size();
    if (!shifts.empty() && !copied_since && shifts.back().sort && shifts.back().sort->block == block &&
        shifts.back().part_path == base->part_path && shifts.back().copy == base->copy) {
      previous = &*shifts.back().sort;
      const std::vector<std::uint32_t>& before = *previous->to_row;
      recorded_order = std::make_shared<std::vector<std::uint32_t>>(n);
      for (std::size_t i = 0; i < n; ++i) (*recorded_order)[i] = new_row[before[i] - first];
    } else {
      recorded_order = std::make_shared<std::vector<std::uint32_t>>();
      source_edit = std::move(base);
      source_edit->shift = RefShift{false, 1, 0};
      source_edit->sort = SourceSort{block, recorded_order};
      shifts.reserve(shifts.size() + 1);
    }
  }
  std::optional<ArrayFormulas> arrays;
  if (!entry->array_formulas.empty()) {
    std::vector<ArrayFormula> moved = entry->array_formulas.items();
    for (ArrayFormula& a : moved) {
      if (!block.contains(a.ref.r1, a.ref.c1)) continue;
      const std::uint32_t to = new_row[a.ref.r1 - first];  // a single cell: the refusal above
      a.ref.r1 = a.ref.r2 = to;
    }
    arrays.emplace().assign(std::move(moved));
  }

  entry->cells.commit_row_moves(cell_moves);
  entry->cells.commit_formulas(texts);
  entry->cell_style_ids = std::move(style_ids);
  entry->number_formats = std::move(formats);
  entry->number_format_overrides = std::move(format_overrides);
  entry->cell_style_overrides = std::move(style_overrides);
  entry->style_copies = std::move(style_copies);
  if (previous) {
    previous->to_row = std::move(recorded_order);
  } else if (source_edit) {
    *recorded_order = std::move(new_row);
    vm.changes.source_sheet_shifts.push_back(std::move(*source_edit));
  }
  if (arrays) entry->array_formulas = std::move(*arrays);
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
