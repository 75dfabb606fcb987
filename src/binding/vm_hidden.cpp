// Vm methods that hide and show single rows and columns.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/vm.h"

namespace quarvid::py {

// Both Callables work in the same order: they read the arguments, check the index against the
// grid, turn the optional sheet into a key, and only then change the Vm, so a bad argument, index
// or sheet leaves it unchanged.
const Callable kVmSetRowHidden{
    .sig = {"Vm", "set_row_hidden", {{"row"}, {"hidden", "True"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Hide or unhide one row; hiding a hidden row or unhiding a visible one does nothing. Raises "
           "ValueError when row is 0 or beyond the grid (1,048,576 rows), or the sheet is unknown.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto row, c.args.u32(0));
      // The fallback true repeats the "True" in .sig; the two have to agree, or the signature
      // would misstate the default.
      QV_ASSIGN_OR_RETURN(auto hidden, bool_or(c, 1, true));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
      // This comes before the sheet lookup, so when both are wrong the error is about the row.
      QV_TRY(check_grid_row(row, "row"));
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      c.vm().set_row_hidden(key, row, hidden);
      return none();
    }};

const Callable kVmSetColumnHidden{
    .sig = {"Vm", "set_column_hidden", {{"col"}, {"hidden", "True"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Hide or unhide one column; hiding a hidden column or unhiding a visible one does nothing. "
           "Raises ValueError when col is 0 or beyond the grid (16,384 columns), or the sheet is unknown.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto col, c.args.u32(0));
      QV_ASSIGN_OR_RETURN(auto hidden, bool_or(c, 1, true));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
      // As with rows, a column off the grid is reported ahead of an unknown sheet.
      QV_TRY(check_grid_column(col, "col"));
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      c.vm().set_column_hidden(key, col, hidden);
      return none();
    }};

}  // namespace quarvid::py
