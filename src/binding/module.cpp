// The module quarvid: its definition, with one execution step that adds the
// classes and the functions, in a fixed order, to the module and its __all__.
#include <vector>

#include "binding/excel_error.h"
#include "binding/module_functions.h"
#include "binding/stream_classes.h"
#include "binding/vm_object.h"

namespace quarvid::py {

namespace {

// Holds the function that builds the type, not the type, so nothing touches the interpreter before
// module_exec runs.
struct ClassEntry {
  const char* name;
  PyObject* (*type_object)();
};

// Classes in registration order: StreamReader, StreamWriter, ExcelError, Vm.
const ClassEntry kClasses[] = {
    {"StreamReader", stream_reader_type_object},
    {"StreamWriter", stream_writer_type_object},
    {"ExcelError", excel_error_type_object},
    {"Vm", vm_type_object},
};

// Functions in registration order: create_stream, hello, load_workbook,
// open_stream, run_macro.
PyMethodDef* function_table() {
  // Function objects keep a pointer to their definition, so the table must outlive them and must
  // not move: it is built once and not changed again.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> t = {
        module_function_def<kCreateStream>(),
        module_function_def<kHello>(),
        module_function_def<kLoadWorkbook>(),
        module_function_def<kOpenStream>(),
        module_function_def<kRunMacro>(),
    };
    // The null name ends the loop in module_exec.
    t.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return t;
  }();
  return table.data();
}

// Returns 0, or -1 with an exception set, as CPython asks of an execution step.
int module_exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    raise_failure(not_an_instance(module, "module").error());
    return -1;
  }
  for (const ClassEntry& c : kClasses) {
    PyObject* type = c.type_object();
    if (!type) return -1;
    // add_to_module consumes a reference even when it fails, so it gets a new one and the type's
    // static pointer keeps its own.
    if (add_to_module(module, c.name, Py_NewRef(type)) < 0) return -1;
  }
  // Handed to each function as its __module__.
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return -1;
  PyRef name_ref = PyRef::steal(module_name);
  for (PyMethodDef* def = function_table(); def->ml_name; ++def) {
    PyObject* fn = PyCFunction_NewEx(def, module, module_name);
    if (!fn) return -1;
    PyRef fn_ref = PyRef::steal(fn);
    // The bytes read from this string belong to it, so it must live until add_to_module has used
    // them.
    PyRef fname = PyRef::steal(PyObject_GetAttrString(fn, "__name__"));
    if (!fname) return -1;
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(fname.get(), &len);
    if (!s) return -1;
    if (add_to_module(module, std::string_view(s, static_cast<std::size_t>(len)), fn_ref.release()) < 0)
      return -1;
  }
  return 0;
}

// With an execution slot the interpreter creates the module itself and then calls module_exec on
// it.
PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

// A state size of 0: the module keeps nothing of its own, as the types and the function table are
// static.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "quarvid", "", 0, nullptr, kSlots,
                       nullptr, nullptr, nullptr};

}  // namespace

}  // namespace quarvid::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarvid() {
  // Returns the definition and not a finished module, which starts that two-step import.
  return PyModuleDef_Init(&quarvid::py::kModule);
}
