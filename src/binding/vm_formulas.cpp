// Vm methods that store formulas and recalculate the active sheet.
#include "binding/vm_methods.h"
#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "vm/vm.h"

namespace quarvid::py {
namespace {

// A (row, col) key of set_cell_formula_batch: a tuple of exactly two ints,
// each fitting an unsigned 32-bit number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_key(PyObject* key) {
  if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) return std::nullopt;
  std::uint32_t parts[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(key, i);
    if (!PyLong_Check(item)) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(item);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();  // negative or too large: reported as a bad key
      return std::nullopt;
    }
    if (v > UINT32_MAX) return std::nullopt;
    parts[i] = static_cast<std::uint32_t>(v);
  }
  return std::pair{parts[0], parts[1]};
}

}  // namespace

const Callable kVmSetCellFormula{
    .sig = {"Vm", "set_cell_formula", {{"row"}, {"col"}, {"formula"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Store a formula such as =SUM(A1:A3) in a cell of the active sheet (row and col "
           "1-based) and evaluate it at once against the current cells; the text is kept exactly "
           "as written. Cells that depend on it are not re-evaluated until recalculate(). A result "
           "that is an error value (#DIV/0!, #VALUE!, ...) is stored like any other. Raises "
           "ValueError when the formula does not parse, calls a function with a wrong number of "
           "arguments or refers to another sheet, and MemoryError when it reads more cells than a "
           "formula may; the cell is then left unchanged.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto row, c.args.u32(0));
      QV_ASSIGN_OR_RETURN(auto col, c.args.u32(1));
      QV_ASSIGN_OR_RETURN(auto formula, c.args.text(2));
      QV_TRY(set_cell_formula(c.vm(), worksheet_functions(), row, col, formula));
      return none();
    }};

const Callable kVmRecalculate{
    .sig = {"Vm", "recalculate", {}},
    .borrow = Borrow::Exclusive,
    .doc = "Re-evaluate every formula of the active sheet in dependency order, storing each "
           "result at once; formulas that do not parse or refer to another sheet keep their "
           "values. Every other formula gets a value, an error value such as #DIV/0! where the "
           "result is one (#VALUE! for a formula that cannot be evaluated, such as a wrong "
           "argument count). When a formula kept its previous value, could not be evaluated or "
           "lies on a circular reference, issues one RuntimeWarning that counts each kind and "
           "names the first cells. Raises MemoryError only when a formula reads more cells than a "
           "formula may; results stored before it stay.",
    .body = [](Call& c) -> Result<PyRef> {
      auto report = recalculate(c.vm(), worksheet_functions());
      // A size limit is the one failure left; anything else would be a fault
      // of the run itself.
      if (!report && report.error().code != ErrorCode::Memory) report = recode(std::move(report), ErrorCode::Runtime);
      QV_TRY(report);
      if (!report->everything_computed()) QV_TRY(warn(PyExc_RuntimeWarning, report->message()));
      return none();
    }};

const Callable kVmSetCellFormulaBatch{
    .sig = {"Vm", "set_cell_formula_batch", {{"formulas"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Store several formulas at once from a dict {(row, col): formula}, in the dict's "
           "order, each evaluated as set_cell_formula does. The first bad entry ends the call "
           "(TypeError for a key that is not a (row, col) tuple of integers or a value that is "
           "not a string, ValueError for a formula that fails); the entries before it stay "
           "stored.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto formulas, c.args.dict(0));
      // Many formulas reading the same ranges share their indexes.
      RangeCache ranges(c.vm().active_entry().cells);
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* text = nullptr;
      while (PyDict_Next(formulas, &pos, &key, &text)) {
        const auto cell = cell_key(key);
        if (!cell) return fail(ErrorCode::Type, "keys must be (row, col) tuples of integers");
        if (!PyUnicode_Check(text)) return fail(ErrorCode::Type, "values must be formula strings");
        QV_ASSIGN_OR_RETURN(auto formula, to_text(text));
        QV_TRY(set_cell_formula(c.vm(), worksheet_functions(), cell->first, cell->second, std::string(formula),
                                &ranges));
      }
      return none();
    }};

}  // namespace quarvid::py
