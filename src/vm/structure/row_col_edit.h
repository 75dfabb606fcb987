// Inserting and deleting rows and columns of one sheet, with everything in
// the workbook that points at them following the edit.
//
//   Status shift_rows_or_columns(Vm&, std::string_view key, const ShiftEdit&)
//     0. refusals, before any change: an insert that would push a stored
//        value or formula past the sheet's last row or column ("cannot insert
//        2 rows at row 5: it would push non-empty cells off the sheet, first
//        at A1048575"); an edit that would split, cut or grow an array
//        formula's or a data table's range ("cannot insert 1 row at row 3: it
//        would change part of the array formula in E2:E4"; deleting all of
//        its rows or columns removes it); a formula text the edit reaches
//        that cannot be read
//        (FormulaTextEdit: "cannot insert ...: the formula in Data!B2 cannot
//        be read (...)");
//     1. every formula text of every sheet (cells, calculated columns,
//        validation formulas) whose references name the edited sheet, or are
//        unqualified on it, is rewritten (rewrite_refs_for_shift; the leading
//        "=" is kept as stored); so do the structured references to the
//        tables the edit deletes or takes columns from (table_refs.h); on
//        other sheets only texts holding a "!" (or, when tables change, a
//        "[" or a changed table's name) are read;
//     2. the edited sheet's positional fields move (shift_sheet_entry): a
//        span or range an insert would push past the last row or column
//        (merges, validations, formats; never a non-empty cell) is cut there
//        as if that band had been deleted;
//     3. the change marks: validations_changed, autofilters_changed,
//        dropped_table_parts, the edit appended to source_sheet_shifts (a
//        loaded sheet only), the fates of loaded tables to table_fates, and
//        the cells marked changed.
//     Nothing is recalculated. An unknown key still rewrites the formulas
//     of the other sheets. A first or count of 0 changes nothing.
//
//   insert_rows, delete_rows, insert_cols, delete_cols (Vm&, key, first, count)
//     The four edits on a sheet key.
//
//   Status shift_checked(Vm&, ShiftAxis, bool is_delete, idx, amount, optional sheet)
//     The checks of the Python methods, in their order: idx and amount each
//     in 1..1,048,576 ("idx and amount must be between 1 and 1_048_576") or
//     1..16,384 for columns ("idx and amount must be between 1 and 16_384"),
//     then the sheet; then the edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/structure/shift_edit.h"
#include "vm/vm.h"

namespace quarvid {

Status shift_rows_or_columns(Vm& vm, std::string_view key, const ShiftEdit& edit);

Status insert_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count);
Status delete_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count);
Status insert_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count);
Status delete_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count);

Status shift_checked(Vm& vm, ShiftAxis axis, bool is_delete, std::uint32_t idx, std::uint32_t amount,
                     const std::optional<std::string>& sheet);

}  // namespace quarvid
