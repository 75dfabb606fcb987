// A 32-bit id for some cell positions of a sheet (a style index, an index
// into the workbook's number-format codes), kept beside the cells in a
// RowStore: 8 bytes a position in rows of column chunks, walked in (row,
// column) order without sorting.
//
// Positions are named by their packed key (pack_cell_key), as the per-cell
// maps of a sheet entry name them. A position with an id need not hold a
// cell, and an id never makes one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "types/cell_range.h"
#include "vm/cell_key.h"
#include "vm/row_store.h"

namespace quarvid {

class CellIds {
  using Store = RowStore<std::uint32_t>;

 public:
  // The ids in (row, column) order as (key, id) pairs. Any change to the
  // ids ends every walk.
  class const_iterator {
   public:
    using value_type = std::pair<std::uint64_t, std::uint32_t>;
    using reference = value_type;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    const_iterator() = default;
    value_type operator*() const {
      const StoredItem<std::uint32_t> here = *at_;
      return {pack_cell_key(here.row, here.col), here.item};
    }
    std::uint32_t row() const { return rows_->row(); }
    std::uint32_t col() const { return (*at_).col; }
    std::uint32_t id() const { return (*at_).item; }
    const_iterator& operator++() {
      if (++at_ == row_end_) {
        rows_->next();
        settle();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      if (done() || other.done()) return done() == other.done();
      return row() == other.row() && at_ == other.at_;
    }

   private:
    friend class CellIds;
    explicit const_iterator(Store::RowCursor rows) : rows_(rows) { settle(); }
    void settle() {
      if (done()) return;
      const Store::RowItems items = rows_->cells();
      at_ = items.begin();
      row_end_ = items.end();
    }
    bool done() const { return !rows_ || rows_->at_end(); }

    std::optional<Store::RowCursor> rows_;
    Store::RowItems::iterator at_;
    Store::RowItems::iterator row_end_;
  };

  CellIds() = default;
  CellIds(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> ids) {
    for (const auto& [key, id] : ids) insert_or_assign(key, id);
  }

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  void clear() { ids_.clear(); }
  // A hint, as Sheet::reserve: rows get their room as they are made.
  void reserve(std::size_t n) { (void)n; }

  std::optional<std::uint32_t> get(std::uint64_t key) const {
    const std::uint32_t* id = ids_.find(key_row(key), key_col(key));
    return id ? std::optional<std::uint32_t>(*id) : std::nullopt;
  }
  bool contains(std::uint64_t key) const { return ids_.find(key_row(key), key_col(key)) != nullptr; }
  std::uint32_t at(std::uint64_t key) const {
    const std::uint32_t* id = ids_.find(key_row(key), key_col(key));
    if (!id) throw std::out_of_range("CellIds::at: no id at this position");
    return *id;
  }
  // The id at key, made 0 when there is none; a throw changes nothing.
  std::uint32_t& operator[](std::uint64_t key) {
    bool added = false;
    return ids_.slot(key_row(key), key_col(key), added);
  }
  void insert_or_assign(std::uint64_t key, std::uint32_t id) { (*this)[key] = id; }
  bool erase(std::uint64_t key) { return ids_.erase(key_row(key), key_col(key)); }

  // Setting one id on every position of a rectangle, in two steps: staging
  // allocates everything and changes nothing, committing cannot fail. The
  // ids must not change in between.
  using Fill = Store::Block;
  Fill stage_fill(const CellRange& range) {
    const std::size_t width = std::size_t{range.c2} - range.c1 + 1;
    return ids_.stage_block(range.r1, range.c1, std::size_t{range.r2} - range.r1 + 1,
                            [&](std::size_t) { return width; });
  }
  void commit_fill(Fill& fill, std::uint32_t id) {
    ids_.commit_block(fill, [&](std::uint32_t, std::uint32_t, const std::uint32_t*) { return id; });
  }
  // The ids of the rows first..last in the columns c1..c2 moved to other
  // rows of that run, as Sheet::stage_row_moves moves cells.
  using RowMoves = Store::Permutation;
  RowMoves stage_row_moves(std::uint32_t first, std::uint32_t last, std::uint32_t c1, std::uint32_t c2,
                           std::span<const std::uint32_t> to) {
    return ids_.stage_permutation(first, last, c1, c2, to);
  }
  void commit_row_moves(RowMoves& moves) noexcept { ids_.commit_permutation(moves); }
  // Every id through f(std::uint32_t&), in no defined order; f must not throw.
  template <typename F>
  void update_each(F&& f) {
    ids_.update_each(f);
  }

  // Moves every id in one pass: where(row, col) gives its new position, or
  // none to drop it. No two kept ids may land on one position.
  template <typename Where>
  void remap(Where&& where) {
    ids_.remap([&](std::uint32_t row, std::uint32_t col, std::uint32_t&) { return where(row, col); });
  }

  const_iterator begin() const { return const_iterator(ids_.row_cursor()); }
  const_iterator end() const { return const_iterator(); }

  bool operator==(const CellIds& other) const { return ids_ == other.ids_; }

 private:
  Store ids_;
};

}  // namespace quarvid
