// The order in which a recalculation evaluates the formula cells of a sheet:
// every formula after the formula cells it names (formula/written_references.h),
// those on or behind a loop of two cells or more last. A formula whose text
// reads its own cell lies on a circular reference as well, but keeps its
// place: it reads its own previous value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "formula/formula_expr.h"
#include "formula/formula_positions.h"
#include "types/cell_range.h"
#include "types/result.h"

namespace quarvid {

struct EvaluationOrder {
  std::vector<std::uint32_t> order;  // formula indexes, each once
  // Per formula, 1 on a circular reference (its own cell read included);
  // empty when none is.
  std::vector<std::uint8_t> on_cycle;
  // Some formula builds a reference at run time (INDIRECT, an OFFSET of
  // computed size), reaching cells the order does not know of.
  bool builds_references = false;
};

// `cells[i]` is the position of formula i, the cells in (row, column) order,
// and `positions` is made of them; tree(i) the parsed tree of formula i,
// which is read before the next call of tree. The formulas that depend on
// nothing unsettled come first, in Kahn's order from index order; the
// formulas on or behind a cycle follow in index order. Fails Interrupted
// when the host stops it (types/interrupt_watch.h).
Result<EvaluationOrder> evaluation_order(std::span<const CellPos> cells, const FormulaPositions& positions,
                                         absl::FunctionRef<const FormulaExpr&(std::uint32_t)> tree);

}  // namespace quarvid
