// Storing one formula, and recalculating the active sheet in dependency order.
// Both evaluate with the worksheet functions of the table they are given.
#pragma once

#include <cstdint>
#include <string>

#include "formula/function_table.h"
#include "formula/range_cache.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

// Parses `text`, evaluates it once against the active sheet and stores it,
// exactly as written, with its value at (row, col). Cells that depend on it
// are not re-evaluated. A text that does not parse or evaluate stores
// nothing and fails with the parser's or evaluator's message. A caller that
// stores many formulas on the active sheet may pass one RangeCache over it
// for all of them (formula/range_cache.h): ranges they read again and again
// get an index, and each stored cell drops the indexes that read it.
Status set_cell_formula(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                        const std::string& text, RangeCache* ranges = nullptr);

// Re-parses every formula of the active sheet, orders the formula cells by
// their dependencies and stores each result at once. Formulas that do not
// parse or name another sheet keep their values; the first failing
// evaluation stops it, the results stored before it staying.
Status recalculate(Vm& vm, const FunctionTable& functions);

}  // namespace quarvid
