// Structured references ("Tbl[Col]", "Tbl[[A]:[C]]", "Tbl") following what
// an edit does to tables: the table deleted, renamed, or some of its columns
// gone (TableFate, rewrite_table_refs). The edits that change tables build
// the fates before they change anything and pass every formula text they
// reach through them after their own rewrite.
//
//   std::vector<TableFate> table_fates_of_shift(const SheetEntry&, const ShiftEdit&)
//     The tables of the edited sheet a row or column edit deletes (their
//     range vanishes) or takes columns from (a column of the range deleted,
//     or pushed past the sheet's last column).
//   std::vector<TableFate> table_fates_of_deleted_sheet(const SheetEntry&)
//     Every table of the sheet, deleted.
//   std::vector<TableFate> loaded_table_fates(const std::vector<Table>&, const std::vector<TableFate>&)
//     The fates of the tables whose part a save makes from source text
//     (Table::part_from_source; by display name): what a save replays over
//     the texts it carries (ChangeMarks::table_fates).
//   bool may_name_tables(text, fates)
//     Whether a text can hold a reference the fates concern: a "[" or one of
//     the tables' names (ignoring ASCII case). A cheap filter before reading.
//   std::string_view table_holding(const SheetEntry*, row, col)
//     The display name of the table whose range holds the cell (the table a
//     reference without a table name, "[@Col]", names); empty when none.
//   std::string_view table_of_site(const Vm&, host key, const FormulaSite&)
//     The same for any formula text: a calculated column's table, the table
//     holding a cell, none for a validation formula.
//   Result<std::optional<std::string>> then_follow_tables(earlier, text, host_table, fates)
//     The outcome of an earlier rewrite of `text` (a body, none for no
//     change, or the reason the text cannot be read) taken on through the
//     fates, for a FormulaTextEdit to store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/structure/formula_text_edit.h"
#include "vm/structure/shift_edit.h"
#include "vm/table.h"
#include "vm/vm.h"

namespace quarvid {

std::vector<TableFate> table_fates_of_shift(const SheetEntry& entry, const ShiftEdit& edit);
std::vector<TableFate> table_fates_of_deleted_sheet(const SheetEntry& entry);
std::vector<TableFate> loaded_table_fates(const std::vector<Table>& tables, const std::vector<TableFate>& fates);
bool may_name_tables(std::string_view text, std::span<const TableFate> fates);
std::string_view table_holding(const SheetEntry* entry, std::uint32_t row, std::uint32_t col);
std::string_view table_of_site(const Vm& vm, std::string_view host, const FormulaSite& site);
Result<std::optional<std::string>> then_follow_tables(Result<std::optional<std::string>> earlier,
                                                      std::string_view text, std::string_view host_table,
                                                      std::span<const TableFate> fates);

}  // namespace quarvid
