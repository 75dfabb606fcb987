// Module definition: multi-phase initialisation with one execution step.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject* hello(PyObject*, PyObject*) { return PyUnicode_FromString("Hello from quarvid!"); }

PyMethodDef kHello = {"hello", hello, METH_NOARGS, "hello()\n--\n\nReturn a greeting from quarvid."};

int module_exec(PyObject* module) {
  PyObject* all = PyList_New(0);
  if (!all) return -1;
  if (PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  PyObject* name = PyModule_GetNameObject(module);
  if (!name) return -1;
  PyObject* fn = PyCFunction_NewEx(&kHello, module, name);
  Py_DECREF(name);
  if (!fn) return -1;
  PyObject* fname = PyUnicode_FromString(kHello.ml_name);
  int rc = fname ? PyList_Append(all, fname) : -1;
  Py_XDECREF(fname);
  if (rc == 0) rc = PyModule_AddObject(module, kHello.ml_name, fn);
  if (rc < 0) Py_DECREF(fn);
  return rc;
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "quarvid", "", 0, nullptr, kSlots,
                       nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarvid() {
  return PyModuleDef_Init(&kModule);
}
