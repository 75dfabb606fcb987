// A table's column names follow its header cells, as in applications: a
// write into a table's header row renames the columns it reaches, and every
// structured reference to them takes the new names (the formula texts of
// every sheet: cells, calculated columns, validation formulas; what a save
// carries over as source text, through the recorded fates of loaded tables).
//
// The name a header cell gives its column: its text; for a number, the
// number's text as a formula writes it (15 significant digits); TRUE or
// FALSE; an error's code; a formula's value the same way. An empty cell (or
// an empty text, an array) gives "Column{n}", the first n no other column of
// the table bears. Two columns never share a name (compared as table names
// are, by caseless_key: "ς" asks for "Σ"'s name, "SS" for "ß"'s): a header
// asking for another column's name gives that name followed by 2, 3, ...,
// the first free ("Amount2"). A column already named in that numbered form
// of what its header asks keeps its name, so writing the same header again
// renames nothing. The header cell keeps what was written. A table without
// a header row has no names to follow.
//
//   const Table* meets_table_header(const SheetEntry&, std::span<const CellRange> areas)
//     The first table with a header row whose header cells the areas reach,
//     or null: the cheap test a write makes first (most sheets have no
//     table).
//
//   HeaderValue: for a header cell the write reaches, the value it holds
//     after the write; null where the write leaves the cell as it is.
//
//   Result<HeaderRenames> HeaderRenames::stage(vm, key, areas, after)
//     The renames a write of `areas` on sheet `key` makes, built aside
//     (nothing changes): the tables' new column names with their
//     TableEditRenameColumn records, and every formula text that may name a
//     renamed column passed through the fates (rewrite_table_refs). A text
//     may name a table's columns when it holds "[" and either the table's
//     name or lies in the table (a cell of its range, one of its calculated
//     columns). Such a text that cannot be read refuses the write
//     (FormulaTextEdit: "cannot rename column 'Val' of table 'Tbl' to
//     'Amount': the formula ... cannot be read"), as every other table edit
//     refuses: the text could name the old column. empty(): no name changes.
//   swap(): the new names and texts in; called again, the old ones back.
//   record(vm): once the write is done, the fates of loaded tables into
//     ChangeMarks::table_fates (room reserved by stage: cannot fail).
//
//   Status write_following_headers(vm, key, areas, after, write)
//     write() with the renames it makes, all or nothing: they are staged
//     first, swapped in before write() runs and out again when it fails or
//     throws. When the areas reach no header, only write().
//
//   Status follow_written_headers(vm, key, areas, CellUndo& undo)
//     For a write that records its cells in `undo` (vm/cell_undo.h) and
//     renames after writing: once the cells of `areas` are written, the
//     renames they make, staged from the values the cells now hold, swapped
//     in and recorded. Refused, the write is undone (undo.undo()) and the
//     refusal returned; a throw is the caller's to undo. When the areas
//     reach no header, nothing.
//
//   put_cell_following_headers(vm, key, row, col, Cell)
//   write_value_block_following_headers(vm, key, top, left, rows)
//   write_value_block_following_headers(vm, key, top, left, values, width)
//   set_cell_formula_following_headers(vm, functions, row, col, text)
//     Vm::put_cell, Vm::write_value_block and set_cell_formula
//     (formula/recalc.h) with the renames they make: what set_cell,
//     set_range, append_row and set_cell_formula call.
//
//   std::string claim_numbered_name(FlatSet<std::string>& taken, stem, std::uint64_t& next)
//     `stem` followed by the smallest number from `next` on whose name
//     (by caseless_key, as table and column names compare) is not in `taken`; the name is taken and `next` stays
//     at its number, so claiming k names costs k steps in all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "formula/function_table.h"
#include "types/flat_map.h"
#include "types/result.h"
#include "vm/cell_undo.h"
#include "vm/structure/sheet_shift.h"
#include "vm/table.h"
#include "vm/vm.h"

namespace quarvid {

const Table* meets_table_header(const SheetEntry& entry, std::span<const CellRange> areas);

using HeaderValue = absl::FunctionRef<const Value*(std::uint32_t row, std::uint32_t col)>;

class HeaderRenames {
 public:
  static Result<HeaderRenames> stage(Vm& vm, std::string_view key, std::span<const CellRange> areas,
                                     HeaderValue after);
  bool empty() const { return formulas_.sheets.empty(); }
  void swap() noexcept { formulas_.commit(); }
  void record(Vm& vm) noexcept;

 private:
  StagedWorkbookFormulas formulas_;
  std::vector<TableFate> loaded_fates_;
};

Status write_following_headers(Vm& vm, std::string_view key, std::span<const CellRange> areas, HeaderValue after,
                               absl::FunctionRef<Status()> write);
Status follow_written_headers(Vm& vm, std::string_view key, std::span<const CellRange> areas, CellUndo& undo);
Status put_cell_following_headers(Vm& vm, std::string_view key, std::uint32_t row, std::uint32_t col, Cell cell);
Status write_value_block_following_headers(Vm& vm, std::string_view key, std::uint32_t top_row,
                                           std::uint32_t left_col, const std::vector<std::vector<Value>>& rows);
Status write_value_block_following_headers(Vm& vm, std::string_view key, std::uint32_t top_row,
                                           std::uint32_t left_col, std::span<const Value> values,
                                           std::size_t width);
Status set_cell_formula_following_headers(Vm& vm, const FunctionTable& functions, std::uint32_t row,
                                          std::uint32_t col, const std::string& text);

std::string claim_numbered_name(FlatSet<std::string>& taken, std::string_view stem, std::uint64_t& next);

}  // namespace quarvid
