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
// formula_stamp() names the state of the sheet's formulas, so that what is
// derived from them alone can be kept between calls and checked cheaply.
// filled_in_column and filled_in_row give a line's filled places (cells
// that are not blank), kept as the line's cells change (vm/filled_lines.h),
// for searches that pass over blank cells.
// A visitor that returns bool ends the walk early by returning false. The
// sheet must not change during a walk, and any change ends every cursor.
// Bulk loading is reserve(n) followed by put in document order.
//
// The store is a RowStore (vm/row_store.h): rows of column chunks, so a
// cell costs its 24 bytes and a 4-byte column. The sheet adds what is its
// own: the cells' values and formula texts, and the used extent, cached
// until a value leaves its edge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "types/cell_range.h"
#include "types/owned_text.h"
#include "types/value.h"
#include "vm/cell_key.h"
#include "vm/column_numbers.h"
#include "vm/filled_lines.h"
#include "vm/row_store.h"

namespace quarvid {

// One stored cell: its value and, for a formula cell, the formula text exactly
// as written. The text sits behind a pointer so plain cells stay small, in
// one allocation with its length (`OwnedText`), as formulas are many and short.
class Cell {
 public:
  Cell() = default;
  explicit Cell(Value v) : value(std::move(v)) {}
  Cell(Value value, std::string_view formula);
  Cell(const Cell& other) = default;
  Cell(Cell&&) noexcept = default;
  Cell& operator=(const Cell& other) = default;
  Cell& operator=(Cell&&) noexcept = default;
  ~Cell() = default;

  Value value;

  bool has_formula() const { return formula_.has_value(); }
  // Stored with neither a value nor a formula (cleared, or kept for its
  // format): it reads as no cell at all to the searches that pass over
  // blanks. A formula cell is never blank, whatever its value.
  bool blank() const { return value.is_empty() && !has_formula(); }
  // The formula text; only valid when has_formula().
  std::string_view formula() const { return formula_.view(); }
  std::optional<std::string> formula_opt() const;
  // A formula entered here: the writer spells its names.
  void set_formula(std::optional<std::string> text);
  // A formula read from a file, with the text the file spelt it as when a
  // save must write its names so (formula/file_prefixes.h); `text` is what
  // the model reads.
  void set_read_formula(std::string_view text, std::optional<std::string_view> file_spelling) {
    formula_ = OwnedText(text, file_spelling);
  }
  // The file's spelling of a read formula, none for any other. It stays
  // through rewrites of the formula's references (rewritten_formula), as
  // these never change a name.
  std::optional<std::string_view> file_spelling() const { return formula_.note(); }
  // The formula text `text` in place of this cell's, keeping its file's
  // spelling and whether it was entered: what a rewrite of its references
  // stores.
  OwnedText rewritten_formula(std::string_view text) const {
    OwnedText out(text, formula_.note(), formula_.extra());
    out.set_mark(formula_.marked());
    return out;
  }
  // Exchanges the formula text with `text` (none: no formula); never fails.
  void swap_formula(OwnedText& text) noexcept { formula_.swap(text); }
  // Whether the formula was entered through the library (by a caller or a
  // macro: formula/recalc.h's formula_cell marks it) rather than read from
  // a file. A recalculation keeps a loaded formula's stored value where it
  // cannot compute what the file's application did, but computes an entered
  // one like any other: its value was the library's own. The mark follows
  // the cell through every move and copy, and through rewrites of its
  // references (rewritten_formula); no file holds it, so a formula saved
  // and loaded again is a loaded one.
  bool formula_entered() const { return formula_.marked(); }
  // Marks the formula entered; nothing for a cell without one.
  void mark_formula_entered() { formula_.set_mark(true); }
  // The value the file stored for a loaded formula, kept beside its text
  // once a recalculation replaced it with one computed here
  // (keep_file_value), so that a later run that cannot compute the formula
  // shows the file's value again rather than the last one computed. None
  // while the cell's value still is the file's, and for a formula entered
  // here (a new text holds none). It goes wherever the formula text goes,
  // through moves, copies and rewrites of its references.
  std::optional<Value> file_value() const;
  bool holds_file_value() const { return formula_.extra().has_value(); }
  // Keeps the cell's value as its file's; nothing when one is kept
  // already, or for a value no file gives a formula (an array). Throws
  // std::bad_alloc, the cell left as it was.
  void keep_file_value();

 private:
  OwnedText formula_;
};

struct UsedExtent {
  std::uint32_t last_row = 0;  // 0 when no cell holds a non-Empty value
  std::uint32_t last_col = 0;
  bool any() const { return last_row != 0; }
};

// The state of a sheet's formulas: which positions hold one, and their texts.
// Every change of either (a formula stored, replaced by a value, erased,
// moved, rewritten; the sheet cleared or assigned) gives a new stamp, and no
// two Sheet objects ever share one, so what a caller derived from a sheet's
// formulas (parsed trees, the order of evaluation) is still right while the
// stamp is equal. Values may change under the same stamp.
struct FormulaStamp {
  std::uint64_t sheet = 0;    // unique per Sheet object for the life of the process
  std::uint64_t version = 0;  // counts the formula changes of that object
  bool operator==(const FormulaStamp&) const = default;
};

static_assert(sizeof(Cell) == 24, "cells are stored by the million: keep Cell small");

// A stored cell as the ordered views hand it out.
struct StoredCell {
  std::uint32_t row;
  std::uint32_t col;
  const Cell& cell;
};

class Sheet {
  using Store = RowStore<Cell, StoredCell>;

 public:
  using RowCells = Store::RowItems;
  using RowCursor = Store::RowCursor;

  // A new object (also a copy or a move) takes a new identity; an object
  // whose contents are replaced or moved away counts a formula change.
  Sheet() = default;
  Sheet(const Sheet& other)
      : cells_(other.cells_),
        extent_(other.extent_),
        may_hold_dates_(other.may_hold_dates_),
        may_hold_formulas_(other.may_hold_formulas_) {}
  Sheet(Sheet&& other) noexcept
      : cells_(std::move(other.cells_)),
        extent_(other.extent_),
        may_hold_dates_(other.may_hold_dates_),
        may_hold_formulas_(other.may_hold_formulas_) {
    other.extent_ = UsedExtent{};
    other.may_hold_dates_ = other.may_hold_formulas_ = false;
    other.filled_.clear();
    other.numbers_.clear();
    ++other.formula_version_;
  }
  Sheet& operator=(const Sheet& other) {
    if (this != &other) {
      cells_ = other.cells_;  // a throw leaves this sheet as it was
      extent_ = other.extent_;
      may_hold_dates_ = other.may_hold_dates_;
      may_hold_formulas_ = other.may_hold_formulas_;
      filled_.clear();
      numbers_.clear();
      ++formula_version_;
    }
    return *this;
  }
  Sheet& operator=(Sheet&& other) noexcept {
    if (this != &other) {
      cells_ = std::move(other.cells_);
      extent_ = other.extent_;
      may_hold_dates_ = other.may_hold_dates_;
      may_hold_formulas_ = other.may_hold_formulas_;
      other.extent_ = UsedExtent{};
      other.may_hold_dates_ = other.may_hold_formulas_ = false;
      filled_.clear();
      other.filled_.clear();
      numbers_.clear();
      other.numbers_.clear();
      ++formula_version_;
      ++other.formula_version_;
    }
    return *this;
  }
  ~Sheet() = default;

  const Cell* find(std::uint32_t row, std::uint32_t col) const { return cells_.find(row, col); }
  // For a caller that knows the rows it reads next (a recalculation): starts
  // loading where `row` is kept, some steps ahead, and its first cells a few
  // steps later, so the reads need not wait for memory.
  void prefetch_row(std::uint32_t row) const noexcept { cells_.prefetch(row); }
  void prefetch_row_cells(std::uint32_t row) const noexcept { cells_.prefetch_items(row); }
  // A copy of the value; Empty when no cell is stored.
  Value value_at(std::uint32_t row, std::uint32_t col) const;
  const Value& value_ref(std::uint32_t row, std::uint32_t col) const;  // Empty sentinel when absent
  // Replaces the cell at (row, col) whole.
  void put(std::uint32_t row, std::uint32_t col, Cell cell);
  void put_value(std::uint32_t row, std::uint32_t col, Value value) { put(row, col, Cell(std::move(value))); }
  // Puts rows[i][j] at (top + i, left + j) as put_value would, whole or, when
  // memory runs out, not at all. The block must lie inside the grid.
  void put_block(std::uint32_t top, std::uint32_t left, const std::vector<std::vector<Value>>& rows);
  // The same for rows of `width` values one after another in `values`.
  void put_block(std::uint32_t top, std::uint32_t left, std::span<const Value> values, std::size_t width);
  bool erase(std::uint32_t row, std::uint32_t col);
  // Moves the stored cell at (row, col) to (to_row, to_col), replacing any
  // cell there; false when none is stored. A move within one row allocates
  // nothing, so a batch of them cannot fail half way.
  bool move_cell(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col);
  // Replaces the value of a stored cell and keeps its formula (recalculation
  // stores results this way); false, changing nothing, when no cell is stored.
  bool replace_value(std::uint32_t row, std::uint32_t col, Value value);
  // Keeps the value of the stored cell at (row, col) beside its formula as
  // its file's (Cell::keep_file_value), before a recalculation replaces it;
  // the formula text, and so the formula stamp, stay. Throws std::bad_alloc,
  // the cell left as it was.
  void keep_file_value(std::uint32_t row, std::uint32_t col) {
    if (Cell* cell = cells_.find(row, col)) cell->keep_file_value();
  }
  void clear() {
    cells_.clear();
    extent_ = UsedExtent{};
    may_hold_dates_ = may_hold_formulas_ = false;
    filled_.clear();
    numbers_.clear();
    ++formula_version_;
  }
  // Moves every stored cell in one pass: f(row, col, Cell&) may change the
  // cell's formula text and returns its new position, or none to drop it.
  // No two kept cells may land on one position (InternalError).
  template <typename F>
  void remap_cells(F&& f) {
    ++formula_version_;  // before: a throw part way may have changed texts
    filled_.clear();
    numbers_.clear();
    cells_.remap([&](std::uint32_t row, std::uint32_t col, Cell& cell) {
      auto to = f(row, col, cell);
      note_kinds(cell);
      return to;
    });
    extent_.reset();
  }
  // Every formula text through f(row, col, const std::string&), which returns
  // the new text or none to keep it; positions and values stay. Staging
  // builds the new texts and changes nothing; committing them cannot fail.
  using StagedFormulas = std::vector<std::pair<std::uint64_t, OwnedText>>;
  template <typename F>
  StagedFormulas stage_formulas(F&& f) const;
  void commit_formulas(StagedFormulas& staged) noexcept;
  // The rows first..last read once, for a caller that reads every row of a
  // long run and may then move them (a sort): f(row, RowCells) for each
  // stored row, in order, with its cells inside the columns c1..c2 (maybe
  // none). Cheaper than for_each_in when the run is long and its rows
  // dense: the rows are found in one pass, not looked up one by one, and
  // each is loaded while the rows before it are visited.
  using RowRun = Store::Run;
  // ahead(row, RowCells), when given, sees each row some rows before f, to
  // start loading what f will follow from its cells.
  template <typename F, typename Ahead = Store::NoAhead>
  RowRun read_rows(std::uint32_t first, std::uint32_t last, std::uint32_t c1, std::uint32_t c2, F&& f,
                   Ahead&& ahead = {}) const {
    return cells_.read_run(first, last, c1, c2, std::forward<F>(f), std::forward<Ahead>(ahead));
  }
  // The cells of the rows of `run` in its columns moved to other rows of
  // that run, each row's to to[row - first] (a permutation of the run);
  // cells outside the columns stay. Staging allocates everything and
  // changes nothing; committing cannot fail. The sheet must not change
  // from reading the run to committing.
  using StagedRowMoves = Store::Permutation;
  StagedRowMoves stage_row_moves(RowRun run, std::span<const std::uint32_t> to) {
    return cells_.stage_permutation(std::move(run), to);
  }
  void commit_row_moves(StagedRowMoves& staged) noexcept {
    ++formula_version_;
    filled_.clear();
    numbers_.clear();
    cells_.commit_permutation(staged);
    extent_.reset();
  }
  // For bulk loads: room for n cells in all (a hint: the rows get their room
  // as they are made).
  void reserve(std::size_t n) { (void)n; }

  std::size_t size() const { return cells_.size(); }
  // The rows that hold a stored cell.
  std::size_t row_count() const { return cells_.row_count(); }
  bool empty() const { return cells_.empty(); }

  // Every stored cell in (row, column) order.
  template <typename F>
  void for_each_cell(F&& f) const {
    cells_.for_each(std::forward<F>(f));
  }
  // Every stored cell, in no defined order.
  template <typename F>
  void for_each_cell_unordered(F&& f) const {
    cells_.for_each_unordered(std::forward<F>(f));
  }
  // The stored cells inside the rectangle (corners in either order), in
  // (row, column) order, without probing empty positions of a sparse one.
  template <typename F>
  void for_each_in(const CellRange& range, F&& f) const {
    cells_.for_each_in(range, std::forward<F>(f));
  }
  // The same cells in no defined order.
  template <typename F>
  void for_each_in_unordered(const CellRange& range, F&& f) const {
    cells_.for_each_in_unordered(range, std::forward<F>(f));
  }

  // The stored rows among first_row..last_row, in order.
  RowCursor row_cursor(std::uint32_t first_row = 0, std::uint32_t last_row = UINT32_MAX) const {
    return cells_.row_cursor(first_row, last_row);
  }
  // The rows of the rectangle (corners in either order) that hold a stored
  // cell inside it; each row's cells limited to the rectangle's columns.
  RowCursor rows_in(const CellRange& range) const { return cells_.rows_in(range); }

  // Largest row and column among cells whose value is not Empty.
  UsedExtent used_extent() const;
  // False when no cell's value is a Date (most sheets: a file or Python
  // gives numbers and texts, only formulas and macros make dates), so a
  // search for them can be skipped. True once a Date was stored, until
  // the sheet is cleared.
  bool may_hold_dates() const { return may_hold_dates_; }
  // The same for formulas: false when no cell was ever stored with one.
  bool may_hold_formulas() const { return may_hold_formulas_; }

  FormulaStamp formula_stamp() const { return FormulaStamp{identity_, formula_version_}; }

  // The rows of column `col` (the columns of row `row`) whose cells are
  // not blank. Made on the first ask, by one pass over the stored rows
  // (the row's cells), and kept following every cell that turns blank or
  // filled until an edit moves cells wholesale (vm/filled_lines.h), so
  // that a search of a long line that passes over its blank cells finds
  // the next filled one in a few word reads, whatever the blank runs' rows
  // hold beside them. Null when the line cannot be kept (memory ran out,
  // or a cell filled past the rows a line covers): the caller walks the
  // cells instead. Valid until the sheet changes or another line is made.
  const FilledLine* filled_in_column(std::uint32_t col) const;
  const FilledLine* filled_in_row(std::uint32_t row) const;
  // The columns as the aggregates read them (vm/column_numbers.h): kept
  // between calls, made as they are read, and told of every value stored.
  ColumnNumbers& column_numbers() const { return numbers_; }
  // The column's filled rows (the row's filled columns) if they are kept,
  // so asking costs nothing; null otherwise.
  const FilledLine* kept_filled_in_column(std::uint32_t col) const {
    return filled_.find(FilledLines::Axis::Column, col);
  }
  const FilledLine* kept_filled_in_row(std::uint32_t row) const { return filled_.find(FilledLines::Axis::Row, row); }
  // The last row holding a stored cell (0: none), and the last column of
  // a row's stored cells: past them every cell is blank.
  std::uint32_t last_stored_row() const { return cells_.last_row(); }
  std::uint32_t last_stored_col(std::uint32_t row) const { return cells_.last_col(row); }
  // Of `samples` rows spread evenly over first..last, how many are stored
  // and how many of those hold a filled cell in column `col`: whether the
  // column's filled cells are few among the rows stored there, guessed
  // without a pass.
  struct ColumnSample {
    std::uint32_t stored = 0;
    std::uint32_t filled = 0;
  };
  ColumnSample sample_column(std::uint32_t col, std::uint32_t first, std::uint32_t last,
                             std::uint32_t samples) const;

 private:
  // Keeps the cached used extent right after the value at (row, col)
  // changed; `counted` / `counts`: the old / new value was not Empty.
  void note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts);
  // put_block of rows values rows, row n being width(n) values at(n, j).
  template <typename Width, typename At>
  void put_values(std::uint32_t top, std::uint32_t left, std::size_t rows, Width width, At at);
  // Tells the kept filled places that the cell at (row, col) was (`was`)
  // and is (`is`) filled.
  void note_filled(std::uint32_t row, std::uint32_t col, bool was, bool is) noexcept {
    if (was != is) filled_.changed(row, col, is);
  }
  // Keeps may_hold_dates and may_hold_formulas true once a stored cell is so.
  void note_kinds(const Cell& cell) {
    may_hold_dates_ = may_hold_dates_ || cell.value.is_date();
    may_hold_formulas_ = may_hold_formulas_ || cell.has_formula();
  }

  static std::uint64_t new_identity() noexcept;

  Store cells_;
  mutable std::optional<UsedExtent> extent_ = UsedExtent{};  // an empty sheet's is known
  bool may_hold_dates_ = false;
  bool may_hold_formulas_ = false;
  std::uint64_t identity_ = new_identity();
  std::uint64_t formula_version_ = 0;
  mutable FilledLines filled_;  // never copied: a copy makes its own
  mutable ColumnNumbers numbers_;  // the same
};

template <typename F>
Sheet::StagedFormulas Sheet::stage_formulas(F&& f) const {
  StagedFormulas staged;
  cells_.for_each_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (!cell.has_formula()) return;
    std::optional<std::string> text = f(row, col, cell.formula());
    if (text) staged.emplace_back(pack_cell_key(row, col), cell.rewritten_formula(*text));
  });
  return staged;
}

}  // namespace quarvid
