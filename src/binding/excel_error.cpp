/*
 * Implements a Python class whose instances carry a C++ string and a borrow flag inside the Python
 * object's own memory. The type is built from the slot table on first use and shared by the
 * constructor slot and create_excel_error_object, which both make instances through alloc_with.
 * excel_error_dealloc undoes by hand what alloc_with constructed. Text and comparison slots read
 * the code under a shared borrow inside run_frame, while the hash and excel_error_code read it
 * directly.
 */
#include "binding/excel_error.h"

#include <new>

#include "binding/callable.h"

namespace quarvid::py {

namespace {

struct ExcelErrorObject {
  // Must stay first: as_object and CPython both treat the same address as the object's header.
  PyObject_HEAD
  std::string code;
  BorrowFlag flag;
};

// An unchecked cast; the caller must know that the object is of this type.
ExcelErrorObject* as_object(PyObject* o) { return reinterpret_cast<ExcelErrorObject*>(o); }

const Signature kNewSignature{"ExcelError", "__new__", {{"code"}}};

// Returns a new reference, or null with the exception tp_alloc raised.
PyObject* alloc_with(PyTypeObject* type, std::string code) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return nullptr;  // the code is dropped with this frame
  // tp_alloc gives zeroed bytes and runs no constructors, so the members are constructed in place
  // before anything reads them.
  new (&as_object(o)->code) std::string(std::move(code));
  new (&as_object(o)->flag) BorrowFlag();
  return o;
}

PyObject* excel_error_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_frame([&]() -> Result<PyRef> {
    QV_ASSIGN_OR_RETURN(auto bound, bind_tuple(kNewSignature, args, kwargs));
    QV_ASSIGN_OR_RETURN(auto code, ArgReader(bound).text(0));
    PyObject* o = alloc_with(type, std::move(code));
    if (!o) return py_raised();
    return PyRef::steal(o);
  });
}

void excel_error_dealloc(PyObject* self) {
  // Read first, because the object is gone once tp_free returns.
  PyTypeObject* type = Py_TYPE(self);
  as_object(self)->code.~basic_string();
  type->tp_free(self);
  // An instance of a heap type owns a reference to its type; without this one the type's count
  // would grow with each instance made.
  Py_DECREF(type);
}

// Runs f(code) under a shared borrow of the instance.
template <typename F>
PyObject* with_code(PyObject* self, F&& f) {
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(as_object(self)->flag, Borrow::Shared));
    return f(as_object(self)->code);
  });
}

PyObject* excel_error_str(PyObject* self) {
  return with_code(self, [](const std::string& code) { return to_py_str(code); });
}

PyObject* excel_error_repr(PyObject* self) {
  return with_code(self, [](const std::string& code) {
    return to_py_str("ExcelError('" + code + "')");  // the code as stored, unescaped
  });
}

PyObject* excel_error_code_get(PyObject* self, void*) { return excel_error_str(self); }

// "#REF!" and "#NUM!" both hash to 5 and are told apart by ==. A size is not negative, so it
// cannot be -1, which CPython reserves for errors.
Py_hash_t excel_error_hash(PyObject* self) {
  // Equal codes have equal lengths: consistent with ==, as cheap as it gets.
  return static_cast<Py_hash_t>(as_object(self)->code.size());
}

PyObject* excel_error_richcompare(PyObject* self, PyObject* other, int op) {
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(as_object(self)->flag, Borrow::Shared));
    switch (op) {
      case Py_EQ: {
        // Lets Python ask the other operand, and then fall back to identity, so comparing with a
        // foreign object gives False and not an error.
        if (!is_excel_error(other)) return PyRef::borrow(Py_NotImplemented);
        BorrowGuard other_guard;
        // For x == x the borrow taken above already covers both sides.
        if (other != self) QV_TRY(other_guard.take(as_object(other)->flag, Borrow::Shared));
        return PyRef::borrow(as_object(self)->code == as_object(other)->code ? Py_True : Py_False);
      }
      case Py_NE: {
        // Goes through the full == and negates it, so the two cannot disagree and a foreign
        // operand's own __eq__ is asked as well.
        PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
        if (!eq) return py_raised();
        const int truth = PyObject_IsTrue(eq.get());
        if (truth < 0) return py_raised();
        return PyRef::borrow(truth ? Py_False : Py_True);
      }
      // There is no order among codes: < and the like end in a TypeError unless the other operand
      // answers.
      default: return PyRef::borrow(Py_NotImplemented);
    }
  });
}

// No setter, so the attribute is read-only; the zero entry ends the table.
PyGetSetDef kGetSet[] = {
    {"code", excel_error_code_get, nullptr, "The error string, such as \"#N/A\".", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

const char kDoc[] =
    "ExcelError(code)\n--\n\n"
    "A spreadsheet cell error value such as \"#N/A\", \"#VALUE!\" or \"#DIV/0!\". "
    "get_cell and cells return one for error cells; set_cell accepts one to store an error. "
    "Any code may be made, but a cell holds only the errors applications write (the seven "
    "classic ones and #GETTING_DATA, #SPILL!, #CONNECT!, #BLOCKED!, #UNKNOWN!, #FIELD!, "
    "#CALC!, #BUSY!, in any letter case): storing another code raises ValueError.";

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(excel_error_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(excel_error_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(excel_error_repr)},
    {Py_tp_str, reinterpret_cast<void*>(excel_error_str)},
    {Py_tp_hash, reinterpret_cast<void*>(excel_error_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(excel_error_richcompare)},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr}};

// Without the base-type flag the class cannot be subclassed, and the immutable flag refuses
// setting attributes on it. The "builtins" prefix becomes its __module__, so type_full_name gives
// the bare name.
PyType_Spec kSpec = {"builtins.ExcelError", static_cast<int>(sizeof(ExcelErrorObject)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSlots};

}  // namespace

PyObject* excel_error_type_object() {
  static PyObject* type = nullptr;  // one per process, kept for good
  // A failure leaves null and a raised exception, and the next call tries again. The caller gets a
  // borrowed pointer.
  if (!type) type = PyType_FromSpec(&kSpec);
  return type;
}

bool is_excel_error(PyObject* o) {
  PyObject* type = excel_error_type_object();
  if (!type) {
    // A question with a yes or no answer must not leave an exception behind; without the type
    // there are no instances either.
    PyErr_Clear();
    return false;
  }
  return PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type));
}

// Refers into the object and takes no borrow: the caller keeps the object alive while using it.
const std::string& excel_error_code(PyObject* o) { return as_object(o)->code; }

Result<PyRef> create_excel_error_object(std::string code) {
  PyObject* type = excel_error_type_object();
  if (!type) return py_raised();
  PyObject* o = alloc_with(reinterpret_cast<PyTypeObject*>(type), std::move(code));
  if (!o) return py_raised();
  return PyRef::steal(o);
}

}  // namespace quarvid::py
