/*
 * Takes rows from Python and turns them into a one-sheet workbook. The constructor and
 * create_stream share create_writer, which moves a StreamWriterState into a new Python object. An
 * append converts the whole row to Values before giving it to the state; close and the end of a
 * with-block both finish the workbook through close_writer. The properties look at the same state
 * under the shared borrow, while append and closing take the exclusive one.
 */
#include <new>

#include "binding/callable.h"
#include "binding/module_functions.h"
#include "binding/stream_classes.h"
#include "binding/values.h"
#include "stream/stream_writer.h"
#include "types/cell_range.h"

namespace quarvid::py {

namespace {

// Built and taken down by hand: create_writer constructs the members in memory from tp_alloc, and
// stream_writer_dealloc runs the destructors of state and path.
struct StreamWriterObject {
  PyObject_HEAD
  StreamWriterState state;
  std::string path;  // named by the OSError of a failed write
  BorrowFlag flag;
};

StreamWriterObject* as_object(PyObject* o) { return reinterpret_cast<StreamWriterObject*>(o); }
BorrowFlag& flag_of(PyObject* o) { return as_object(o)->flag; }
StreamWriterState& state_of(const Call& c) { return as_object(c.self)->state; }
// Writes the rows; an OSError names the file.
Status close_writer(const Call& c) { return naming_file(state_of(c).close(), as_object(c.self)->path); }

const std::vector<Param> kParams = {{"path"}, {"max_pending_bytes", "None"}};
const Signature kNewSignature{"StreamWriter", "__new__", kParams};

// create_stream and the constructor: the same checks, the same writer.
Result<PyRef> create_writer(PyTypeObject* type, const ArgReader& a) {
  QV_ASSIGN_OR_RETURN(auto path, a.path(0));
  QV_ASSIGN_OR_RETURN(auto limit, a.opt_u64(1));
  // The limit goes on as it was read and nothing is checked here, so the default and the accepted
  // range are up to StreamWriterState::create.
  QV_ASSIGN_OR_RETURN(auto state, naming_file(StreamWriterState::create(path, limit), path));
  // The object is allocated once nothing more can be refused, because its dealloc would destroy
  // members not yet built. If the allocation fails, the local state is destroyed on return.
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return py_raised();
  new (&as_object(o)->state) StreamWriterState(std::move(state));
  new (&as_object(o)->path) std::string(std::move(path));
  new (&as_object(o)->flag) BorrowFlag();
  return PyRef::steal(o);
}

PyObject* stream_writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_frame([&]() -> Result<PyRef> {
    QV_ASSIGN_OR_RETURN(auto bound, bind_tuple(kNewSignature, args, kwargs));
    return create_writer(type, ArgReader(bound));
  });
}

void stream_writer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_object(self)->state.~StreamWriterState();  // pending rows are discarded, nothing is written
  as_object(self)->path.~basic_string();
  type->tp_free(self);
  Py_DECREF(type);
}

// A read-only property under the shared borrow.
template <typename F>
PyObject* property(PyObject* self, F&& get) {
  // The getter may give a PyRef, as writer_closed does, or a Result<PyRef>, as the counts do; the
  // lambda's declared return type takes both.
  return run_frame([&]() -> Result<PyRef> {
    BorrowGuard guard;
    QV_TRY(guard.take(flag_of(self), Borrow::Shared));
    return get(as_object(self)->state);
  });
}

// The values of one row (any iterable but a text, bytes or a mapping), converted; a refusal names
// `param`, what the iterable itself raises goes out as it is. A row has room
// for kMaxSheetColumns values: the iteration stops at the first one past
// them, as Vm.append_row's does, so an endless iterable is refused too.
Result<std::vector<Value>> row_values(PyObject* values, std::string_view param) {
  std::vector<Value> row;
  // Kept and budgeted items have the same limit, so collect_row cannot drop an item silently:
  // 16,384 values leave the budget at 0 and the next one is refused.
  std::uint64_t budget = kMaxSheetColumns;
  // Tested before iterating, because a str is iterable too: "abc" would become three cells.
  QV_TRY(refuse_scalar_row(values, param));
  QV_TRY(collect_row(values, row, kMaxSheetColumns, budget, param,
                     [] { return row_past_last_column("append"); }));
  return row;
}

Result<PyRef> py_u64(std::uint64_t v) {
  PyObject* o = PyLong_FromUnsignedLongLong(v);
  if (!o) return py_raised();
  return PyRef::steal(o);
}

PyObject* writer_closed(PyObject* self, void*) {
  return property(self, [](const StreamWriterState& s) { return PyRef::borrow(s.closed() ? Py_True : Py_False); });
}
PyObject* writer_row_count(PyObject* self, void*) {
  return property(self, [](const StreamWriterState& s) { return py_u64(s.row_count()); });
}
PyObject* writer_pending_bytes(PyObject* self, void*) {
  return property(self, [](const StreamWriterState& s) { return py_u64(s.pending_bytes()); });
}
PyObject* writer_max_pending_bytes(PyObject* self, void*) {
  return property(self, [](const StreamWriterState& s) { return py_u64(s.max_pending_bytes()); });
}

const Callable kEnter{
    .sig = {"StreamWriter", "__enter__", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the writer itself.",
    .body = [](Call& c) -> Result<PyRef> { return PyRef::borrow(c.self); }};

const Callable kExit{
    .sig = {"StreamWriter", "__exit__", {{"_ty"}, {"_value"}, {"_tb"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Write the rows and close, also when the with-block raised; its exception propagates.",
    .body = [](Call& c) -> Result<PyRef> {
      // A failed write returns here, and its error then takes the place of one raised in the
      // with-block. The block's exception is not looked at, so rows appended before it are written
      // too. After an explicit close() inside the block, close_writer runs a second time.
      QV_TRY(close_writer(c));
      return PyRef::borrow(Py_False);
    }};

const Callable kAppend{
    .sig = {"StreamWriter", "append", {{"values"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Add one row of values (any iterable of None, bool, int, float, str or ExcelError, at most "
           "16,384 of them; a str, bytes or a mapping raises TypeError) as the next row of the sheet, "
           "from column A. The row is written out (compressed, "
           "to a scratch file beside the path) once the rows held reach a batch or the byte budget.",
    .body = [](Call& c) -> Result<PyRef> {
      StreamWriterState& state = state_of(c);
      // Asked before the iterable is touched, so a generator given to a closed writer loses no
      // items.
      QV_TRY(state.check_open());
      // The row is complete before the state sees it: a fifth value that cannot be converted
      // leaves the sheet without the four before it.
      QV_ASSIGN_OR_RETURN(std::vector<Value> row, row_values(c.args.raw(0), c.args.name(0)));
      QV_TRY(naming_file(state.append(std::move(row)), as_object(c.self)->path));
      return none();
    }};

const Callable kClose{
    .sig = {"StreamWriter", "close", {}},
    .borrow = Borrow::Exclusive,
    .doc = "Finish the one-sheet workbook and put it at the path in one step (a file already there is "
           "replaced whole or not at all), then close the writer. When writing fails the writer stays "
           "open with its rows, so rows can still be added and close tried again.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_TRY(close_writer(c));
      return none();
    }};

PyMethodDef* method_table() {
  // The type keeps pointers into this table after it is built, so the table has to be static; the
  // null entry marks its end.
  static PyMethodDef table[] = {
      instance_method_def<kEnter, flag_of>(),
      instance_method_def<kExit, flag_of>(),
      instance_method_def<kAppend, flag_of>(),
      instance_method_def<kClose, flag_of>(),
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

// The null setters make these properties read-only, so the budget cannot be changed through them
// after construction; the all-null entry ends the table.
PyGetSetDef kGetSet[] = {
    {"closed", writer_closed, nullptr, "Whether the writer has already written its rows and closed.", nullptr},
    {"row_count", writer_row_count, nullptr, "The rows accepted so far (0 once closed).", nullptr},
    {"pending_bytes", writer_pending_bytes, nullptr,
     "The bytes of sheet XML held in memory, not yet written out.", nullptr},
    {"max_pending_bytes", writer_max_pending_bytes, nullptr,
     "The writer's budget for what it holds in memory.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The signature line up to the -- is what inspect.signature shows, and must be kept equal to
// kParams.
const char kDoc[] =
    "StreamWriter(path, max_pending_bytes=None)\n--\n\n"
    "Writes rows as a workbook with one sheet: .ods for a path ending in .ods, .xlsx "
    "otherwise. Rows are written out as they come, so memory stays flat however many "
    "there are; at most max_pending_bytes (64 MiB by default) of them are held in memory. "
    "close(), or the end of a with-block, puts the finished file at the path in one step; "
    "until then the path is not touched.";

}  // namespace

// A failed PyType_FromSpec leaves type null, so the next call builds again; the caller passes on
// the pending exception and owns no reference to the result.
PyObject* stream_writer_type_object() {
  static PyObject* type = nullptr;  // one per process, kept for good
  if (type) return type;
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(stream_writer_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(stream_writer_dealloc)},
      {Py_tp_methods, method_table()},
      {Py_tp_getset, kGetSet},
      {Py_tp_doc, const_cast<char*>(kDoc)},
      {0, nullptr}};
  // tp_alloc reserves this many bytes per object, so the size must be that of the whole struct
  // with its C++ members.
  static PyType_Spec type_spec = {"builtins.StreamWriter", static_cast<int>(sizeof(StreamWriterObject)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  type = PyType_FromSpec(&type_spec);
  return type;
}

const Callable kCreateStream{
    .sig = {"", "create_stream", kParams},
    .doc = "Return a StreamWriter for path (the same as calling StreamWriter(...)): append rows of "
           "values, then close() (or leave a with-block) to put them at the path as a workbook with "
           "one sheet, .ods for a path ending in .ods and .xlsx otherwise. Rows are written out as they "
           "come; at most max_pending_bytes (64 MiB by default) of them are held in memory.",
    .body = [](Call& c) -> Result<PyRef> {
      PyObject* type = stream_writer_type_object();
      if (!type) return py_raised();
      return create_writer(reinterpret_cast<PyTypeObject*>(type), c.args);
    }};

}  // namespace quarvid::py
