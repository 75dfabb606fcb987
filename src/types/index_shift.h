// How one row or column index, and one inclusive span of them, follows an
// insertion or deletion of rows or columns. Every structural edit and the
// formula reference rewriter use this one rule.
//
// The span rule, with f = first and n = count:
//   insert: s' = s when s < f, else s + n; e' = e + n when e >= f, else e.
//           Inserting inside a span widens it, at or before its start moves it.
//   delete: the band f .. f + n - 1 goes; an end inside the band is pulled to
//           its edge (s' = f, e' = f - 1), an end after it moves back by n;
//           the span vanishes when e' < s'.
// A single index follows the rule for [i, i].
//
// Nothing is pushed past `limit` (the last index of the axis): what an insert
// moves beyond it falls off the sheet exactly as if that band had been
// deleted after the insert, so a span is cut at `limit` and one that starts
// beyond it vanishes. No index ever wraps. A `first` or `count` of 0 changes
// nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "types/cell_range.h"

namespace quarvid {

// An inclusive pair of indices (first <= last for a non-empty span).
struct IndexSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const IndexSpan&) const = default;
};

// One insertion or deletion of `count` rows or columns from `first` (1-based).
struct RefShift {
  bool is_delete = false;
  std::uint32_t first = 1;
  std::uint32_t count = 0;
  // The last index an insert may move anything to.
  std::uint32_t limit = UINT32_MAX;

  bool operator==(const RefShift&) const = default;
  bool changes_nothing() const { return count == 0 || first == 0; }

  // Where index i goes; none when it is deleted or falls off the sheet.
  std::optional<std::uint32_t> point(std::uint32_t i) const {
    const auto s = span(i, i);
    if (!s) return std::nullopt;
    return s->first;
  }

  // Where the span [s, e] (s <= e) goes; none when it vanishes.
  std::optional<IndexSpan> span(std::uint32_t s, std::uint32_t e) const {
    if (changes_nothing()) return IndexSpan{s, e};
    const std::uint64_t f = first, n = count;
    std::uint64_t ns = s, ne = e;
    if (!is_delete) {
      if (ns >= f) ns += n;
      if (ne >= f) ne += n;
      if (ns > limit) return std::nullopt;
      ne = std::min<std::uint64_t>(ne, limit);
      return IndexSpan{static_cast<std::uint32_t>(ns), static_cast<std::uint32_t>(ne)};
    }
    const std::uint64_t end = f + n;  // one past the band
    if (ns >= end) ns -= n;
    else if (ns >= f) ns = f;
    if (ne >= end) ne -= n;
    else if (ne >= f) {
      if (f == 0) return std::nullopt;
      ne = f - 1;
    }
    if (ne < ns) return std::nullopt;
    return IndexSpan{static_cast<std::uint32_t>(ns), static_cast<std::uint32_t>(ne)};
  }
};

// Cells deleted with a shift left inside a band of rows: the columns
// `shift` deletes go within the rows `rows`, and the cells right of them in
// those rows, up to `last_col`, move left into their place (a table losing a
// column). Nothing outside the rows or right of `last_col` moves.
//
// A cell in the rows follows the delete's point rule up to `last_col`. An
// area follows only when the band holds all its rows (an area reaching
// above or below keeps its place, as applications leave it): its columns
// by the span rule, an end right of `last_col` staying where it is; it
// vanishes when every column it had went.
struct BandShift {
  IndexSpan rows;
  RefShift shift;  // a delete, on columns
  std::uint32_t last_col = 0;

  bool operator==(const BandShift&) const = default;
  bool holds_rows(std::uint32_t a, std::uint32_t b) const {
    return rows.first <= std::min(a, b) && std::max(a, b) <= rows.last;
  }
  // The columns [s, e] (s <= e) of an area the band holds; none when they all went.
  std::optional<IndexSpan> columns(std::uint32_t s, std::uint32_t e) const {
    if (s > last_col || shift.changes_nothing()) return IndexSpan{s, e};
    const std::uint64_t f = shift.first, end = f + shift.count;
    const std::uint64_t ns = s < f ? s : s < end ? f : s - shift.count;
    const std::uint64_t ne = e > last_col ? e : e < f ? e : e < end ? f - 1 : e - shift.count;
    if (ne < ns) return std::nullopt;
    return IndexSpan{static_cast<std::uint32_t>(ns), static_cast<std::uint32_t>(ne)};
  }
  // The column the cell that ends up at (row, col) came from; none for a
  // column the band leaves empty there (its last ones, up to last_col).
  std::optional<std::uint64_t> column_before(std::uint32_t row, std::uint64_t col) const {
    if (!holds_rows(row, row) || shift.changes_nothing() || col < shift.first || col > last_col) return col;
    if (col + shift.count > last_col) return std::nullopt;
    return col + shift.count;
  }
  // Where a cell goes; none when it is deleted.
  std::optional<CellPos> cell(std::uint32_t row, std::uint32_t col) const {
    if (!holds_rows(row, row)) return CellPos{row, col};
    const auto moved = columns(col, col);
    if (!moved) return std::nullopt;
    return CellPos{row, moved->first};
  }
  // Where an area goes, corners taken in order; none when it vanishes.
  std::optional<CellRange> range(const CellRange& r) const {
    if (!holds_rows(r.r1, r.r2)) return r;
    const auto moved = columns(std::min(r.c1, r.c2), std::max(r.c1, r.c2));
    if (!moved) return std::nullopt;
    CellRange out = r;
    out.c1 = r.c1 <= r.c2 ? moved->first : moved->last;
    out.c2 = r.c1 <= r.c2 ? moved->last : moved->first;
    return out;
  }
};

// A rectangle whose rows (columns when `columns`) follow the shift, corners
// taken in order; the other pair is kept. None when it vanishes.
inline std::optional<CellRange> shift_range(const CellRange& r, bool columns, const RefShift& shift) {
  const std::uint32_t a = columns ? r.c1 : r.r1, b = columns ? r.c2 : r.r2;
  const auto moved = shift.span(std::min(a, b), std::max(a, b));
  if (!moved) return std::nullopt;
  CellRange out = r;
  (columns ? out.c1 : out.r1) = a <= b ? moved->first : moved->last;
  (columns ? out.c2 : out.r2) = a <= b ? moved->last : moved->first;
  return out;
}

}  // namespace quarvid
