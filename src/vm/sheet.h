// The cells of one sheet.
//
// Cells live in an open-addressing hash map keyed by the packed (row, col).
// Ordered iteration (row, then column) comes from a sorted key list that is
// rebuilt only after a new position was added or one was removed, so repeated
// reads of an unchanged sheet never sort again. The used extent is cached
// the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "types/cell_range.h"
#include "types/value.h"

namespace quarvid {

inline std::uint64_t pack_cell_key(std::uint32_t row, std::uint32_t col) {
  return (static_cast<std::uint64_t>(row) << 32) | col;
}
inline std::uint32_t key_row(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
inline std::uint32_t key_col(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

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

 private:
  std::unique_ptr<std::string> formula_;
};

struct UsedExtent {
  std::uint32_t last_row = 0;  // 0 when no cell holds a non-Empty value
  std::uint32_t last_col = 0;
  bool any() const { return last_row != 0; }
};

static_assert(sizeof(Cell) == 24, "cells are stored by the million: keep Cell small");

// The hash of a packed cell key. The cells of one row hash to neighbouring
// values (a mixed row plus the column), so the map keeps a row's cells in
// neighbouring slots: loading a sheet in document order, and reading a row,
// touch a few cache lines per row instead of one per cell. The low seven bits,
// which the map compares first, mix row and column.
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

class Sheet {
 public:
  using Map = absl::flat_hash_map<std::uint64_t, Cell, CellKeyHash>;

  const Cell* find(std::uint32_t row, std::uint32_t col) const;
  // A copy of the value; Empty when no cell is stored.
  Value value_at(std::uint32_t row, std::uint32_t col) const;
  const Value& value_ref(std::uint32_t row, std::uint32_t col) const;  // Empty sentinel when absent
  // Replaces the cell at (row, col) whole.
  void put(std::uint32_t row, std::uint32_t col, Cell cell);
  void put_value(std::uint32_t row, std::uint32_t col, Value value) { put(row, col, Cell(std::move(value))); }
  bool erase(std::uint32_t row, std::uint32_t col);
  // Replaces the value of a stored cell and keeps its formula (recalculation
  // stores results this way); false, changing nothing, when no cell is stored.
  bool replace_value(std::uint32_t row, std::uint32_t col, Value value);
  void clear();
  // For bulk loads: expected number of cells.
  void reserve(std::size_t n) { cells_.reserve(n); }

  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  const Map& cells() const { return cells_; }

  // Keys sorted by (row, col).
  const std::vector<std::uint64_t>& sorted_keys() const;
  // Visits stored cells inside the rectangle in (row, col) order without
  // probing empty positions. f(row, col, const Cell&).
  template <typename F>
  void for_each_in(const CellRange& range, F&& f) const;

  // Largest row and column among cells whose value is not Empty.
  UsedExtent used_extent() const;

 private:
  void note_new_key() { order_dirty_ = true; }
  // Keeps the cached used extent right after the value at (row, col)
  // changed; `counted` / `counts`: the old / new value was not Empty.
  void note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts);
  Map cells_;
  mutable std::vector<std::uint64_t> sorted_;
  mutable bool order_dirty_ = false;
  mutable std::optional<UsedExtent> extent_;
};

template <typename F>
void Sheet::for_each_in(const CellRange& range, F&& f) const {
  const std::uint32_t r1 = std::min(range.r1, range.r2), r2 = std::max(range.r1, range.r2);
  const std::uint32_t c1 = std::min(range.c1, range.c2), c2 = std::max(range.c1, range.c2);
  const std::uint64_t area = static_cast<std::uint64_t>(r2 - r1 + 1) * (c2 - c1 + 1);
  if (area <= cells_.size()) {
    // Small rectangle: probing each position is cheaper than a scan.
    for (std::uint64_t r = r1; r <= r2; ++r)
      for (std::uint64_t c = c1; c <= c2; ++c)
        if (const Cell* cell = find(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)))
          f(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), *cell);
    return;
  }
  const auto& keys = sorted_keys();
  auto it = std::lower_bound(keys.begin(), keys.end(), pack_cell_key(r1, c1));
  const std::uint64_t end_key = pack_cell_key(r2, c2);
  for (; it != keys.end() && *it <= end_key; ++it) {
    const std::uint32_t c = key_col(*it);
    if (c < c1) {
      it = std::lower_bound(it, keys.end(), pack_cell_key(key_row(*it), c1)) - 1;
      continue;
    }
    if (c > c2) {
      const std::uint32_t next_row = key_row(*it) + 1;
      if (next_row == 0 || next_row > r2) break;
      it = std::lower_bound(it, keys.end(), pack_cell_key(next_row, c1)) - 1;
      continue;
    }
    f(key_row(*it), c, cells_.find(*it)->second);
  }
}

}  // namespace quarvid
