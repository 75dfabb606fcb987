// Vm methods that change the structure of one sheet: inserting and deleting
// rows and columns, merging and unmerging cells.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/merges.h"
#include "vm/structure/row_col_edit.h"

namespace quarvid::py {

namespace {

// The shared end of the four shift methods' documentation.
#define QV_SHIFT_DOC_TAIL \
    "; formula references naming the sheet are updated workbook-wide, in any formula syntax (unqualified " \
    "ones on the sheet itself, qualified ones from every sheet, in cells, validations and calculated " \
    "columns, and the saved workbook's names, conditional formats and links; references into a deleted " \
    "band or pushed past the last row (column) become #REF!); merges, tables, validations, the autofilter, " \
    "hidden markers, per-cell styles and number formats, row and column styles, and row heights (column " \
    "widths) move with the shift; no cached value is recomputed; the sheet defaults to the active one, " \
    "which never changes; ValueError when idx or amount is 0 or exceeds the grid, the sheet is unknown, an " \
    "insert would push a value or formula past the last row (column), or a formula cannot be read (an " \
    "unclosed quote or bracket, unbalanced parentheses); nothing changes then."

// Runs row and column shifts and cell merges on one sheet for Python callers. The four shift
// methods differ only in the axis and the delete flag they pass to this function, which reads idx,
// amount and sheet from positions 0, 1 and 2, so their signatures must keep that order. Merging
// and unmerging have bodies of their own but follow the same path: read the arguments, call a
// checked model function, return None. Grid limits and sheet names are judged by those checked
// functions, not here.
Result<PyRef> shift_body(Call& c, ShiftAxis axis, bool is_delete) {
  QV_ASSIGN_OR_RETURN(auto idx, c.args.u32(0));
  // The first 1 is the position of amount and the second its default, which must agree with the
  // "1" in the four signatures.
  QV_ASSIGN_OR_RETURN(auto amount, u32_or(c, 1, 1));
  // Left empty when not given, so that shift_checked can fall back to the active sheet.
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
  QV_TRY(shift_checked(c.vm(), axis, is_delete, idx, amount, sheet));
  return none();
}

}  // namespace

// With idx 3 and amount 2, row 3 moves to row 5 and row 2 stays. The documentation text ends
// without punctuation because the shared tail begins with a semicolon.
const Callable kVmInsertRows{
    .sig = {"Vm", "insert_rows", {{"idx"}, {"amount", "1"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Insert amount blank rows before row idx, shifting what follows down" QV_SHIFT_DOC_TAIL,
    .body = [](Call& c) -> Result<PyRef> { return shift_body(c, ShiftAxis::Rows, false); }};

// With idx 3 and amount 2, rows 3 and 4 go and row 5 becomes row 3.
const Callable kVmDeleteRows{
    .sig = {"Vm", "delete_rows", {{"idx"}, {"amount", "1"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Delete amount rows from row idx on, shifting what follows up" QV_SHIFT_DOC_TAIL,
    .body = [](Call& c) -> Result<PyRef> { return shift_body(c, ShiftAxis::Rows, true); }};

// Columns are given by number, counted from 1: inserting one at 2 moves column B to C.
const Callable kVmInsertCols{
    .sig = {"Vm", "insert_cols", {{"idx"}, {"amount", "1"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Insert amount blank columns before column idx, shifting what follows right" QV_SHIFT_DOC_TAIL,
    .body = [](Call& c) -> Result<PyRef> { return shift_body(c, ShiftAxis::Columns, false); }};

// With idx 2 and amount 2, columns B and C go and D becomes B.
const Callable kVmDeleteCols{
    .sig = {"Vm", "delete_cols", {{"idx"}, {"amount", "1"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Delete amount columns from column idx on, shifting what follows left" QV_SHIFT_DOC_TAIL,
    .body = [](Call& c) -> Result<PyRef> { return shift_body(c, ShiftAxis::Columns, true); }};

const Callable kVmMergeCells{
    .sig = {"Vm", "merge_cells", {{"addr"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Create a merge over addr; a single cell, a merge overlapping an existing one and a merge "
           "meeting a table (inside it or across its edge) are refused; cell values are not touched. Raises "
           "ValueError for a bad, oversized or single-cell address, an overlap, or an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // The address is passed on as text; parsing it and testing it for overlaps both belong to
      // the model, so a refusal comes from this call.
      QV_TRY(merge_cells_checked(c.vm(), addr, sheet));
      return none();
    }};

const Callable kVmUnmergeCells{
    .sig = {"Vm", "unmerge_cells", {{"addr"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Remove the merge that exactly matches addr; an inexact or partial match is refused. Raises "
           "ValueError for a bad or oversized address, no exact match, or an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // With A1:B2 merged, only that whole range removes the merge; A1 or A1:B1 is refused.
      QV_TRY(unmerge_cells_checked(c.vm(), addr, sheet));
      return none();
    }};

}  // namespace quarvid::py
