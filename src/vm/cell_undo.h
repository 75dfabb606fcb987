// What a write of many cells changed, to put back when the write is refused
// part way or stopped: before each position changes, the write records it
// and the cell it held, and undo() puts every recorded position back as it
// was. Undoing costs about what the writing before it did and, for the
// positions written, allocates nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "types/result.h"
#include "vm/array_formulas.h"
#include "vm/sheet.h"

namespace quarvid {

class CellUndo {
 public:
  explicit CellUndo(Sheet& sheet) : sheet_(&sheet) {}
  CellUndo(const CellUndo&) = delete;
  CellUndo& operator=(const CellUndo&) = delete;

  // Records (row, col) and the cell it holds, if any, before the position
  // is written or erased.
  void keep(std::uint32_t row, std::uint32_t col);
  // Puts every recorded position back as it was, the last recorded first,
  // and forgets them. A position that was written still holds a cell, which
  // the old one replaces in place (or which is erased), so undoing a write
  // allocates nothing; a position that was erased is made again.
  void undo();
  // Lets go of the array formulas (and data tables) of `arrays` that `area`
  // covers whole, after checking that it covers no part of one (failing
  // then, changing nothing); undo() puts them back with the cells.
  Status release_array_formulas(ArrayFormulas& arrays, const CellRange& area);

 private:
  // Positions are recorded as runs of columns of one row (a rectangle
  // written row by row is one run a row); the cells they held beside them,
  // each with its place among the recorded positions.
  struct Run {
    std::uint32_t row, first_col, last_col;
  };
  Sheet* sheet_;
  std::vector<Run> runs_;
  std::uint64_t recorded_ = 0;
  std::deque<std::pair<std::uint64_t, Cell>> held_;
  // The array formulas as they were before the write let the first go.
  ArrayFormulas* arrays_ = nullptr;
  std::optional<ArrayFormulas> arrays_before_;
};

}  // namespace quarvid
