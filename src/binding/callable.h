// Declaring a Python-visible function or method: its signature (parameter
// names and defaults, from which the matching messages and the text
// signature for help() both come), the borrow it takes, its documentation
// and its body. One `Callable` constant per method; the entry templates
// below turn it into the C function CPython calls.
//
//   const Callable kVmGetCell{
//       .sig = {"Vm", "get_cell", {{"row"}, {"col"}}},
//       .borrow = Borrow::Shared,
//       .doc = "Return the value of a cell of the active sheet; None when empty.",
//       .body = [](Call& c) -> Result<PyRef> {
//         QV_ASSIGN_OR_RETURN(auto row, c.args.u32(0));
//         QV_ASSIGN_OR_RETURN(auto col, c.args.u32(1));
//         return value_to_py(c.vm().active_cell_value(row, col));
//       }};
#pragma once

#include <string>

#include "binding/py_core.h"

namespace quarvid {
class Vm;
}

namespace quarvid::py {

struct Call {
  PyObject* self;  // the instance, or the module for module functions
  ArgReader args;
  Vm* vm_ptr = nullptr;  // set for Vm methods
  Vm& vm() const { return *vm_ptr; }
};

using Body = Result<PyRef> (*)(Call&);
// CPython's fast call with keywords.
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Callable {
  Signature sig;
  Borrow borrow = Borrow::None;
  std::string_view doc;  // the description, without the signature
  Body body = nullptr;

  // "get_cell($self, row, col)\n--\n\n<doc>": CPython derives
  // __text_signature__ from this shape.
  std::string doc_with_signature(bool with_self) const;
  // No parameters: the no-argument convention; otherwise fast call with keywords.
  bool no_args() const { return sig.params.empty(); }
};

// The frame of one call: match the arguments, take the borrow of `flag`
// (none for module functions), run the body.
PyObject* invoke(const Callable& m, PyObject* self, BorrowFlag* flag, Vm* vm, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames);
// Defined with the Vm class.
PyObject* invoke_vm_method(const Callable& m, PyObject* self, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames);
inline PyObject* invoke_module_function(const Callable& f, PyObject* module, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames) {
  return invoke(f, module, nullptr, nullptr, args, nargs, kwnames);
}

template <const Callable& M>
PyObject* vm_fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return invoke_vm_method(M, self, args, nargs, kwnames);
}
template <const Callable& M>
PyObject* vm_noargs_entry(PyObject* self, PyObject*) {
  return invoke_vm_method(M, self, nullptr, 0, nullptr);
}
template <const Callable& M>
PyObject* module_fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return invoke_module_function(M, self, args, nargs, kwnames);
}
template <const Callable& M>
PyObject* module_noargs_entry(PyObject* self, PyObject*) {
  return invoke_module_function(M, self, nullptr, 0, nullptr);
}

// Methods of another class: FlagOf gives an instance's borrow flag; the body
// reaches its instance through Call::self.
template <const Callable& M, BorrowFlag& (*FlagOf)(PyObject*)>
PyObject* instance_fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return invoke(M, self, &FlagOf(self), nullptr, args, nargs, kwnames);
}
template <const Callable& M, BorrowFlag& (*FlagOf)(PyObject*)>
PyObject* instance_noargs_entry(PyObject* self, PyObject*) {
  return invoke(M, self, &FlagOf(self), nullptr, nullptr, 0, nullptr);
}

// The PyMethodDef of a callable; its doc text lives as long as the process.
PyMethodDef make_method_def(const Callable& m, PyCFunction noargs, FastFunction fast,
                            bool with_self);

template <const Callable& M>
PyMethodDef vm_method_def() {
  return make_method_def(M, &vm_noargs_entry<M>, &vm_fast_entry<M>, true);
}
template <const Callable& M, BorrowFlag& (*FlagOf)(PyObject*)>
PyMethodDef instance_method_def() {
  return make_method_def(M, &instance_noargs_entry<M, FlagOf>, &instance_fast_entry<M, FlagOf>, true);
}
template <const Callable& M>
PyMethodDef module_function_def() {
  return make_method_def(M, &module_noargs_entry<M>, &module_fast_entry<M>, false);
}

}  // namespace quarvid::py
