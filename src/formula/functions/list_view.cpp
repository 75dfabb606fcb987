#include "formula/functions/list_view.h"

#include <algorithm>

#include "formula/functions/arg_reading.h"

namespace quarvid {

Result<ListView> ListView::of(const FormulaExpr& node, const EvalContext& ctx) {
  ListView view;
  if (node.kind != FormulaExpr::Kind::RangeRef) {
    QV_ASSIGN_OR_RETURN(view.held_, eval_arg_values(node, ctx));
    view.size_ = view.held_.size();
    return view;
  }
  const NodeRect r = node_rect(node);
  QV_TRY(check_range_cells(r));
  view.sheet_ = &ctx.sheet;
  view.rect_ = CellRange{r.r1, r.c1, r.r2, r.c2};
  view.columns_ = static_cast<std::size_t>(r.columns());
  view.size_ = static_cast<std::size_t>(r.rows() * r.columns());
  return view;
}

}  // namespace quarvid
