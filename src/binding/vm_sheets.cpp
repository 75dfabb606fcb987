// Vm methods that select, create and report on sheets.
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/vm.h"

namespace quarvid::py {

const Callable kVmSetSheet{
    .sig = {"Vm", "set_sheet", {{"name"}, {"index", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Make a sheet the active one, creating it when it does not exist. index (0-based) "
           "places a newly created sheet among the existing ones instead of appending it; it is "
           "ignored for an existing sheet and clamped to the sheet count rather than refused.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto index, c.args.opt_u64(1));
      Vm& vm = c.vm();
      std::optional<std::size_t> at;
      if (index) at = static_cast<std::size_t>(*index);
      vm.set_sheet(name, at);
      QV_TRY(vm.select_active_sheet(name));
      return none();
    }};

const Callable kVmSheetState{
    .sig = {"Vm", "sheet_state", {{"name"}}},
    .borrow = Borrow::Shared,
    .doc = "Return a sheet's visibility: \"visible\", \"hidden\" or \"veryHidden\". Raises "
           "ValueError for a name that matches no sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto state, c.vm().sheet_state(name));
      return to_py_str(sheet_state_text(state));
    }};

const Callable kVmActiveSheet{
    .sig = {"Vm", "active_sheet", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the name of the active sheet (lower-cased).",
    .body = [](Call& c) -> Result<PyRef> { return to_py_str(c.vm().active_sheet_key()); }};

const Callable kVmSheetNames{
    .sig = {"Vm", "sheet_names", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the names of all sheets, lower-cased and sorted (not in tab order).",
    .body = [](Call& c) -> Result<PyRef> {
      const auto names = c.vm().sorted_sheet_names();
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
      if (!list) return py_raised();
      for (std::size_t i = 0; i < names.size(); ++i) {
        QV_ASSIGN_OR_RETURN(auto name, to_py_str(names[i]));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
      }
      return list;
    }};

const Callable kVmGetSheet{
    .sig = {"Vm", "get_sheet", {{"name"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the non-empty cells of a named sheet as a dict {(row, col): value}; an "
           "empty dict for a name that matches no sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      const Vm& vm = c.vm();
      const Sheet* sheet = vm.sheet_by_name(name);
      if (!sheet) return cells_to_pydict(Sheet());
      return cells_to_pydict(*sheet);
    }};

}  // namespace quarvid::py
