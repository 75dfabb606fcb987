#include "binding/vm_object.h"

#include <new>

#include "binding/callable.h"
#include "binding/vm_methods.h"
#include "types/background_release.h"

namespace quarvid::py {

namespace {

VmObject* as_object(PyObject* o) { return reinterpret_cast<VmObject*>(o); }

const Signature kNewSignature{"Vm", "__new__", {{"on_msgbox", "\"skip\""}}};

PyObject* alloc_with(PyTypeObject* type, Vm&& vm) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return nullptr;  // the workbook is dropped by the caller
  new (&as_object(o)->vm) Vm(std::move(vm));
  new (&as_object(o)->flag) BorrowFlag();
  return o;
}

PyObject* vm_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_frame([&]() -> Result<PyRef> {
    QV_ASSIGN_OR_RETURN(auto bound, bind_tuple(kNewSignature, args, kwargs));
    ArgReader a(bound);
    QV_ASSIGN_OR_RETURN(const bool raises, msgbox_raises_arg(a, 0));
    Vm vm;
    vm.vba.msgbox_raises = raises;
    PyObject* o = alloc_with(type, std::move(vm));
    if (!o) return py_raised();
    return PyRef::steal(o);
  });
}

// A workbook of this many cells takes some tens of milliseconds to free, a
// loaded one of millions a second or more.
constexpr std::uint64_t kLargeWorkbookCells = 250'000;

bool is_large(const Vm& vm) {
  std::uint64_t cells = 0;
  for (const auto& [key, entry] : vm.entries()) cells += entry.cells.size();
  return cells >= kLargeWorkbookCells;
}

void vm_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Vm& vm = as_object(self)->vm;
  // A large workbook is freed on a thread of its own: `del`, and a Ctrl-C
  // that drops the workbook a load has just built, return at once. The
  // workbook holds no host object, and nothing else refers to it now.
  if (is_large(vm)) release_in_background(std::move(vm));
  vm.~Vm();
  type->tp_free(self);
  Py_DECREF(type);
}

const char kDoc[] =
    "Vm(on_msgbox=\"skip\")\n--\n\n"
    "A workbook and the VBA engine that runs macros against it. Create one, fill it "
    "with set_cell or set_range, run a macro with run, and read the results back with "
    "get_cell, get_range or cells. on_msgbox=\"error\" makes MsgBox raise instead of "
    "being skipped.";

}  // namespace

PyObject* vm_type_object() {
  static PyObject* type = nullptr;  // one per process, kept for good
  if (type) return type;
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(vm_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(vm_dealloc)},
      {Py_tp_methods, vm_method_table()},
      {Py_tp_doc, const_cast<char*>(kDoc)},
      {0, nullptr}};
  static PyType_Spec type_spec = {"builtins.Vm", static_cast<int>(sizeof(VmObject)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  type = PyType_FromSpec(&type_spec);
  return type;
}

Result<bool> msgbox_raises_arg(const ArgReader& args, std::size_t index) {
  if (args.raw(index) == nullptr) return false;
  QV_ASSIGN_OR_RETURN(auto text, args.text(index));
  return text == "error";
}

Result<PyRef> create_vm_object(Vm vm) {
  PyObject* type = vm_type_object();
  if (!type) return py_raised();
  PyObject* o = alloc_with(reinterpret_cast<PyTypeObject*>(type), std::move(vm));
  if (!o) return py_raised();
  return PyRef::steal(o);
}

PyObject* invoke_vm_method(const Callable& m, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return invoke(m, self, &as_object(self)->flag, &as_object(self)->vm, args, nargs, kwnames);
}

}  // namespace quarvid::py
