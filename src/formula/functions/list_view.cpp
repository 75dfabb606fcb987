#include "formula/functions/list_view.h"

#include <algorithm>

#include "formula/functions/arg_reading.h"
#include "types/result.h"

namespace quarvid {

Result<ListView> ListView::of(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  return of(std::move(ref), ctx);
}

Result<ListView> ListView::of_range(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  return of_range(std::move(ref), ctx);
}

Result<ListView> ListView::of_range(ArgReference ref, const EvalContext& ctx) {
  if (!ref.rect && ref.value.is_error()) return fail_with_error(ref.value);
  return of(std::move(ref), ctx);
}

Result<ListView> ListView::of(ArgReference ref, const EvalContext& ctx) {
  ListView view;
  spread_array_cell(ref, ctx);
  if (!ref.rect) {
    QV_ASSIGN_OR_RETURN(view.held_, reference_list(std::move(ref), ctx));
    view.size_ = view.held_.size();
    return view;
  }
  const CellRange& r = *ref.rect;
  QV_TRY(check_range_cells(node_rect(r)));
  view.sheet_ = &ctx.sheet;
  view.rect_ = r;
  view.columns_ = static_cast<std::size_t>(std::uint64_t{r.c2} - r.c1 + 1);
  view.size_ = static_cast<std::size_t>(r.cell_count());
  return view;
}

ListView ListView::stretch(std::uint64_t first, std::uint64_t count) const {
  if (sheet_ == nullptr || (first == 0 && count == size_)) return *this;
  ListView view;
  view.sheet_ = sheet_;
  view.rect_ = rect_;
  const auto from = static_cast<std::uint32_t>(first), last = static_cast<std::uint32_t>(first + count - 1);
  if (rect_.c1 == rect_.c2) {
    view.rect_.r1 = rect_.r1 + from;
    view.rect_.r2 = rect_.r1 + last;
  } else {
    view.rect_.c1 = rect_.c1 + from;
    view.rect_.c2 = rect_.c1 + last;
  }
  view.columns_ = static_cast<std::size_t>(std::uint64_t{view.rect_.c2} - view.rect_.c1 + 1);
  view.size_ = static_cast<std::size_t>(count);
  return view;
}

ListView ListView::line(bool column, std::uint32_t offset) const {
  ListView view = *this;
  if (column) {
    view.rect_.c1 = view.rect_.c2 = rect_.c1 + offset;
    view.columns_ = 1;
    view.size_ = static_cast<std::size_t>(std::uint64_t{rect_.r2} - rect_.r1 + 1);
  } else {
    view.rect_.r1 = view.rect_.r2 = rect_.r1 + offset;
    view.size_ = columns_;
  }
  return view;
}

std::optional<std::span<const std::uint32_t>> ListView::sparse_filled_rows() const {
  // A short rectangle is walked row by row, whatever the sheet holds; a
  // column whose cells are filled in a quarter of the stored rows or more
  // is walked as cheaply as its filled rows are looked up.
  constexpr std::uint32_t kLongColumn = 1024;
  constexpr std::size_t kSparse = 4;
  if (rect_.c1 != rect_.c2 || rect_.r2 - rect_.r1 < kLongColumn) return std::nullopt;
  const std::span<const std::uint32_t> filled = sheet_->filled_in_column(rect_.c1);
  if (filled.size() * kSparse > sheet_->row_count()) return std::nullopt;
  const auto from = std::lower_bound(filled.begin(), filled.end(), rect_.r1);
  const auto to = std::upper_bound(from, filled.end(), rect_.r2);
  return std::span<const std::uint32_t>(from, to);
}

const Value& ListView::filled_key(std::uint32_t row) const {
  const Cell* cell = sheet_->find(row, rect_.c1);
  const Value* key = cell != nullptr ? lookup_key(*cell) : nullptr;
  if (key == nullptr) throw InternalError("a column's filled rows name a blank cell");
  return *key;
}

}  // namespace quarvid
