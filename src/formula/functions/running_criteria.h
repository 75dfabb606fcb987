// Criteria over windows of lines read from a fixed first place, answered
// by the running windows of the recalculation's cache
// (formula/range_index/running_windows.h): a running total by category, the
// other categories' sum or smallest, a balance by two criteria, whatever
// row the windows start at and whether the lines were computed in the same
// recalculation; and the extremes below or above each row's own number.
#pragma once

#include <optional>
#include <span>

#include "formula/eval.h"
#include "formula/functions/indexed_selection.h"
#include "formula/functions/list_view.h"
#include "formula/range_index/running_windows.h"

namespace quarvid {

// What every pair selects together, and what `values` (null for a count)
// holds there, when the pairs' ranges and the values are windows of one
// length from a fixed first place of columns (or of rows), at least one
// criterion is an equality ("x" or "<>x") and the others are shared by the
// formulas that ask (">=3", a pattern), or, for extremes where none is an
// equality, the first ordering on a number ("<"&B9) may change from
// formula to formula and the others are shared; nothing otherwise, and at
// a question's first ask (the caller reads the ranges its own way).
std::optional<RunningWindows::Answer> running_answer(std::span<const CriteriaPair> pairs, const ListView* values,
                                                     RunningWindows::Kept kept, const EvalContext& ctx);

}  // namespace quarvid
