// Creating, copying, moving, renaming and deleting whole sheets.
//
// Every operation checks all of its arguments before it changes anything, so
// a refused one leaves the workbook as it was. A name is quoted in a message
// exactly as the caller gave it, never as its key.
//
//   Status check_sheet_name(name)
//     The name a new or renamed sheet may bear, as applications require:
//     not blank, at most 31 characters (UTF-16 units, as files count them),
//     no control character, none of [ ] : * ? / \, not beginning or ending
//     with an apostrophe. Uniqueness is the caller's check.
//
//   Status check_not_a_sheet_without_cells(const Vm&, name)
//     Refuses the name of a chart, macro or dialog sheet of the source
//     (Vm::sheets_without_cells): a sheet of that name exists, and a save
//     keeps it. Every path that names a new sheet checks it.
//
//   Status set_sheet_checked(Vm&, name, optional index)
//     Makes the named sheet active, creating it (name checked, at
//     min(index, count) or last) when no sheet has its key; refuses the
//     name of a sheet without cells.
//
//   Status copy_sheet(Vm&, source name, new name, loaded names, kept formulas)
//     Appends a copy of every cell and side table of the source under the
//     new name; the copy is never protected and the active sheet stays. Its
//     formula texts (cells, array and shared formulas' cells, calculated
//     columns, validation formulas) name the copy where they named the
//     source alone ("=Data!A1*2" on the copy of Data reads "=Copy!A1*2"),
//     as applications copy a sheet; references to other sheets, ranges of
//     sheets and other workbooks stay as written. The copy's tables are new
//     tables: no source part of their own, and names unique in the workbook
//     and used by no formula as a name (taken_table_names, the copy's names
//     and `kept formulas`, texts the package keeps that the model does not
//     hold, writer/defined_names.h: source_defined_name_texts, and
//     writer/conditional_format_formulas.h: every sheet's conditional
//     formats' source_conditional_format_formulas; a copy of a
//     loaded table keeps the part it was copied from and its change records,
//     which a save makes the copy's new part from); the copy's own
//     structured references to them take the new names ("Tbl[Val]" on the
//     copy reads "Tbl_2[Val]"). So do the sheet's own defined names: the
//     copy holds each (vm/sheet_defined_name.h), its references to the
//     source made references to the copy ("Data!$A$1" is "Copy!$A$1"); those
//     the model holds come with the source, those of a loaded sheet the
//     caller reads from the package (`loaded names`, writer/defined_names.h:
//     sheet_defined_names), and the workbook's names are not copied. A copy
//     of a sheet whose part a save makes from source text is recorded
//     (ChangeMarks::copied_sheets): the save makes the copy's part from that
//     text, through the copy's own edits.
//
//   Status move_sheet(Vm&, name, new index)
//     Moves the sheet to min(new index, count - 1); sets sheets_reordered.
//
//   Status delete_sheet(Vm&, name)
//     Refuses an unknown sheet (with the unknown-sheet diagnostic), a
//     protected one (protected-sheet diagnostic) and the only one. Deleting
//     the active sheet activates the next in tab order, or the previous one.
//     Every reference to the sheet on the other sheets (cells, calculated
//     columns, validation formulas) becomes "#REF!" (rewrite_sheet_prefixes),
//     and so does every structured reference to a table of the sheet
//     ("SUM(Tbl[Val])" -> "SUM(#REF!)"); a text that cannot be read refuses
//     the delete (FormulaTextEdit); a loaded sheet and its loaded tables are
//     recorded (ChangeMarks::deleted_sheets, table_fates) so that the texts
//     a save carries over follow too.
//
//   Status rename_sheet(Vm&, old name, new name)
//     Rewrites every reference qualified with the old name (cells, calculated
//     columns and validation formulas of every sheet; a text that cannot be
//     read refuses the rename, FormulaTextEdit), re-keys the sheet and
//     its side tables, and records the rename against the name the sheet had
//     when it was loaded (ChangeMarks::renamed_sheets). Another casing of the
//     same name passes the uniqueness check.
//
// A change of the positions of loaded sheets (a sheet inserted before the
// last, moved or deleted) sets sheets_reordered: the source's sheet-indexed
// records (local defined names, the active tab) no longer hold as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

Status check_sheet_name(std::string_view name);
Status check_not_a_sheet_without_cells(const Vm& vm, std::string_view name);
Status set_sheet_checked(Vm& vm, std::string_view name, std::optional<std::uint64_t> index);
Status copy_sheet(Vm& vm, std::string_view source_name, std::string_view new_name,
                  std::vector<SheetDefinedName> loaded_names = {},
                  const std::vector<std::string>& kept_formulas = {});
Status move_sheet(Vm& vm, std::string_view name, std::uint64_t new_index);
Status delete_sheet(Vm& vm, std::string_view name);
Status rename_sheet(Vm& vm, std::string_view old_name, std::string_view new_name);

}  // namespace quarvid
