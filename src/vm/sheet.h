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
// The store today: a FlatMap (types/flat_map.h) keyed by the packed (row, col),
// whose hash keeps a row's cells in neighbouring slots. The ordered views walk
// a list of (position, cell) pairs sorted on first use and kept until a
// position is added or removed (overwriting a stored cell keeps it), so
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
  struct Slot;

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
  // For bulk loads: room for n cells in all.
  void reserve(std::size_t n);

  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }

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
  // A stored cell in the ordered list: its packed position and where the map
  // keeps it (stable while no position is added or removed).
  struct Slot {
    std::uint64_t key;
    const Cell* cell;
  };

  // The cell hash: the cells of one row hash to neighbouring values (a mixed
  // row plus the column), so the map keeps a row's cells in neighbouring
  // slots: loading a sheet in document order, and reading a row, touch a few
  // cache lines per row instead of one per cell. The low seven bits, which the
  // map compares first, mix row and column.
  struct CellKeyHash {
    std::size_t operator()(std::uint64_t key) const {
      std::uint64_t row = key >> 32;
      row ^= row >> 33;  // murmur3's 64-bit finaliser
      row *= 0xff51afd7ed558ccdULL;
      row ^= row >> 33;
      row *= 0xc4ceb9fe1a85ec53ULL;
      row ^= row >> 33;
      const std::uint64_t col = key & 0xffffffffULL;
      const std::uint64_t tag = (row ^ (col * 0x9e3779b97f4a7c15ULL)) >> 57;
      return static_cast<std::size_t>(((row + col) << 7) | tag);
    }
  };
  using Map = FlatMap<std::uint64_t, Cell, CellKeyHash>;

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
    return rows <= cells_.size() && columns <= cells_.size() && rows * columns <= cells_.size();
  }
  template <typename F>
  void probe_each(const CellRange& r, F& f) const;
  // The stored cells sorted by position, rebuilt when stale.
  const std::vector<Slot>& order() const;

  // Keeps the cached used extent right after the value at (row, col)
  // changed; `counted` / `counts`: the old / new value was not Empty.
  void note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts);

  Map cells_;
  mutable std::vector<Slot> order_;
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
    StoredCell operator*() const { return {key_row(slot_->key), key_col(slot_->key), *slot_->cell}; }
    iterator& operator++() {
      ++slot_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++slot_;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    friend class RowCells;
    explicit iterator(const Slot* slot) : slot_(slot) {}
    const Slot* slot_ = nullptr;
  };

  RowCells() = default;
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }
  bool empty() const { return first_ == last_; }

 private:
  friend class Sheet;
  friend class RowCursor;
  RowCells(const Slot* first, const Slot* last) : first_(first), last_(last) {}
  const Slot* first_ = nullptr;
  const Slot* last_ = nullptr;
};

// Walks the stored rows of a run of rows (or of a rectangle) in order:
//   for (auto rows = sheet.row_cursor(); !rows.at_end(); rows.next())
//     for (const StoredCell& c : rows.cells()) ...
// Only rows holding a stored cell (inside the rectangle) are visited.
class Sheet::RowCursor {
 public:
  bool at_end() const { return first_ == end_; }
  // The current row; only before at_end().
  std::uint32_t row() const { return key_row(first_->key); }
  // Its stored cells (inside the rectangle), in column order.
  RowCells cells() const { return RowCells(first_, last_); }
  // On to the next stored row.
  void next();
  // On to the first stored row at or after `row`; never moves back.
  void seek(std::uint32_t row);

 private:
  friend class Sheet;
  RowCursor(const Slot* from, const Slot* end, std::uint32_t c1, std::uint32_t c2);
  // Settles on the first row at or after `from` with a cell in the columns.
  void settle(const Slot* from);

  const Slot* first_;  // the current row's first cell in the columns; end_ when done
  const Slot* last_;   // one past its last one
  const Slot* end_;
  std::uint32_t c1_;
  std::uint32_t c2_;
};

template <typename F>
void Sheet::for_each_cell(F&& f) const {
  for (const Slot& s : order())
    if (!visit(f, key_row(s.key), key_col(s.key), *s.cell)) return;
}

template <typename F>
void Sheet::remap_cells(F&& f) {
  Map out;
  out.reserve(cells_.size());
  for (auto& [key, cell] : cells_) {
    const std::optional<CellPos> to = f(key_row(key), key_col(key), cell);
    if (!to) continue;
    if (!out.try_emplace(pack_cell_key(to->row, to->col), std::move(cell)).second)
      throw InternalError("remap_cells: two cells moved to one position");
  }
  cells_ = std::move(out);
  order_.clear();
  order_stale_ = true;
  extent_.reset();
}

template <typename F>
Sheet::StagedFormulas Sheet::stage_formulas(F&& f) const {
  StagedFormulas staged;
  for (const auto& [key, cell] : cells_) {
    if (!cell.has_formula()) continue;
    std::optional<std::string> text = f(key_row(key), key_col(key), cell.formula());
    if (text) staged.emplace_back(key, std::make_unique<std::string>(std::move(*text)));
  }
  return staged;
}

template <typename F>
void Sheet::for_each_cell_unordered(F&& f) const {
  for (const auto& [key, cell] : cells_)
    if (!visit(f, key_row(key), key_col(key), cell)) return;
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
  // over the map is cheaper than sorting it.
  if (!order_stale_) return for_each_in(r, f);
  for (const auto& [key, cell] : cells_)
    if (r.contains(key_row(key), key_col(key)) && !visit(f, key_row(key), key_col(key), cell)) return;
}

}  // namespace quarvid
