// Where a sheet's lines (columns and rows) hold filled cells, kept for the
// searches that pass over blank cells.
//
// A search that skips blanks (an approximate lookup's probe landing on one)
// asks for the next filled place of a line. Down a column the store has no
// answer but a walk of every stored row past the probe, and those rows may
// hold cells in other columns (notes beside a table's keys) or blank cells
// of the column itself (values cleared, formats). FilledLines keeps, per
// line asked for, its filled places ascending: 4 bytes per filled cell of
// that line, made on the first ask by one pass (Sheet::filled_in_column,
// Sheet::filled_in_row) and answered by a binary search after that.
//
// The places are the sheet's as they are now, never a past state: the
// sheet tells every change of a cell from blank to filled or back
// (changed), and every change that moves cells or replaces the store drops
// them all (clear). A change a few places from a line's end is followed in
// place (cells written or erased in order along it); any other drops that
// line, to be made again when next asked for. Nothing here fails an edit:
// following a change that runs out of memory drops the line instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "types/flat_map.h"

namespace quarvid {

class FilledLines {
 public:
  enum class Axis : std::uint8_t { Column, Row };

  // The filled places of a line, if kept: rows of a column, columns of a row.
  const std::vector<std::uint32_t>* find(Axis axis, std::uint32_t line) const {
    const auto it = lines_.find(key(axis, line));
    return it == lines_.end() ? nullptr : &it->second;
  }
  // Keeps `places` (ascending) as the line's and gives them back; the
  // vector's buffer stays where it is until the line changes.
  const std::vector<std::uint32_t>& keep(Axis axis, std::uint32_t line, std::vector<std::uint32_t>&& places);

  // The cell at (row, col) went from blank to filled (filled true) or back.
  void changed(std::uint32_t row, std::uint32_t col, bool filled) noexcept {
    if (lines_.empty()) return;
    follow(key(Axis::Column, col), row, filled);
    follow(key(Axis::Row, row), col, filled);
  }
  void clear() noexcept { lines_.clear(); }
  bool empty() const { return lines_.empty(); }

 private:
  static std::uint64_t key(Axis axis, std::uint32_t line) {
    return (std::uint64_t{axis == Axis::Row} << 32) | line;
  }
  void follow(std::uint64_t line, std::uint32_t place, bool filled) noexcept;

  // The most places a change moves to follow it in place.
  static constexpr std::size_t kFollowed = 4096;
  FlatMap<std::uint64_t, std::vector<std::uint32_t>> lines_;
};

}  // namespace quarvid
