// Storing many formulas on the active sheet in one edit, all or nothing.
//
//   set_cell_formula_batch(vm, functions, entries, failed)
//     Stores each entry's formula as set_cell_formula_following_headers
//     (vm/structure/table_headers.h) does, in the entries' order, so that a
//     formula reads the ones stored before it. Every text is parsed and
//     checked first (it names no sheet; its cell is no part of an array
//     formula or data table over several cells), so that most refusals are
//     met before anything changes. A refusal that only evaluation meets (a
//     function called with a wrong number of arguments, a result too large),
//     or a header rename that cannot be made, puts back every cell stored
//     before it. When the edit fails, `*failed` (if given) is the index of
//     the entry refused, and the workbook is as it was, also when memory runs
//     out: its cells, the mark that cells changed (Vm::mark_cells_changed)
//     and whether the formulas recalculation keeps still hold. The renames
//     of the table columns whose header cells the batch writes are made
//     once, after the last formula.
//     The host may stop it (types/interrupt_watch.h): it checks while it
//     parses and between formulas as a recalculation does, and each formula
//     stops inside as there. A stopped batch fails Interrupted, refusing no
//     entry (`*failed` is left alone), and leaves the workbook as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "formula/function_table.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

struct FormulaAt {
  std::uint32_t row, col;
  std::string text;
};

Status set_cell_formula_batch(Vm& vm, const FunctionTable& functions, std::span<const FormulaAt> entries,
                              std::size_t* failed = nullptr);

}  // namespace quarvid
