// The cells of one sheet.
//
// How the cells are stored is private to Sheet. Callers reach one cell by its
// position (find, value_ref, put, replace_value, erase) and walk many through
// these views, whose visitors are called as f(row, col, const Cell&):
//   for_each_cell            every stored cell, in (row, column) order
//   row_cursor, rows_in      the stored rows of a run of rows (or of a
//                            rectangle) one at a time, each row's cells in
//                            column order; finds the next stored row
//   for_each_in              the stored cells of a rectangle, in (row, column)
//                            order
//   for_each_cell_unordered, for_each_in_unordered
//                            the same cells in no defined order: the cheapest
//                            walk, for scans whose result does not depend on
//                            the order (a dependency scan, a maximum, a dict)
// Structural edits change many cells in one pass: remap_cells (positions and
// formula texts), and stage_formulas then commit_formulas (formula texts only,
// in two steps so that the change itself cannot fail).
// A visitor that returns bool ends the walk early by returning false. The
// sheet must not change during a walk, and any change ends every cursor.
// Bulk loading is reserve(n) followed by put in document order.
//
// The store: row blocks. A FlatMap (types/flat_map.h) from row number to the
// row's cells: their columns ascending in one array, the cells beside them in
// another, so a cell costs its 24 bytes and a 4-byte column (a hash slot per
// cell costs more than twice that). Loading in document order appends; a
// cell in the middle of a row shifts the row's later cells. The ordered views
// walk a list of the stored rows sorted on first use and kept until a row is
// added or removed (cells changing inside a row never move the row), so
// repeated ordered reads of an unchanged sheet never sort again. The used
// extent is cached the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "types/flat_map.h"
#include "types/merge_sort.h"

#include "types/cell_range.h"
#include "types/value.h"
#include "vm/cell_key.h"

namespace quarvid {

// One stored cell: its value and, for a formula cell, the formula text exactly
// as written. The text sits behind a pointer so plain cells stay small.
class Cell {
 public:
  Cell() = default;
  explicit Cell(Value v) : value(std::move(v)) {}
  Cell(Value value, std::string formula);
  Cell(const Cell& other);
  Cell(Cell&&) noexcept = default;
  Cell& operator=(const Cell& other);
  Cell& operator=(Cell&&) noexcept = default;
  ~Cell() = default;

  Value value;

  bool has_formula() const { return formula_ != nullptr; }
  // The formula text; only valid when has_formula().
  const std::string& formula() const { return *formula_; }
  std::optional<std::string> formula_opt() const;
  void set_formula(std::optional<std::string> text);
  // Exchanges the formula text with `text` (null: no formula); never fails.
  void swap_formula(std::unique_ptr<std::string>& text) noexcept { formula_.swap(text); }

 private:
  std::unique_ptr<std::string> formula_;
};

struct UsedExtent {
  std::uint32_t last_row = 0;  // 0 when no cell holds a non-Empty value
  std::uint32_t last_col = 0;
  bool any() const { return last_row != 0; }
};

static_assert(sizeof(Cell) == 24, "cells are stored by the million: keep Cell small");

// A stored cell as the ordered views hand it out.
struct StoredCell {
  std::uint32_t row;
  std::uint32_t col;
  const Cell& cell;
};

class Sheet {
  struct Row;
  struct RowRef;

 public:
  class RowCells;
  class RowCursor;

  Sheet() = default;
  Sheet(const Sheet& other);
  Sheet(Sheet&& other) noexcept;
  Sheet& operator=(const Sheet& other);
  Sheet& operator=(Sheet&& other) noexcept;
  ~Sheet() = default;

  const Cell* find(std::uint32_t row, std::uint32_t col) const;
  // A copy of the value; Empty when no cell is stored.
  Value value_at(std::uint32_t row, std::uint32_t col) const;
  const Value& value_ref(std::uint32_t row, std::uint32_t col) const;  // Empty sentinel when absent
  // Replaces the cell at (row, col) whole.
  void put(std::uint32_t row, std::uint32_t col, Cell cell);
  void put_value(std::uint32_t row, std::uint32_t col, Value value) { put(row, col, Cell(std::move(value))); }
  bool erase(std::uint32_t row, std::uint32_t col);
  // Moves the stored cell at (row, col) to (to_row, to_col), replacing any
  // cell there; false when none is stored. Allocates nothing when the map
  // has room for one more cell (reserve), so a batch of moves reserved first
  // cannot fail half way.
  bool move_cell(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col);
  // Replaces the value of a stored cell and keeps its formula (recalculation
  // stores results this way); false, changing nothing, when no cell is stored.
  bool replace_value(std::uint32_t row, std::uint32_t col, Value value);
  void clear();
  // Moves every stored cell in one pass: f(row, col, Cell&) may change the
  // cell's formula text and returns its new position, or none to drop it.
  // No two kept cells may land on one position (InternalError).
  template <typename F>
  void remap_cells(F&& f);
  // Every formula text through f(row, col, const std::string&), which returns
  // the new text or none to keep it; positions and values stay. Staging
  // builds the new texts and changes nothing; committing them cannot fail.
  using StagedFormulas = std::vector<std::pair<std::uint64_t, std::unique_ptr<std::string>>>;
  template <typename F>
  StagedFormulas stage_formulas(F&& f) const;
  void commit_formulas(StagedFormulas& staged) noexcept;
  // For bulk loads: room for n cells in all (a hint: the rows get their room
  // as they are made).
  void reserve(std::size_t n);
  // Room for a cell at every position of the rectangle, so that the puts of
  // a block written there allocate nothing (an edit does its allocating
  // first). Rows made for it stay, empty, until a cell is put there.
  void reserve(const CellRange& block);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Every stored cell in (row, column) order.
  template <typename F>
  void for_each_cell(F&& f) const;
  // Every stored cell, in no defined order.
  template <typename F>
  void for_each_cell_unordered(F&& f) const;
  // The stored cells inside the rectangle (corners in either order), in
  // (row, column) order, without probing empty positions of a sparse one.
  template <typename F>
  void for_each_in(const CellRange& range, F&& f) const;
  // The same cells in no defined order.
  template <typename F>
  void for_each_in_unordered(const CellRange& range, F&& f) const;

  // The stored rows among first_row..last_row, in order.
  RowCursor row_cursor(std::uint32_t first_row = 0, std::uint32_t last_row = UINT32_MAX) const;
  // The rows of the rectangle (corners in either order) that hold a stored
  // cell inside it; each row's cells limited to the rectangle's columns.
  RowCursor rows_in(const CellRange& range) const;

  // Largest row and column among cells whose value is not Empty.
  UsedExtent used_extent() const;

 private:
  // One stored row: the columns of its cells, ascending, and the cells
  // beside them. A row may be empty (made by reserve(range)).
  struct Row {
    std::vector<std::uint32_t> cols;
    std::vector<Cell> cells;
    // The index of col's cell, or where it would go.
    std::size_t lower(std::uint32_t col) const {
      // A row without gaps finds its cell directly.
      if (!cols.empty() && col >= cols.front()) {
        const std::uint64_t i = std::uint64_t{col} - cols.front();
        if (i < cols.size() && cols[i] == col) return static_cast<std::size_t>(i);
      }
      return static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), col) - cols.begin());
    }
    // The index of col's cell, if stored.
    std::optional<std::size_t> index(std::uint32_t col) const {
      const std::size_t i = lower(col);
      if (i < cols.size() && cols[i] == col) return i;
      return std::nullopt;
    }
  };
  // A stored row in the ordered list (the row stays put while no row is
  // added or removed).
  struct RowRef {
    std::uint32_t row;
    const Row* cells;
  };
  using Rows = FlatMap<std::uint32_t, Row>;

  // Calls f, or tells whether the walk goes on when f answers.
  template <typename F>
  static bool visit(F& f, std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::uint32_t, std::uint32_t, const Cell&>>) {
      f(row, col, cell);
      return true;
    } else {
      return static_cast<bool>(f(row, col, cell));
    }
  }
  static CellRange normalized(const CellRange& range) {
    return CellRange{std::min(range.r1, range.r2), std::min(range.c1, range.c2), std::max(range.r1, range.r2),
                     std::max(range.c1, range.c2)};
  }
  // Whether probing each position of the (normalized) rectangle is cheaper
  // than walking the stored cells.
  bool probe_cheaper(const CellRange& r) const {
    const std::uint64_t rows = std::uint64_t{r.r2} - r.r1 + 1, columns = std::uint64_t{r.c2} - r.c1 + 1;
    return rows <= size_ && columns <= size_ && rows * columns <= size_;
  }
  template <typename F>
  void probe_each(const CellRange& r, F& f) const;
  // The stored rows sorted by row, rebuilt when stale.
  const std::vector<RowRef>& order() const;
  // The cell at (row, col), made (Empty) when none is stored; `added` says
  // which. The one step of a put that allocates: a throw changes nothing.
  Cell& slot(std::uint32_t row, std::uint32_t col, bool& added);
  // Room in the row for one more cell.
  void make_room(Row& row);
  Cell* find_mutable(std::uint32_t row, std::uint32_t col);

  // Keeps the cached used extent right after the value at (row, col)
  // changed; `counted` / `counts`: the old / new value was not Empty.
  void note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts);

  Rows rows_;
  std::size_t size_ = 0;        // stored cells
  std::size_t width_hint_ = 0;  // cells of the row that got the last new cell
  mutable std::vector<RowRef> order_;
  mutable bool order_stale_ = true;
  mutable std::optional<UsedExtent> extent_;
};

// The stored cells of one row of a cursor, in column order:
// `for (const StoredCell& c : cursor.cells())`.
class Sheet::RowCells {
 public:
  class iterator {
   public:
    using value_type = StoredCell;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    StoredCell operator*() const { return {row_, *col_, *cell_}; }
    iterator& operator++() {
      ++col_;
      ++cell_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return cell_ == other.cell_; }

   private:
    friend class RowCells;
    iterator(std::uint32_t row, const std::uint32_t* col, const Cell* cell) : row_(row), col_(col), cell_(cell) {}
    std::uint32_t row_ = 0;
    const std::uint32_t* col_ = nullptr;
    const Cell* cell_ = nullptr;
  };

  RowCells() = default;
  iterator begin() const { return iterator(row_, cols_, cells_); }
  iterator end() const { return iterator(row_, cols_ + count_, cells_ + count_); }
  bool empty() const { return count_ == 0; }

 private:
  friend class Sheet;
  friend class RowCursor;
  RowCells(std::uint32_t row, const std::uint32_t* cols, const Cell* cells, std::size_t count)
      : row_(row), cols_(cols), cells_(cells), count_(count) {}
  std::uint32_t row_ = 0;
  const std::uint32_t* cols_ = nullptr;
  const Cell* cells_ = nullptr;
  std::size_t count_ = 0;
};

// Walks the stored rows of a run of rows (or of a rectangle) in order:
//   for (auto rows = sheet.row_cursor(); !rows.at_end(); rows.next())
//     for (const StoredCell& c : rows.cells()) ...
// Only rows holding a stored cell (inside the rectangle) are visited.
class Sheet::RowCursor {
 public:
  bool at_end() const { return at_ == end_; }
  // The current row; only before at_end().
  std::uint32_t row() const { return at_->row; }
  // Its stored cells (inside the rectangle), in column order.
  RowCells cells() const {
    return RowCells(at_->row, at_->cells->cols.data() + first_, at_->cells->cells.data() + first_, last_ - first_);
  }
  // On to the next stored row.
  void next();
  // On to the first stored row at or after `row`; never moves back.
  void seek(std::uint32_t row);

 private:
  friend class Sheet;
  RowCursor(const RowRef* from, const RowRef* end, std::uint32_t c1, std::uint32_t c2);
  // Settles on the first row at or after `from` with a cell in the columns.
  void settle(const RowRef* from);

  const RowRef* at_;   // the current row; end_ when done
  const RowRef* end_;
  std::size_t first_ = 0;  // the current row's cells in the columns: [first_, last_)
  std::size_t last_ = 0;
  std::uint32_t c1_;
  std::uint32_t c2_;
};

template <typename F>
void Sheet::for_each_cell(F&& f) const {
  for (const RowRef& r : order())
    for (std::size_t i = 0; i < r.cells->cols.size(); ++i)
      if (!visit(f, r.row, r.cells->cols[i], r.cells->cells[i])) return;
}

template <typename F>
void Sheet::remap_cells(F&& f) {
  // The moved cells sorted by their new position, then laid out row by row.
  std::vector<std::pair<std::uint64_t, Cell>> moved;
  moved.reserve(size_);
  for (auto& [row, r] : rows_) {
    for (std::size_t i = 0; i < r.cols.size(); ++i) {
      const std::optional<CellPos> to = f(row, r.cols[i], r.cells[i]);
      if (to) moved.emplace_back(pack_cell_key(to->row, to->col), std::move(r.cells[i]));
    }
  }
  merge_sort(moved, [](const auto& a, const auto& b) { return a.first < b.first; });
  Rows out;
  std::size_t row_count = 0;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (i > 0 && moved[i].first == moved[i - 1].first)
      throw InternalError("remap_cells: two cells moved to one position");
    if (i == 0 || key_row(moved[i].first) != key_row(moved[i - 1].first)) ++row_count;
  }
  out.reserve(row_count);
  for (std::size_t i = 0; i < moved.size();) {
    const std::uint32_t row = key_row(moved[i].first);
    std::size_t j = i;
    while (j < moved.size() && key_row(moved[j].first) == row) ++j;
    Row& r = out.try_emplace(row).first->second;
    r.cols.reserve(j - i);
    r.cells.reserve(j - i);
    for (; i < j; ++i) {
      r.cols.push_back(key_col(moved[i].first));
      r.cells.push_back(std::move(moved[i].second));
    }
  }
  rows_ = std::move(out);
  size_ = moved.size();
  order_.clear();
  order_stale_ = true;
  extent_.reset();
}

template <typename F>
Sheet::StagedFormulas Sheet::stage_formulas(F&& f) const {
  StagedFormulas staged;
  for (const auto& [row, r] : rows_) {
    for (std::size_t i = 0; i < r.cols.size(); ++i) {
      const Cell& cell = r.cells[i];
      if (!cell.has_formula()) continue;
      std::optional<std::string> text = f(row, r.cols[i], cell.formula());
      if (text) staged.emplace_back(pack_cell_key(row, r.cols[i]), std::make_unique<std::string>(std::move(*text)));
    }
  }
  return staged;
}

template <typename F>
void Sheet::for_each_cell_unordered(F&& f) const {
  for (const auto& [row, r] : rows_)
    for (std::size_t i = 0; i < r.cols.size(); ++i)
      if (!visit(f, row, r.cols[i], r.cells[i])) return;
}

template <typename F>
void Sheet::probe_each(const CellRange& r, F& f) const {
  for (std::uint64_t row = r.r1; row <= r.r2; ++row)
    for (std::uint64_t col = r.c1; col <= r.c2; ++col)
      if (const Cell* cell = find(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)))
        if (!visit(f, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), *cell)) return;
}

template <typename F>
void Sheet::for_each_in(const CellRange& range, F&& f) const {
  const CellRange r = normalized(range);
  if (probe_cheaper(r)) return probe_each(r, f);
  for (RowCursor rows = rows_in(r); !rows.at_end(); rows.next())
    for (const StoredCell& c : rows.cells())
      if (!visit(f, c.row, c.col, c.cell)) return;
}

template <typename F>
void Sheet::for_each_in_unordered(const CellRange& range, F&& f) const {
  const CellRange r = normalized(range);
  if (probe_cheaper(r)) return probe_each(r, f);
  // Walking the sorted list costs nothing more when it is at hand; one pass
  // over the rows is cheaper than sorting them.
  if (!order_stale_) return for_each_in(r, f);
  for (const auto& [row, cells] : rows_) {
    if (row < r.r1 || row > r.r2) continue;
    for (std::size_t i = cells.lower(r.c1); i < cells.cols.size() && cells.cols[i] <= r.c2; ++i)
      if (!visit(f, row, cells.cols[i], cells.cells[i])) return;
  }
}

}  // namespace quarvid
