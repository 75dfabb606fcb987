// Vm methods that move cells within one sheet: moving and sorting a range.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/range_move.h"
#include "vm/structure/range_sort.h"

namespace quarvid::py {

namespace {

// A signed 64-bit parameter whose default is not None.
Result<std::int64_t> i64_or(const Call& c, std::size_t i, std::int64_t fallback) {
  // A null raw slot means the caller left the argument out. The fallback has to equal the default
  // written in the signature, because that text is not what fills the value in here.
  if (!c.args.raw(i)) return fallback;
  return c.args.i64(i);
}

}  // namespace

// The body reads its arguments by position in this signature: 0 addr, 1 rows, 2 cols, 3 sheet. A
// parameter added or reordered here needs the same change in the indexes below. The borrow is
// exclusive because the call changes the workbook.
const Callable kVmMoveRange{
    .sig = {"Vm", "move_range", {{"addr"}, {"rows", "0"}, {"cols", "0"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Move the range by rows and cols (negative moves up or left) on the same sheet, as cut and paste "
           "does: the destination ends up exactly like the source (cells, styles, number formats, merges "
           "inside), the vacated cells are empty; data validations and conditional formats whose areas lie "
           "inside the range go with it, and those lying inside the destination go; references to the moved "
           "cells follow them, on this sheet and from other sheets through this sheet's name; a range "
           "reference with one corner inside and one outside refuses the whole move (the message names the "
           "formula, its cell and the reference: move all of that range or none of it, or change the "
           "formula first); source and destination may "
           "overlap; hidden markers, row heights and column widths stay; a table's header cell the move reaches renames its column (see "
           "set_cell); cached values stay stale. Raises ValueError for a bad or oversized "
           "address, a destination outside the sheet, an unknown sheet, a formula that cannot be read, the "
           "one-corner case or a merge that would be cut.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      // With one offset left out the move is along one axis: addr "A1:B2" with rows=2 gives rows
      // 2, cols 0, and the destination A3:B4.
      QV_ASSIGN_OR_RETURN(auto rows, i64_or(c, 1, 0));
      QV_ASSIGN_OR_RETURN(auto cols, i64_or(c, 2, 0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(3));
      // Every argument has been converted by now, so one of the wrong type fails before any cell
      // moves. The address and the sheet name go in as text and are resolved on the other side of
      // this call.
      QV_TRY(move_range_checked(c.vm(), addr, rows, cols, sheet));
      return none();
    }};

// key_col counts from column A, not from the range's left edge: for C1:E9 the usable keys are 3 to
// 5, and 4 sorts by column D.
const Callable kVmSortRange{
    .sig = {"Vm",
            "sort_range",
            {{"addr"}, {"key_col"}, {"descending", "False"}, {"header", "False"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Sort the rows of a rectangular range in place by one key column (an absolute column number), "
           "stably; whole cells move with their rows (values, formulas with their relative references "
           "adjusted, styles and number formats); header=True keeps the first row in place; sheet "
           "protection is not checked. Raises ValueError when key_col lies outside the range's columns, "
           "for a bad address, an unknown sheet, a moved formula that cannot be read or would refer "
           "outside the sheet, or rows that would move a table's header row.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto key_col, c.args.u32(1));
      // Both flags fall back to false when left out, in step with the "False" defaults in the
      // signature.
      QV_ASSIGN_OR_RETURN(auto descending, bool_or(c, 2, false));
      QV_ASSIGN_OR_RETURN(auto header, bool_or(c, 3, false));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(4));
      // Whether key_col lies inside the range cannot be told here, since addr is still unparsed
      // text; a refusal comes back through this call and is passed on as the method's error.
      QV_TRY(sort_range_checked(c.vm(), addr, key_col, descending, header, sheet));
      return none();
    }};

}  // namespace quarvid::py
