/*
 * Hands the rows of a worksheet to Python as an iterator. The constructor and open_stream both go
 * through open_reader, which moves an opened StreamReaderState into a new Python object; the
 * iterator slot then pulls one row at a time from that state and turns it into a list. Calls on
 * the finished object share its borrow flag, taken shared to look and exclusive to advance or
 * close.
 */
#include <new>

#include "binding/callable.h"
#include "binding/module_functions.h"
#include "binding/stream_classes.h"
#include "binding/values.h"
#include "reader/package_reader.h"
#include "stream/stream_reader.h"

namespace quarvid::py {

namespace {

// tp_alloc hands out zeroed memory and runs no C++ constructor, so open_reader builds these
// members with placement new and stream_reader_dealloc destroys state and path by hand. A new
// member with a destructor needs a line in both places.
struct StreamReaderObject {
  PyObject_HEAD
  StreamReaderState state;
  std::string path;  // named by the OSError of a failed read
  bool include_row_numbers;
  BorrowFlag flag;
};

StreamReaderObject* as_object(PyObject* o) { return reinterpret_cast<StreamReaderObject*>(o); }
BorrowFlag& flag_of(PyObject* o) { return as_object(o)->flag; }

// open_reader reads its arguments by their position in this list, 0 for path up to 3 for max_rows,
// whichever way it is called. A reordering here has to be matched by the indices there.
const std::vector<Param> kParams = {{"path"}, {"sheet", "None"}, {"include_row_numbers", "False"}, {"max_rows", "None"}};
const Signature kNewSignature{"StreamReader", "__new__", kParams};

// open_stream and the constructor: the same checks, the same reader.
Result<PyRef> open_reader(PyTypeObject* type, const ArgReader& a) {
  QV_ASSIGN_OR_RETURN(auto path, a.path(0));
  QV_ASSIGN_OR_RETURN(auto sheet, a.opt_text(1));
  bool include_row_numbers = false;
  if (a.raw(2)) {
    QV_ASSIGN_OR_RETURN(include_row_numbers, a.boolean(2));
  }
  QV_ASSIGN_OR_RETURN(auto max_rows, a.opt_u64(3));
  QV_ASSIGN_OR_RETURN(auto state, naming_file(StreamReaderState::open(path, sheet, max_rows), path));
  // A warning raised as an exception drops the state here, which stops the
  // worker.
  if (state.date1904()) QV_TRY(warn(PyExc_RuntimeWarning, date1904_warning(path)));
  // Allocation comes after everything that can be refused. stream_reader_dealloc destroys state
  // and path without asking whether they were built, so there must be no early return between the
  // null check and the last placement new.
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return py_raised();  // the state, dropped here, stops the worker
  new (&as_object(o)->state) StreamReaderState(std::move(state));
  new (&as_object(o)->path) std::string(std::move(path));
  as_object(o)->include_row_numbers = include_row_numbers;
  new (&as_object(o)->flag) BorrowFlag();
  return PyRef::steal(o);
}

PyObject* stream_reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_frame([&]() -> Result<PyRef> {
    QV_ASSIGN_OR_RETURN(auto bound, bind_tuple(kNewSignature, args, kwargs));
    return open_reader(type, ArgReader(bound));
  });
}

// The type is fetched first because self is gone after tp_free. Instances of a type made by
// PyType_FromSpec hold a reference to it, which is given back last.
void stream_reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_object(self)->state.~StreamReaderState();  // the worker stops at its next send
  as_object(self)->path.~basic_string();
  type->tp_free(self);
  Py_DECREF(type);
}

// PyList_New leaves the slots null and PyList_SET_ITEM takes over the reference, hence release().
// If a cell fails to convert, the list is dropped with its remaining slots null, which lists
// allow.
Result<PyRef> row_to_py(const WorksheetRow& row, bool include_row_numbers) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(row.cells.size())));
  if (!list) return py_raised();
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    QV_ASSIGN_OR_RETURN(auto item, value_to_py(row.cells[i]));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  if (!include_row_numbers) return list;
  // The k format reads an unsigned long, so the cast must match it; O adds a reference of its own,
  // and list still drops its one on return. Row 3 holding 1 and an empty cell becomes (3, [1,
  // None]).
  PyObject* pair = Py_BuildValue("(kO)", static_cast<unsigned long>(row.number), list.get());
  if (!pair) return py_raised();
  return PyRef::steal(pair);
}

PyObject* stream_reader_iter(PyObject* self) {
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(flag_of(self), Borrow::Shared));
    // The reader is its own iterator, so a second for loop goes on where the first one stopped.
    return PyRef::borrow(self);
  });
}

// A null result without an exception ends the iteration.
PyObject* stream_reader_next(PyObject* self) {
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(flag_of(self), Borrow::Exclusive));
    StreamReaderObject* o = as_object(self);
    QV_ASSIGN_OR_RETURN(auto row, naming_file(o->state.next(), o->path));
    if (!row) return PyRef();
    QV_ASSIGN_OR_RETURN(auto item, row_to_py(*row, o->include_row_numbers));
    // Counted after the conversion, so a row that could not be turned into Python values is not
    // counted.
    o->state.count_row();
    return item;
  });
}

PyObject* stream_reader_closed(PyObject* self, void*) {
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(flag_of(self), Borrow::Shared));
    return PyRef::borrow(as_object(self)->state.closed() ? Py_True : Py_False);
  });
}

const Callable kEnter{
    .sig = {"StreamReader", "__enter__", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the reader itself.",
    .body = [](Call& c) -> Result<PyRef> { return PyRef::borrow(c.self); }};

const Callable kExit{
    .sig = {"StreamReader", "__exit__", {{"_ty"}, {"_value"}, {"_tb"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Close the reader; an exception raised in the with-block propagates.",
    .body = [](Call& c) -> Result<PyRef> {
      as_object(c.self)->state.close();
      return PyRef::borrow(Py_False);
    }};

const Callable kClose{
    .sig = {"StreamReader", "close", {}},
    .borrow = Borrow::Exclusive,
    .doc = "Stop reading and release the worker's receiver; the reader is closed afterwards.",
    .body = [](Call& c) -> Result<PyRef> {
      as_object(c.self)->state.close();
      return none();
    }};

PyMethodDef* method_table() {
  static PyMethodDef table[] = {
      instance_method_def<kEnter, flag_of>(),
      instance_method_def<kExit, flag_of>(),
      instance_method_def<kClose, flag_of>(),
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

PyGetSetDef kGetSet[] = {
    {"closed", stream_reader_closed, nullptr,
     "Whether the reader has been closed explicitly or is exhausted.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// CPython cuts the first line, up to the -- and the blank line, into __text_signature__. It
// repeats the names and defaults of kParams by hand, so the two change together.
const char kDoc[] =
    "StreamReader(path, sheet=None, include_row_numbers=False, max_rows=None)\n--\n\n"
    "The rows of one worksheet of an .xlsx or .xlsm file, read on a worker thread and "
    "handed over one at a time as lists of values (None where a cell has no value), "
    "without loading the workbook. With include_row_numbers each row comes as "
    "(row number, values); max_rows stops after that many rows.";

}  // namespace

// Returns a pointer the caller does not own. If PyType_FromSpec fails, type stays null with the
// Python exception set, so callers must check for null, and the next call tries again.
PyObject* stream_reader_type_object() {
  static PyObject* type = nullptr;  // one per process, kept for good
  if (type) return type;
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(stream_reader_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(stream_reader_dealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(stream_reader_iter)},
      {Py_tp_iternext, reinterpret_cast<void*>(stream_reader_next)},
      {Py_tp_methods, method_table()},
      {Py_tp_getset, kGetSet},
      {Py_tp_doc, const_cast<char*>(kDoc)},
      {0, nullptr}};
  // The part before the last dot becomes __module__. Without Py_TPFLAGS_BASETYPE Python code
  // cannot subclass the type, and the immutable flag keeps it from setting attributes on it.
  static PyType_Spec type_spec = {"builtins.StreamReader", static_cast<int>(sizeof(StreamReaderObject)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  type = PyType_FromSpec(&type_spec);
  return type;
}

const Callable kOpenStream{
    .sig = {"", "open_stream", kParams},
    .doc = "Open one worksheet of an .xlsx or .xlsm file for reading row by row and return a "
           "StreamReader (the same as calling StreamReader(...)): rows come as lists of values from "
           "column A (None where a cell has no value), read on a worker thread in a few MiB of memory "
           "whatever the sheet's size. sheet names the sheet as load_workbook matches it (by default "
           "the first worksheet, past any chart sheet); rows without cells are not delivered, so with "
           "include_row_numbers each row comes as (row number, values) to place it; max_rows stops after "
           "that many rows. Raises OSError when the file cannot be read, is an .ods (not streamed: "
           "load_workbook reads it) or has no such worksheet, ValueError for a "
           "max_rows of 0. A workbook in the 1904 date system gives a RuntimeWarning: its date serials "
           "are read as 1900-system serials, 1,462 days early.",
    .body = [](Call& c) -> Result<PyRef> {
      PyObject* type = stream_reader_type_object();
      if (!type) return py_raised();
      return open_reader(reinterpret_cast<PyTypeObject*>(type), c.args);
    }};

}  // namespace quarvid::py
