/*
 * Reads an argument as a reference and records its rows and columns before flattening it into a
 * list of values.
 */
#include "formula/functions/shaped_values.h"

#include <utility>

#include "formula/functions/arg_reading.h"

namespace quarvid {

Result<ShapedValues> shaped_values(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  spread_array_cell(ref, ctx);
  ShapedValues out;
  if (ref.rect) {
    const NodeRect t = node_rect(*ref.rect);
    out.shaped = true;
    out.rows = t.rows();
    out.columns = t.columns();
  } else if (!ref.value.is_array()) {
    out.shaped = true;
    out.rows = out.columns = 1;
  }
  // Last, because it moves from ref; an array arrives here with shaped false and both dimensions
  // 0.
  QV_ASSIGN_OR_RETURN(out.values, reference_list(std::move(ref), ctx));
  return out;
}

}  // namespace quarvid
