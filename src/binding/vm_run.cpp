// Macro runs: Vm.run and the module function run_macro. Both parse the VBA
// source first; a parse failure is a SyntaxError carrying the parser's
// message, and the Vm is left untouched.
#include "binding/module_functions.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "binding/vm_object.h"
#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// Asks Python whether a signal is pending and runs its handler; a handler
// that raised (KeyboardInterrupt for Ctrl-C) stops the macro.
bool python_signal_pending(void*) { return PyErr_CheckSignals() != 0; }

// Runs the Sub named `macro_name` of a parsed module on `vm`: run failures
// are RuntimeError, an interrupted run raises what the signal handler raised.
Status run_parsed_module(Vm& vm, const VbaModule& module, const std::string& macro_name) {
  Status status = vba::run_procedure(vm, module, macro_name, {&python_signal_pending, nullptr});
  if (!status && status.error().code == ErrorCode::Interrupted && PyErr_Occurred() != nullptr) {
    return py_raised();
  }
  return status;
}

Status run_vba(Vm& vm, const std::string& vba_code, const std::string& macro_name) {
  QV_ASSIGN_OR_RETURN(const VbaModule module, parse_module(vba_code));  // fails as SyntaxError
  return run_parsed_module(vm, module, macro_name);
}

}  // namespace

const Callable kVmRun{
    .sig = {"Vm", "run", {{"vba_code"}, {"macro_name"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Parse and execute vba_code, the full source of a VBA module, running the Sub named "
           "macro_name against this workbook. Raises SyntaxError when the source does not parse "
           "and RuntimeError when the run fails; changes made before a failure stay.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto vba_code, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto macro_name, c.args.text(1));
      QV_TRY(run_vba(c.vm(), vba_code, macro_name));
      return none();
    }};

const Callable kRunMacro{
    .sig = {"", "run_macro", {{"vba_code"}, {"macro_name"}, {"on_msgbox", "\"skip\""}}},
    .borrow = Borrow::None,
    .doc = "Run the Sub named macro_name from the full VBA source vba_code on a fresh Vm and "
           "return the resulting cells of its active sheet as a dict {(row, col): value}. "
           "on_msgbox is the MsgBox policy (\"skip\" or \"error\"). Raises SyntaxError when the "
           "source does not parse and RuntimeError when the run fails.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto vba_code, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto macro_name, c.args.text(1));
      QV_ASSIGN_OR_RETURN(const bool msgbox_raises, msgbox_raises_arg(c.args, 2));
      Vm vm;
      vm.vba.msgbox_raises = msgbox_raises;
      QV_TRY(run_vba(vm, vba_code, macro_name));
      return cells_to_pydict(vm.active_sheet());
    }};

}  // namespace quarvid::py
