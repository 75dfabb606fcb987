#include "vm/structure/formula_batch.h"

#include <utility>
#include <vector>

#include "formula/parser.h"
#include "formula/range_index/range_cache.h"
#include "formula/recalc.h"
#include "formula/recalc_cache.h"
#include "formula/unsupported_syntax.h"
#include "types/interrupt_watch.h"
#include "vm/cell_undo.h"
#include "vm/structure/table_headers.h"

namespace quarvid {

Status set_cell_formula_batch(Vm& vm, const FunctionTable& functions, std::span<const FormulaAt> entries,
                              std::size_t* failed) {
  const auto refuse = [&](std::size_t i, Failure why) -> Status {
    // A stop the host asked for refuses no entry.
    if (failed != nullptr && why.code != ErrorCode::Interrupted) *failed = i;
    return std::unexpected(std::move(why));
  };
  SheetEntry& sheet = vm.active_entry();
  const std::string key = vm.active_sheet_key();

  // Every text parsed and checked before the first is stored.
  std::vector<FormulaExpr> trees;
  trees.reserve(entries.size());
  std::vector<CellRange> headers;  // the entries' cells in a table's header row
  std::size_t first_header = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (Status go_on = interrupt_every(i); !go_on) return go_on;
    const FormulaAt& e = entries[i];
    auto tree = parse_entered_formula(e.text);
    if (!tree) return refuse(i, std::move(tree.error()));
    const CellRange here{e.row, e.col, e.row, e.col};
    if (Status ok = check_array_overwrite(sheet.array_formulas, here, ""); !ok) return refuse(i, std::move(ok.error()));
    trees.push_back(std::move(*tree));
    if (!sheet.tables.empty() && meets_table_header(sheet, std::span(&here, 1))) {
      if (headers.empty()) first_header = i;
      headers.push_back(here);
    }
  }

  CellUndo undo(sheet.cells);
  const bool occupancy_was_dirty = vm.vba.occupancy_dirty;
  const FormulaStamp stamp_before = sheet.cells.formula_stamp();
  // The workbook as it was: the cells (with the array formulas they
  // covered), the mark that cells changed, and the formulas recalculation
  // keeps, which hold again for the formulas put back.
  const auto put_back = [&] {
    undo.undo();
    vm.vba.occupancy_dirty = occupancy_was_dirty;
    if (auto* kept = vm.recalc_cache.get<SheetFormulas>()) kept->follow_undone_edit(stamp_before, sheet.cells);
  };
  try {
    // Many formulas reading the same ranges share their indexes.
    RangeCache ranges(sheet.cells);
    vm.mark_cells_changed();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (Status go_on = interrupt_at_formula(i); !go_on) {
        put_back();
        return go_on;
      }
      const FormulaAt& e = entries[i];
      Result<Cell> cell = formula_cell(vm, functions, e.row, e.col, trees[i], e.text, &ranges);
      if (!cell) {
        put_back();
        return refuse(i, std::move(cell.error()));
      }
      // An array formula of this one cell becomes a plain formula.
      if (Status released = undo.release_array_formulas(sheet.array_formulas, CellRange{e.row, e.col, e.row, e.col});
          !released) {
        put_back();
        return refuse(i, std::move(released.error()));
      }
      undo.keep(e.row, e.col);
      sheet.cells.put(e.row, e.col, std::move(*cell));
      ranges.cell_changed(e.row, e.col);
    }
    // The header cells name their columns once all are written (a refusal
    // puts the cells back itself).
    if (Status renamed = follow_written_headers(vm, key, headers, undo); !renamed) {
      put_back();
      return refuse(first_header, std::move(renamed.error()));
    }
  } catch (...) {
    put_back();
    throw;
  }
  return {};
}

}  // namespace quarvid
