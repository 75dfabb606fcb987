// Vm methods that store formulas and recalculate the active sheet.
#include "binding/edit_args.h"
#include "binding/vm_methods.h"
#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "types/interrupt_watch.h"
#include "vm/structure/formula_batch.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid::py {
namespace {

// A (row, col) key of set_cell_formula_batch: a tuple of exactly two
// integers (int, or any object with __index__ such as numpy's), each
// fitting an unsigned 32-bit number.
// None when the key is not one; what an __index__ raised goes out as it is.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> cell_key(PyObject* key) {
  // Tested before the items are touched, as the unchecked tuple macros below rely on a real tuple
  // with two entries.
  if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) return std::nullopt;
  std::uint32_t parts[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(key, i);
    // Sorts out floats and strings without raising anything: (1.0, 2) is simply no key, even
    // though 1.0 is a whole number.
    if (!PyIndex_Check(item)) return std::nullopt;
    const auto v = to_u32(item);
    if (!v) {
      const bool raised = v.error().code == ErrorCode::Raised;
      // Three ways to fail part here. An exception other than OverflowError stays pending and goes
      // out unchanged; an OverflowError is cleared and the key counts as a bad one, as for (-1,
      // 2); a failure that raised nothing needs no clearing.
      if (raised && !PyErr_ExceptionMatches(PyExc_OverflowError)) return fail(v.error());
      if (raised) PyErr_Clear();  // negative or too large: reported as a bad key
      return std::nullopt;
    }
    parts[i] = *v;
  }
  return std::pair{parts[0], parts[1]};
}

// A refusal of the entry at (row, col), told as "key (row, col): ...": the
// parameter is the dict, and the key says which of its entries.
Failure key_failure(std::uint32_t row, std::uint32_t col, Failure refused) {
  // The position is put in front of the old text, which is kept whole.
  refused.message = "key (" + std::to_string(row) + ", " + std::to_string(col) + "): " + refused.message;
  // The place is now told by the message, so the failure no longer carries a parameter name of its
  // own.
  refused.argument.clear();
  return refused;
}

// One entry of the batch, converted and checked; nothing is stored yet.
Result<FormulaAt> batch_entry(PyObject* key, PyObject* text) {
  // Two different outcomes are kept apart: a failed Result carries an exception raised by the key
  // and returns here, while an empty optional means the key has the wrong form and gets the
  // TypeError below.
  QV_ASSIGN_OR_RETURN(const auto cell, cell_key(key));
  if (!cell) return fail(ErrorCode::Type, "keys must be (row, col) tuples of integers");
  if (!PyUnicode_Check(text)) return fail(ErrorCode::Type, "values must be formula strings");
  const auto [row, col] = *cell;
  // cell_key vouches for 32-bit numbers and not for the sheet's limits, so (0, 5) gets this far.
  // The column is checked after the row has passed; with both outside, the message speaks of the
  // row.
  Status inside = check_grid_row(row, "row");
  if (inside) inside = check_grid_column(col, "col");
  if (!inside) return fail(key_failure(row, col, std::move(inside.error())));
  QV_ASSIGN_OR_RETURN(auto formula, to_text(text));
  // The text is copied into a string of the entry's own, because the caller lets go of the Python
  // object before the formulas are stored.
  return FormulaAt{row, col, std::string(formula)};
}

}  // namespace

// Stores and evaluates one formula; cells that depend on it keep their values until recalculate.
const Callable kVmSetCellFormula{
    .sig = {"Vm", "set_cell_formula", {{"row"}, {"col"}, {"formula"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Store a formula such as =SUM(A1:A3) in a cell of the active sheet (row and col "
           "1-based) and evaluate it at once against the current cells; the text is kept exactly "
           "as written. A function name may carry the prefix files write (=_xlfn.MAXIFS(...)); a call of "
           "a function the library does not have is #NAME?, its arguments not evaluated, where the "
           "evaluation reaches it, and every recalculate() evaluates the formula again. Cells "
           "that depend on it are not re-evaluated until recalculate(). A result "
           "that is an error value (#DIV/0!, #VALUE!, ...) is stored like any other. Raises "
           "ValueError when the formula does not parse (for syntax the applications have and the "
           "evaluated language lacks, such as ^ or A:A, the message says what is not supported and "
           "quotes the formula), calls a function with a wrong number of "
           "arguments, names a sheet (another or its own) or names one of the loaded workbook's "
           "defined names (formulas do not resolve them: the message names it), for a position "
           "outside the sheet, or when the cell is part of an array formula or data table over "
           "several cells, and "
           "MemoryError when it reads more cells than a formula may; the cell is then left unchanged. "
           "A formula in a table's header row names that column by its value (see set_cell).",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(const CellPos at, grid_cell_args(c, 0));
      QV_ASSIGN_OR_RETURN(auto formula, c.args.text(2));
      // The function table is passed in explicitly, the same one that recalculate and the batch
      // use, so a name resolves alike in all three. The header-following form is needed because a
      // formula may land in a table's header row.
      QV_TRY(set_cell_formula_following_headers(c.vm(), worksheet_functions(), at.row, at.col, formula));
      return none();
    }};

// Outcomes leave by two ways: a failed run becomes an exception, while formulas that got no fresh
// value are part of a successful report and become one warning.
const Callable kVmRecalculate{
    .sig = {"Vm", "recalculate", {}},
    .borrow = Borrow::Exclusive,
    .doc = "Re-evaluate every formula of the active sheet in dependency order, storing each "
           "result at once; formulas that do not parse, refer to another sheet, name one of "
           "the workbook's defined names (of the workbook, or of this sheet) or, loaded from a file, "
           "call a function the library does not have (wherever the call stands) keep their values, "
           "and so do formulas loaded from a file whose evaluation reaches CELL asking for what the "
           "library does not know (\"filename\", \"format\", \"width\", ...) or a function given an "
           "argument count it does not take (=FLOOR(A1,1,2), which set_cell_formula refuses); "
           "formulas that read them read those values. Every other formula gets a value, an error value such as #DIV/0! where the "
           "result is one (#VALUE! for a formula that cannot be evaluated, such as an entered one "
           "reaching a wrong argument count, or one that reads or makes more than 1,000,000 values). When a formula "
           "kept its previous value, could not be evaluated or lies on a circular reference, issues "
           "one RuntimeWarning that counts each kind and names its first five cells (with what a formula "
           "outside the evaluated language uses that is not supported, such as the defined name it "
           "names, the function it calls or the argument count refused); one formula's "
           "failure never stops the run. Raises MemoryError only when memory runs out, and Ctrl-C "
           "stops it within a fraction of a second (KeyboardInterrupt); the results stored before "
           "either stay, and a later recalculate() completes the sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      // Ctrl-C stops the run wherever it is.
      InterruptWatch watch(python_signal_hook());
      // The watch above has to stay alive during this call, as its lifetime is what makes the run
      // stoppable.
      auto report = as_python(recalculate(c.vm(), worksheet_functions()));
      // Running out of memory and a stop are the failures left; anything else
      // would be a fault of the run itself (recode keeps a stop one).
      if (!report && report.error().code != ErrorCode::Memory && report.error().code != ErrorCode::Raised)
        report = recode(std::move(report), ErrorCode::Runtime);
      QV_TRY(report);
      // Issued after the run, with the results already stored. When Python's warning filters turn
      // warnings into errors, warn fails and the method raises, but the new values stay in the
      // sheet.
      if (!report->everything_computed()) QV_TRY(warn(PyExc_RuntimeWarning, report->message()));
      return none();
    }};

// Works in two phases: the whole dict is first turned into entries, which may run Python code
// through __index__, and then the entries are stored in one call that no longer looks at the dict.
const Callable kVmSetCellFormulaBatch{
    .sig = {"Vm", "set_cell_formula_batch", {{"formulas"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Store several formulas at once from a dict {(row, col): formula}, in the dict's "
           "order, each evaluated as set_cell_formula does (a formula reads those stored before "
           "it); the table header cells it writes name their columns together once all are stored, "
           "as set_range's do (two columns may trade names). All or nothing: every key and value is checked, and every formula parsed, before "
           "the first is stored, and a formula refused later (one set_cell_formula would refuse, "
           "such as a wrong number of arguments) puts back every cell the call changed. TypeError "
           "for a key that is not a (row, col) tuple of integers or a value that is not a string; "
           "ValueError (MemoryError for a formula that reads more cells than a formula may) "
           "starting with the refused entry's key, as in \"key (3, 2): Unexpected end of "
           "formula\". Ctrl-C stops it within a fraction of a second (KeyboardInterrupt), "
           "storing none of its formulas.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto formulas, c.args.dict(0));
      std::vector<FormulaAt> entries;
      // The size is a hint taken before any key is converted; the vector still grows if more
      // entries arrive.
      entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(formulas)));
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* text = nullptr;
      // PyDict_Next lends its references and walks in insertion order, which thereby becomes the
      // order of storing and lets a later formula read an earlier one.
      while (PyDict_Next(formulas, &pos, &key, &text)) {
        // Held while they convert: a key's __index__ may empty the dict.
        const PyRef held_key = PyRef::borrow(key), held_text = PyRef::borrow(text);
        // A bad entry returns from here with nothing stored, however many good ones came before
        // it.
        QV_ASSIGN_OR_RETURN(auto entry, for_argument(batch_entry(held_key.get(), held_text.get()), "formulas"));
        entries.push_back(std::move(entry));
      }
      // Filled in by the batch call with the index of the entry it refused; it has a meaning only
      // after a failure that belongs to one entry.
      std::size_t refused = 0;
      Status stored;
      {
        // Ctrl-C stops the batch wherever it is, and it is undone.
        InterruptWatch watch(python_signal_hook());
        // Kept in a block of its own so the watch ends as soon as storing does, before the outcome
        // is sorted out below.
        stored = as_python(set_cell_formula_batch(c.vm(), worksheet_functions(), entries, &refused));
      }
      // A stop or a raised exception is not the fault of one formula, so it goes out without a key
      // in front.
      if (!stored && (stored.error().code == ErrorCode::Interrupted || stored.error().code == ErrorCode::Raised))
        return fail(std::move(stored.error()));
      // Entries keep the dict's order, so the index finds the key again: with {(1, 1): ..., (3,
      // 2): ...} and refused at 1, the message begins "key (3, 2): ".
      if (!stored) return fail(key_failure(entries[refused].row, entries[refused].col, std::move(stored.error())));
      return none();
    }};

}  // namespace quarvid::py
