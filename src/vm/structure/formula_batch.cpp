#include "vm/structure/formula_batch.h"

#include <utility>
#include <vector>

#include "formula/parser.h"
#include "formula/range_cache.h"
#include "formula/recalc.h"
#include "formula/unsupported_syntax.h"
#include "vm/cell_undo.h"
#include "vm/structure/table_headers.h"

namespace quarvid {

Status set_cell_formula_batch(Vm& vm, const FunctionTable& functions, std::span<const FormulaAt> entries,
                              std::size_t* failed) {
  const auto refuse = [&](std::size_t i, Failure why) -> Status {
    if (failed != nullptr) *failed = i;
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
  try {
    // Many formulas reading the same ranges share their indexes.
    RangeCache ranges(sheet.cells);
    vm.mark_cells_changed();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FormulaAt& e = entries[i];
      Result<Cell> cell = formula_cell(vm, functions, e.row, e.col, trees[i], e.text, &ranges);
      if (!cell) {
        undo.undo();
        return refuse(i, std::move(cell.error()));
      }
      // An array formula of this one cell becomes a plain formula.
      if (Status released = undo.release_array_formulas(sheet.array_formulas, CellRange{e.row, e.col, e.row, e.col});
          !released) {
        undo.undo();
        return refuse(i, std::move(released.error()));
      }
      undo.keep(e.row, e.col);
      sheet.cells.put(e.row, e.col, std::move(*cell));
      ranges.cell_changed(e.row, e.col);
    }
    // The header cells name their columns once all are written.
    if (Status renamed = follow_written_headers(vm, key, headers, undo); !renamed)
      return refuse(first_header, std::move(renamed.error()));
  } catch (...) {
    undo.undo();
    throw;
  }
  return {};
}

}  // namespace quarvid
