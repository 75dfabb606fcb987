// A statement that writes many cells (a range's value or formula, a paste,
// Clear) is done whole or not at all when the host stops it: it records what
// it changes in a CellUndo (vm/cell_undo.h), and a stopped statement puts
// every recorded position back as it was. The writing keeps its interrupt
// points, so the stop still comes within milliseconds.
#pragma once

#include <span>
#include <string_view>

#include "types/result.h"
#include "vm/cell_undo.h"
#include "vm/sheet.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid::vba {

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
    QV_TRY(recode(follow_written_headers(vm, key, areas, undo), ErrorCode::Runtime));
    return status;
  });
}

}  // namespace quarvid::vba
