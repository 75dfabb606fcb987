#include "formula/functions/list_view.h"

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

const FilledLine* ListView::sparse_filled_line() const {
  // A short rectangle is walked row by row, whatever the sheet holds; a
  // column whose cells are filled in a quarter of the stored rows or more
  // is walked as cheaply as its filled rows are looked up. Where its rows
  // are not kept, a few rows of the rectangle tell whether to gather them
  // (sparse: one pass, kept for every scan after it) or to walk.
  constexpr std::uint32_t kLongColumn = 1024;
  constexpr std::size_t kSparse = 4;
  constexpr std::uint32_t kSamples = 32;
  if (rect_.c1 != rect_.c2 || rect_.r2 - rect_.r1 < kLongColumn) return nullptr;
  const FilledLine* line = sheet_->kept_filled_in_column(rect_.c1);
  if (line == nullptr) {
    const Sheet::ColumnSample seen = sheet_->sample_column(rect_.c1, rect_.r1, rect_.r2, kSamples);
    if (seen.stored < kSamples / 8 || seen.filled * kSparse > seen.stored) return nullptr;
    line = sheet_->filled_in_column(rect_.c1);
  }
  if (line == nullptr || line->count() * kSparse > sheet_->row_count()) return nullptr;
  return line;
}

const Value& ListView::filled_key(std::uint32_t row) const {
  const Cell* cell = sheet_->find(row, rect_.c1);
  const Value* key = cell != nullptr ? lookup_key(*cell) : nullptr;
  if (key == nullptr) throw InternalError("a column's filled rows name a blank cell");
  return *key;
}

}  // namespace quarvid
