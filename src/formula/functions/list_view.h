// An argument read as a list without copying it out of the sheet.
//
// A reference is a view of its rectangle: positions are numbered row by
// row as eval_arg_values lists them, only the stored cells are visited and
// every other position reads as Empty. Any other argument is held as the list
// eval_arg_values gives. The criteria and lookup functions read their ranges
// through this view, so a call over a long column costs what its stored cells
// cost and copies no value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "formula/eval.h"
#include "formula/formula_expr.h"
#include "formula/range_index/range_cache.h"
#include "types/cell_range.h"
#include "types/result.h"
#include "types/value.h"
#include "vm/sheet.h"

namespace quarvid {

// What an approximate lookup reads in a stored cell: nothing for a blank (a
// cell stored without a value or a formula, as no cell at all), which every
// approximate search passes over, as applications do; a formula cell whose
// value is Empty reads as 0, since applications never leave a formula cell
// empty: for a formula whose result is an empty cell they store 0.
inline const Value* lookup_key(const Cell& cell) {
  static const Value kZero = Value::integer(0);
  if (cell.blank()) return nullptr;
  return cell.value.is_empty() ? &kZero : &cell.value;
}

class ListView {
 public:
  // The same limit and failure as eval_arg_values: a rectangle of more than
  // 1,000,000 cells ends the formula.
  // A range argument is read through eval_reference, so a reference a
  // function gives back (OFFSET, INDEX, ...) is a rectangle like one written.
  static Result<ListView> of(const FormulaExpr& node, const EvalContext& ctx);
  static Result<ListView> of(ArgReference ref, const EvalContext& ctx);
  // The same for the ranges of the criteria functions and the lists of the
  // lookups: an error value given in place of the range (an OFFSET beyond
  // the sheet, 1/0) is the outcome.
  static Result<ListView> of_range(const FormulaExpr& node, const EvalContext& ctx);
  static Result<ListView> of_range(ArgReference ref, const EvalContext& ctx);

  std::size_t size() const { return size_; }
  // Whether the list is a rectangle of the sheet (then rect() is it, corners
  // ordered).
  bool is_rect() const { return sheet_ != nullptr; }
  const CellRange& rect() const { return rect_; }
  // The sheet of a rectangle.
  const Sheet& sheet() const { return *sheet_; }
  // The index of the rectangle when the recalculation keeps one for it
  // (formula/range_index/range_cache.h); nothing for a held list or outside one.
  const RangeIndex* index(const EvalContext& ctx) const {
    return sheet_ != nullptr && ctx.ranges != nullptr ? ctx.ranges->index(rect_) : nullptr;
  }
  // The index the criteria read the rectangle through: its own, or its
  // column's or row's (formula/range_index/range_cache.h).
  std::optional<IndexWindow> window(const EvalContext& ctx) const {
    if (sheet_ == nullptr || ctx.ranges == nullptr) return std::nullopt;
    return ctx.ranges->window(rect_);
  }
  // The same read in pieces, for a question whose answers add up piece by
  // piece (RangeCache::pieces): false, `out` empty, when no index serves
  // the rectangle.
  bool pieces(const EvalContext& ctx, std::vector<RangePiece>& out) const {
    out.clear();
    if (sheet_ == nullptr || ctx.ranges == nullptr) return false;
    return ctx.ranges->pieces(rect_, out);
  }
  // The positions [first, first + count) of a rectangle as a list of their
  // own: a stretch of one column or row (a piece of any other rectangle is
  // the whole of it).
  ListView stretch(std::uint64_t first, std::uint64_t count) const;
  // One row of a rectangle, `offset` rows below its first, or with
  // `column` one column, `offset` columns right of its first, as a list of
  // its own. Only for a rectangle, and an offset inside it.
  ListView line(bool column, std::uint32_t offset) const;

  // The value at position i < size().
  const Value& at(std::size_t i) const {
    if (sheet_ == nullptr) return held_[i];
    return sheet_->value_ref(rect_.r1 + static_cast<std::uint32_t>(i / columns_),
                             rect_.c1 + static_cast<std::uint32_t>(i % columns_));
  }

  // f(std::size_t position, const Value&) for the positions an approximate
  // lookup reads, in order: every position of a rectangle but its blank
  // cells (lookup_key), and every element of a held list. An array's Empty
  // element (TRANSPOSE of a blank cell) is no blank cell: it counts as 0,
  // as the same array stored in a cell holds 0 there and applications read
  // it. f may return false to stop.
  template <typename F>
  void for_each_filled(F&& f) const {
    if (sheet_ == nullptr) {
      for (std::size_t i = 0; i < held_.size(); ++i)
        if (!call(f, i, held_[i])) return;
      return;
    }
    if (const FilledLine* line = sparse_filled_line()) {
      line->for_each(rect_.r1, rect_.r2, [&](std::uint32_t row) {
        return call(f, static_cast<std::size_t>(row - rect_.r1), filled_key(row));
      });
      return;
    }
    sheet_->for_each_in(rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      const Value* key = lookup_key(cell);
      return key == nullptr || call(f, static_cast<std::size_t>(row - rect_.r1) * columns_ + (col - rect_.c1), *key);
    });
  }

  // The first (or last) position whose value satisfies pred(const Value&);
  // pred(Empty) is asked once for all the positions without a stored value.
  template <typename P>
  std::optional<std::size_t> first_where(P&& pred) const {
    const bool empty_matches = pred(Value());
    std::optional<std::size_t> found;
    std::size_t next = 0;
    for_each_stored([&](std::size_t i, const Value& v) {
      if (empty_matches && next < i) found = next;
      else if (pred(v)) found = i;
      next = i + 1;
      return !found;
    });
    if (!found && empty_matches && next < size_) found = next;
    return found;
  }
  template <typename P>
  std::optional<std::size_t> last_where(P&& pred) const {
    const bool empty_matches = pred(Value());
    std::optional<std::size_t> found;
    std::size_t next = 0;
    for_each_stored([&](std::size_t i, const Value& v) {
      if (empty_matches && next < i) found = i - 1;
      if (pred(v)) found = i;
      next = i + 1;
    });
    if (empty_matches && next < size_) found = size_ - 1;
    return found;
  }

  // f(std::size_t position, const Value&) for the stored positions in
  // increasing order (every element of a held list); a position not visited
  // holds Empty. f may return false to stop.
  template <typename F>
  void for_each_stored(F&& f) const {
    if (sheet_ == nullptr) {
      for (std::size_t i = 0; i < held_.size(); ++i)
        if (!call(f, i, held_[i])) return;
      return;
    }
    sheet_->for_each_in(rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      return call(f, static_cast<std::size_t>(row - rect_.r1) * columns_ + (col - rect_.c1), cell.value);
    });
  }

 private:
  // The filled rows of the column of a long one-column rectangle whose
  // column's filled cells are few among the sheet's stored rows (a table's
  // keys beside a longer column, or above cells cleared to nothing), which
  // the sheet keeps (Sheet::filled_in_column): read through them, not by
  // walking every stored row of the rectangle. Null for any other
  // rectangle, walked: a dense column's filled rows are never gathered.
  const FilledLine* sparse_filled_line() const;
  // The key of a filled row of that column.
  const Value& filled_key(std::uint32_t row) const;

  template <typename F>
  static bool call(F& f, std::size_t i, const Value& v) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::size_t, const Value&>>) {
      f(i, v);
      return true;
    } else {
      return static_cast<bool>(f(i, v));
    }
  }

  const Sheet* sheet_ = nullptr;
  CellRange rect_{};
  std::size_t columns_ = 1;
  std::size_t size_ = 0;
  std::vector<Value> held_;
};

}  // namespace quarvid
