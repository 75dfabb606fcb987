// Editing a table (Vm::edit_table) with every structured reference to it
// following the edit, as applications follow it.
//
//   Status edit_table_checked(Vm&, name, optional sheet, optional ref text, TableEditRequest)
//     The checks of the Python method in their order (the sheet, then
//     `ref`), then the edit. A new display name must not be another table's
//     name or display name (ignoring case): references name tables by it.
//     When the edit renames the table or removes columns, every formula
//     text of the workbook (cells, calculated columns, validation formulas)
//     follows (rewrite_table_refs): "Tbl[X]" names the new display name, a
//     reference to a removed column becomes "#REF!", a span keeps its
//     surviving columns. A text that cannot be read refuses the edit
//     (FormulaTextEdit); a loaded table's fate is recorded
//     (ChangeMarks::table_fates) for the texts a save carries. All or
//     nothing, also under an allocation failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/edit_ops.h"
#include "vm/vm.h"

namespace quarvid {

Status edit_table_checked(Vm& vm, std::string_view name, const std::optional<std::string>& sheet,
                          const std::optional<std::string>& ref_text, TableEditRequest request);

}  // namespace quarvid
