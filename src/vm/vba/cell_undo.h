// A statement that writes many cells (a range's value or formula, a paste,
// Clear) is done whole or not at all when the host stops it: before each
// position changes, the statement records it and the cell it held, and a
// stopped statement puts every recorded position back as it was. The
// writing keeps its interrupt points, so the stop still comes within
// milliseconds; undoing costs about what the writing before the stop did.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "types/result.h"
#include "vm/array_formulas.h"
#include "vm/sheet.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid::vba {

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
  // covers whole, after checking that it covers no part of one (a Runtime
  // failure then, changing nothing); undo() puts them back with the cells.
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
  // The array formulas as they were before the statement let the first go.
  ArrayFormulas* arrays_ = nullptr;
  std::optional<ArrayFormulas> arrays_before_;
};

// Runs write(CellUndo&) over `sheet`; when the host stops it (an Interrupted
// failure) or it throws (memory ran out), what it changed is put back first.
// Any other failure keeps the cells written before it, as it always did.
template <typename Write>
Status undone_if_stopped(Sheet& sheet, Write&& write) {
  CellUndo undo(sheet);
  Status status;
  try {
    status = write(undo);
  } catch (...) {
    undo.undo();
    throw;
  }
  if (!status && status.error().code == ErrorCode::Interrupted) undo.undo();
  return status;
}

// undone_if_stopped for a write of `areas` of the sheet `key` (whose cells
// are `sheet`), after which the tables whose header row the areas reach take
// the column names their header cells now give (HeaderRenames), also when
// the write failed part way and keeps what it wrote. When the renames are
// refused (a formula that may name a renamed column cannot be read) or
// memory runs out, the cells written go back too, and the statement fails.
template <typename Write>
Status undone_if_stopped_following_headers(Vm& vm, std::string_view key, std::span<const CellRange> areas,
                                           Sheet& sheet, Write&& write) {
  const SheetEntry* entry = vm.entry(key);
  if (entry == nullptr || !meets_table_header(*entry, areas)) return undone_if_stopped(sheet, write);
  return undone_if_stopped(sheet, [&](CellUndo& undo) -> Status {
    Status status = write(undo);
    if (!status && status.error().code == ErrorCode::Interrupted) return status;
    Result<HeaderRenames> renames = HeaderRenames::stage(
        vm, key, areas, [&](std::uint32_t row, std::uint32_t col) { return &sheet.value_ref(row, col); });
    if (!renames) {
      undo.undo();
      return fail(recode(std::move(renames.error()), ErrorCode::Runtime));
    }
    renames->swap();
    renames->record(vm);
    return status;
  });
}

}  // namespace quarvid::vba
