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
// row's cells, kept in column chunks of at most kChunk cells: each chunk holds
// its columns ascending in one array and the cells beside them in another, so
// a cell costs its 24 bytes and a 4-byte column (a hash slot per cell costs
// more than twice that). Loading in document order appends to the last chunk
// of a row (a new chunk when it is full); a cell put or erased in the middle
// of a row shifts at most one chunk, so no single edit costs the width of a
// wide row. The ordered views walk a list of the stored rows sorted on first
// use and kept until a row is added or removed (cells changing inside a row
// never move the row), so repeated ordered reads of an unchanged sheet never
// sort again. The used extent is cached the same way.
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
  struct Chunk;
  struct Row;
  struct RowRef;
  struct Spot;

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
  // Puts rows[i][j] at (top + i, left + j) as put_value would, whole or, when
  // memory runs out, not at all. The block must lie inside the grid.
  void put_block(std::uint32_t top, std::uint32_t left, const std::vector<std::vector<Value>>& rows);
  bool erase(std::uint32_t row, std::uint32_t col);
  // Moves the stored cell at (row, col) to (to_row, to_col), replacing any
  // cell there; false when none is stored. A move within one row allocates
  // nothing, so a batch of them cannot fail half way.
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
  // The most cells a chunk holds: a put or erase inside a row moves at most
  // this many cells.
  static constexpr std::size_t kChunk = 128;

  // A run of a row's cells: their columns, ascending, and the cells beside them.
  struct Chunk {
    std::vector<std::uint32_t> cols;
    std::vector<Cell> cells;
    std::size_t size() const { return cols.size(); }
    bool full() const { return cols.size() == cols.capacity() || cells.size() == cells.capacity(); }
    // The index of col's cell, or where it would go.
    std::size_t lower(std::uint32_t col) const {
      if (cols.empty() || col > cols.back()) return cols.size();  // appending
      // A chunk without gaps finds its cell directly.
      if (col >= cols.front()) {
        const std::uint64_t i = std::uint64_t{col} - cols.front();
        if (i < cols.size() && cols[i] == col) return static_cast<std::size_t>(i);
      }
      return static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), col) - cols.begin());
    }
  };
  // A position in a row: chunk, then index in it. The end of a row is
  // (chunks.size(), 0); every other spot names a cell.
  struct Spot {
    std::size_t chunk = 0;
    std::size_t index = 0;
    bool operator==(const Spot&) const = default;
  };
  // One stored row: its chunks in column order, none of them empty, at
  // least one.
  struct Row {
    std::vector<Chunk> chunks;
    // The chunk that holds col or would take it: the last one starting at
    // or before col, else the first.
    std::size_t chunk_for(std::uint32_t col) const {
      if (chunks.size() <= 1) return 0;
      const auto after = std::upper_bound(chunks.begin() + 1, chunks.end(), col,
                                          [](std::uint32_t c, const Chunk& ch) { return c < ch.cols.front(); });
      return static_cast<std::size_t>(after - chunks.begin()) - 1;
    }
    Spot normal(std::size_t k, std::size_t i) const {
      return i < chunks[k].size() ? Spot{k, i} : Spot{k + 1, 0};
    }
    // The first cell at or after col / after col.
    Spot lower(std::uint32_t col) const {
      if (chunks.empty()) return {};
      const std::size_t k = chunk_for(col);
      return normal(k, chunks[k].lower(col));
    }
    Spot upper(std::uint32_t col) const {
      if (chunks.empty()) return {};
      const std::size_t k = chunk_for(col);
      const auto& cols = chunks[k].cols;
      return normal(k, static_cast<std::size_t>(std::upper_bound(cols.begin(), cols.end(), col) - cols.begin()));
    }
    // col's cell, if stored.
    std::optional<Spot> spot(std::uint32_t col) const {
      if (chunks.empty()) return std::nullopt;
      const std::size_t k = chunk_for(col);
      const std::size_t i = chunks[k].lower(col);
      if (i < chunks[k].size() && chunks[k].cols[i] == col) return Spot{k, i};
      return std::nullopt;
    }
    std::size_t size() const {
      std::size_t n = 0;
      for (const Chunk& c : chunks) n += c.size();
      return n;
    }
    std::uint32_t col(Spot s) const { return chunks[s.chunk].cols[s.index]; }
    Cell& cell(Spot s) { return chunks[s.chunk].cells[s.index]; }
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
  // Every cell of a row in column order, while f goes on.
  template <typename F>
  static bool visit_row(F& f, std::uint32_t row, const Row& r) {
    for (const Chunk& c : r.chunks)
      for (std::size_t i = 0; i < c.size(); ++i)
        if (!visit(f, row, c.cols[i], c.cells[i])) return false;
    return true;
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
  static Chunk make_chunk(std::size_t capacity);
  // Cells to be laid out, by their packed new positions.
  using Loose = std::vector<std::pair<std::uint64_t, Cell*>>;
  // A stored row laid out from cells in column order (moved from where
  // they are), in full chunks; two cells on one position are an
  // InternalError.
  static Row row_of(Loose::iterator from, Loose::iterator to);
  // Stores r as `row` of out, merged with the cells already there.
  static void place_row(Rows& out, std::uint32_t row, Row&& r);
  // The cell at (row, col), made (Empty) when none is stored; `added` says
  // which. The one step of a put that allocates: a throw changes no cell.
  Cell& slot(std::uint32_t row, std::uint32_t col, bool& added);
  // Makes an Empty cell for col at index i of chunk k (where it belongs),
  // splitting a full chunk first.
  Cell& insert_at(Row& r, std::size_t k, std::size_t i, std::uint32_t col);
  // Room for the cells still expected in a row that has outgrown its last
  // chunk.
  std::size_t appended_capacity(const Row& r) const;
  // Drops the cell at s of the row at `it` (and the chunk or row it empties).
  void erase_at(Rows::iterator it, Spot s);
  Cell* find_mutable(std::uint32_t row, std::uint32_t col);

  // Keeps the cached used extent right after the value at (row, col)
  // changed; `counted` / `counts`: the old / new value was not Empty.
  void note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts);

  Rows rows_;
  std::size_t size_ = 0;  // stored cells
  // A new row starts with room for as many cells as the row filled before
  // it (the rows of a table are alike).
  std::size_t width_hint_ = 0;
  std::uint32_t last_row_ = 0;        // the row that got the last new cell
  std::size_t last_row_cells_ = 0;    // and how many it got in a row
  mutable std::vector<RowRef> order_;
  mutable bool order_stale_ = true;
  mutable std::optional<UsedExtent> extent_;
};

// The stored cells of part of one row, in column order:
// `for (const StoredCell& c : cursor.cells())`.
class Sheet::RowCells {
 public:
  class iterator {
   public:
    using value_type = StoredCell;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    StoredCell operator*() const { return {row_, chunks_[at_.chunk].cols[at_.index], chunks_[at_.chunk].cells[at_.index]}; }
    iterator& operator++() {
      if (++at_.index == chunks_[at_.chunk].size()) {
        ++at_.chunk;
        at_.index = 0;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class RowCells;
    iterator(std::uint32_t row, const Chunk* chunks, Spot at) : row_(row), chunks_(chunks), at_(at) {}
    std::uint32_t row_ = 0;
    const Chunk* chunks_ = nullptr;
    Spot at_;
  };

  RowCells() = default;
  iterator begin() const { return iterator(row_, chunks_, first_); }
  iterator end() const { return iterator(row_, chunks_, last_); }
  bool empty() const { return first_ == last_; }

 private:
  friend class Sheet;
  friend class RowCursor;
  RowCells(std::uint32_t row, const Chunk* chunks, Spot first, Spot last)
      : row_(row), chunks_(chunks), first_(first), last_(last) {}
  std::uint32_t row_ = 0;
  const Chunk* chunks_ = nullptr;
  Spot first_;
  Spot last_;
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
  RowCells cells() const { return RowCells(at_->row, at_->cells->chunks.data(), first_, last_); }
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
  Spot first_;  // the current row's cells in the columns: [first_, last_)
  Spot last_;
  std::uint32_t c1_;
  std::uint32_t c2_;
};

template <typename F>
void Sheet::for_each_cell(F&& f) const {
  for (const RowRef& r : order())
    if (!visit_row(f, r.row, *r.cells)) return;
}

template <typename F>
void Sheet::remap_cells(F&& f) {
  // A row whose kept cells all land on one row in the order they had (rows
  // inserted or deleted above it, columns inserted or deleted, rows sorted)
  // moves whole, its columns renumbered in place. Otherwise the cells that
  // land on the row its first kept cell lands on are laid out as a new row,
  // and only those that scatter to other rows are sorted all together.
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  Rows out;
  out.reserve(rows_.size());
  Loose loose;
  Loose kept;
  std::vector<std::optional<CellPos>> to;
  std::size_t count = 0;
  for (auto& [row, r] : rows_) {
    to.clear();
    bool whole = true, ascending = true;
    std::optional<std::uint32_t> target;
    std::uint32_t last_col = 0;
    for (Chunk& c : r.chunks) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        const std::optional<CellPos>& t = to.emplace_back(f(row, c.cols[i], c.cells[i]));
        if (!t) {
          whole = false;
          continue;
        }
        if (!target) {
          target = t->row;
        } else if (t->row != *target) {
          whole = false;
        } else {
          if (t->col <= last_col) whole = ascending = false;
        }
        if (t->row == *target) last_col = t->col;
      }
    }
    if (!target) continue;
    std::size_t k = 0;
    if (whole) {
      for (Chunk& c : r.chunks)
        for (std::uint32_t& col : c.cols) col = to[k++]->col;
      count += k;
      place_row(out, *target, std::move(r));
      continue;
    }
    kept.clear();
    for (Chunk& c : r.chunks) {
      for (Cell& cell : c.cells) {
        if (const std::optional<CellPos>& t = to[k++])
          (t->row == *target ? kept : loose).emplace_back(pack_cell_key(t->row, t->col), &cell);
      }
    }
    if (!ascending) merge_sort(kept, by_key);
    count += kept.size();
    place_row(out, *target, row_of(kept.begin(), kept.end()));
  }
  merge_sort(loose, by_key);
  count += loose.size();
  for (auto i = loose.begin(); i != loose.end();) {
    const std::uint32_t row = key_row(i->first);
    auto j = i;
    while (j != loose.end() && key_row(j->first) == row) ++j;
    place_row(out, row, row_of(i, j));
    i = j;
  }
  rows_ = std::move(out);
  size_ = count;
  order_.clear();
  order_stale_ = true;
  extent_.reset();
}

template <typename F>
Sheet::StagedFormulas Sheet::stage_formulas(F&& f) const {
  StagedFormulas staged;
  for (const auto& [row, r] : rows_) {
    for (const Chunk& c : r.chunks) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        const Cell& cell = c.cells[i];
        if (!cell.has_formula()) continue;
        std::optional<std::string> text = f(row, c.cols[i], cell.formula());
        if (text) staged.emplace_back(pack_cell_key(row, c.cols[i]), std::make_unique<std::string>(std::move(*text)));
      }
    }
  }
  return staged;
}

template <typename F>
void Sheet::for_each_cell_unordered(F&& f) const {
  for (const auto& [row, r] : rows_)
    if (!visit_row(f, row, r)) return;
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
    const RowCells in(row, cells.chunks.data(), cells.lower(r.c1), cells.upper(r.c2));
    for (const StoredCell& c : in)
      if (!visit(f, c.row, c.col, c.cell)) return;
  }
}

}  // namespace quarvid
