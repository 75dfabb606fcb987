// Vm methods that work cell by cell on the active sheet.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid::py {

// Each constant here joins a Python signature, a borrow mode and a doc text to a body that runs on
// the Vm. A body that takes a position turns arguments 0 and 1 into a CellPos before it touches
// the sheet. Writing a cell takes the Exclusive borrow, while the reading methods share the Vm. A
// failed step leaves the body early as a failed Result, and success with nothing to tell gives
// None.
const Callable kVmSetCell{
    .sig = {"Vm", "set_cell", {{"row"}, {"col"}, {"value"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Write a value into a cell of the active sheet; row and col are 1-based. "
           "None empties the cell; a text beginning with \"=\" is stored as text, not as a "
           "formula. Raises ValueError for a row outside 1..1048576 or a column outside 1..16384, "
           "for a cell that is part of an array formula or data table over several cells, or for "
           "an ExcelError whose code is no cell error; "
           "TypeError for a value that cannot be a cell value, naming its type (a datetime.date: write "
           "its day serial and give the cell a date format with set_number_format). A value written into a table's "
           "header row renames that column, and every structured reference to it follows.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(const CellPos at, grid_cell_args(c, 0));
      // Converted before the sheet is touched, so a refused value leaves the cell as it was; the
      // parameter's name goes along for the message.
      QV_ASSIGN_OR_RETURN(auto value, for_argument(py_to_value(c.args.raw(2)), c.args.name(2)));
      // Goes through the header-following write because a value landing in a table's header row
      // also renames a column.
      QV_TRY(put_cell_following_headers(c.vm(), c.vm().active_sheet_key(), at.row, at.col, Cell(std::move(value))));
      return none();
    }};

const Callable kVmGetCell{
    .sig = {"Vm", "get_cell", {{"row"}, {"col"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the value of a cell of the active sheet (row and col 1-based); None for an "
           "empty cell. Raises ValueError for a position outside the sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(const CellPos at, grid_cell_args(c, 0));
      return value_to_py(c.vm().active_sheet().value_ref(at.row, at.col));
    }};

const Callable kVmGetCellNumberFormat{
    .sig = {"Vm", "get_cell_number_format", {{"row"}, {"col"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the number-format code of a cell of the active sheet, for example "
           "\"m/d/yyyy\" for a date cell, or None for a cell without a format, with the General "
           "format, or on a sheet without styles from its source file. It is the code a save writes: "
           "after copy_style onto the cell, the source cell's; after set_style with a named_style, the "
           "style's. Raises ValueError for a position outside the sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(const CellPos at, grid_cell_args(c, 0));
      const auto code = c.vm().get_cell_number_format(at.row, at.col);
      // No code becomes None, which a caller can tell from a str.
      return code ? to_py_str(*code) : none();
    }};

const Callable kVmCells{
    .sig = {"Vm", "cells", {}},
    .borrow = Borrow::Shared,
    .doc = "Return every non-empty cell of the active sheet as a dict {(row, col): value}, "
           "in no particular order.",
    .body = [](Call& c) -> Result<PyRef> { return cells_to_pydict(c.vm().active_sheet()); }};

const Callable kVmVariables{
    .sig = {"Vm", "variables", {}},
    .borrow = Borrow::Shared,
    .doc = "Return every VBA variable as a dict {name: value}; names are lower-cased.",
    .body = [](Call& c) -> Result<PyRef> {
      // PyDict_New hands over a new reference; stealing it lets every early return release the
      // dict.
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return py_raised();
      Status status;
      c.vm().vba.variables.for_each([&](const std::string& name, const Value& value) {
        // After a first failure the remaining variables are skipped, since Python calls must not
        // go on with an exception pending.
        if (!status) return;
        // The inner lambda gives the QV macros a function returning Status to leave from; the
        // outer callback returns nothing.
        status = [&]() -> Status {
          QV_ASSIGN_OR_RETURN(auto key, to_py_str(name));
          QV_ASSIGN_OR_RETURN(auto item, value_to_py(value));
          // PyDict_SetItem takes its own references, so key and item may be released at the end of
          // each pass.
          if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return py_raised();
          return {};
        }();
      });
      // Checked before the return, or a partly filled dict would go out as a success.
      QV_TRY(status);
      return dict;
    }};

}  // namespace quarvid::py
