// The formula texts of the conditional formats a save carries from the
// source package, which the model does not hold.
#pragma once

#include <string>
#include <vector>

#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

// The formulas of every conditional format of the sheet parts a save makes
// sheets from (each sheet's own part, or the one a copy is made from), as
// loaded: each rule's formulas, the formulas of the values it compares
// with (a data bar's or a color scale's ends), and those of the rules the
// part's extensions hold (x14:conditionalFormatting, whose formulas are
// xm:f). A copied sheet's tables take names none of them uses
// (structure/sheet_ops.h: copy_sheet). Empty for a workbook without an .xlsx
// or .xlsm source, for which nothing is read. Each part of the snapshot taken
// at load is read once, its formulas kept on the workbook
// (Vm::source_cache) for later calls. A package that can no longer be read
// fails with "cannot read '{path}': {cause}".
Result<std::vector<std::string>> source_conditional_format_formulas(Vm& vm);

}  // namespace quarvid
