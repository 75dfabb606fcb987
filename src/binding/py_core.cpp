/*
 * Carries a Python call into C++ and its result or failure back out. bind_fast and bind_tuple sort
 * the arguments into one slot per parameter, ArgReader converts a slot when the body asks for it,
 * and raise_failure turns a Failure into the Python exception. BorrowGuard lets one thread at a
 * time use an object, and makes others wait with the interpreter lock released. The borrow flags
 * and the list of waiters have no lock of their own, so they must be touched with the interpreter
 * lock held.
 */
#include "binding/py_core.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "types/os_failure.h"

namespace quarvid::py {

// ---- failures -------------------------------------------------------------

PyObject* panic_exception_type() {
  // If the creation fails, null is returned with that error set, and the next call tries again.
  static PyObject* type = nullptr;  // one per process, kept for good
  if (!type)
    type = PyErr_NewExceptionWithDoc(
        "quarvid.PanicException",
        "An internal consistency failure of quarvid. Derives from BaseException so that "
        "handlers for Exception do not swallow it.",
        PyExc_BaseException, nullptr);
  return type;
}

void raise_panic(const char* message) noexcept {
  const char* text = message && *message ? message : "quarvid: internal consistency failure";
  // Printed before any Python call, so the message is seen even when the exception cannot be made.
  std::fprintf(stderr, "quarvid: internal error: %s\n", text);
  PyObject* type = panic_exception_type();
  if (!type) return;  // its own creation failed; that error stays set
  PyErr_SetString(type, text);
}

// ---- borrow flag ----------------------------------------------------------

namespace {

// A thread waiting for an object, in a list of all of them (kept under the
// interpreter lock), for finding circles of waits.
struct Waiter {
  // Lives on the waiting thread's stack and is linked into the list just for the duration of
  // wait_for.
  unsigned long thread;
  const BorrowFlag* flag;
  Waiter* next;
};
// Newest first. It is changed and walked with the interpreter lock held, not under g_wake_mutex.
Waiter* g_waiters = nullptr;

// Waiters sleep here without the interpreter lock; each release that finds
// waiters counts a new generation and wakes them all to look again.
std::mutex g_wake_mutex;
std::condition_variable g_wake;
std::uint64_t g_generation = 0;  // guarded by g_wake_mutex

// How long a waiter sleeps before it looks for pending signals.
constexpr auto kSignalPollInterval = std::chrono::milliseconds(20);

std::uint64_t wake_generation() {
  std::lock_guard lock(g_wake_mutex);
  return g_generation;
}

void wake_waiters() {
  {
    // Counting under the mutex closes the gap between a waiter's test and its sleep: it sees the
    // new number or is woken. The notify comes after the unlock, so a woken thread does not run
    // straight into a held mutex.
    std::lock_guard lock(g_wake_mutex);
    ++g_generation;
  }
  g_wake.notify_all();
}

const Waiter* waiter_of(unsigned long thread) {
  for (const Waiter* w = g_waiters; w != nullptr; w = w->next)
    if (w->thread == thread) return w;
  // The thread is not waiting for an object.
  return nullptr;
}

// Whether waiting for `flag` would close a circle: its holder waits for an
// object whose holder waits ... for an object `me` holds.
bool wait_closes_circle(const BorrowFlag& flag, unsigned long me) {
  // Example: thread 1 holds A and waits for B, while thread 2 holds B and asks for A. The walk
  // starts at A, finds thread 1, follows it to B and finds thread 2, the asker: a circle.
  std::size_t waiters = 0;
  for (const Waiter* w = g_waiters; w != nullptr; w = w->next) ++waiters;
  const BorrowFlag* f = &flag;
  // Each thread waits for one object at a time: no chain is longer than
  // the list.
  for (std::size_t step = 0; step <= waiters && f->state != 0; ++step) {
    // One thread at a time holds a flag, even a shared one, so `owner` names the sole holder.
    if (f->owner == me) return true;
    const Waiter* w = waiter_of(f->owner);
    // The holder is not waiting for an object, so the chain ends here without a circle.
    if (w == nullptr) return false;
    f = w->flag;
  }
  return false;
}

// A borrow the object's state does not allow this thread: a shared one
// under the exclusive borrow, or the exclusive one under any.
std::unexpected<Failure> borrow_refused(const BorrowFlag& flag, Borrow kind) {
  // Every other case reads "Already borrowed": the exclusive borrow under an exclusive one, and a
  // shared one refused because another thread's shared borrow closes a circle.
  const bool under_exclusive = kind == Borrow::Shared && flag.state < 0;
  return fail(ErrorCode::Runtime, under_exclusive ? "Already mutably borrowed" : "Already borrowed");
}

// Waits until `flag` is free and no earlier waiter is due, without the
// interpreter lock while it sleeps.
Status wait_for(BorrowFlag& flag, Borrow kind, unsigned long me) {
  // Linked by address, so leave() must run before each return, or the list would point into a dead
  // stack frame.
  Waiter self{me, &flag, g_waiters};
  g_waiters = &self;
  // Tells a releasing guard that there is somebody to wake.
  ++flag.waiting;
  const auto leave = [&] {
    // Walks the links and not the nodes, so the head and a middle entry come out the same way. The
    // entry is in the list until this runs, so the walk needs no test for its end.
    Waiter** link = &g_waiters;
    while (*link != &self) link = &(*link)->next;
    *link = self.next;
    // With the last waiter gone nobody is left to keep the object for, and newcomers may take it
    // directly.
    if (--flag.waiting == 0) flag.handed_over = false;
  };
  // A newcomer sleeps at least once when the object was handed over to
  // the threads already waiting; after a sleep, a free object is taken.
  bool slept = false;
  // A wake-up is just a hint: the state is tested again after each sleep with the interpreter lock
  // held, as another waiter may have been faster.
  while (flag.state != 0 || (flag.handed_over && !slept)) {
    // Asked again on each turn, because the holder may start to wait after this thread has gone to
    // sleep. Refusing breaks what would be a deadlock.
    if (flag.state != 0 && wait_closes_circle(flag, me)) {
      leave();
      return borrow_refused(flag, kind);
    }
    // Read while the interpreter lock is still held. A release needs that lock, so one that comes
    // after the state was tested changes the number and ends the sleep at once.
    const std::uint64_t seen = wake_generation();
    // The holder needs the interpreter lock to finish its call; keeping it here would block both
    // threads.
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock lock(g_wake_mutex);
      g_wake.wait_for(lock, kSignalPollInterval, [&] { return g_generation != seen; });
    }
    // The mutex was released with the block above. Taking the interpreter lock while holding it
    // could deadlock with a releasing thread, which takes the two in the opposite order.
    Py_END_ALLOW_THREADS
    slept = true;
    // At most about 20 ms of sleep pass before this is asked, so Ctrl-C can end a long wait; the
    // handler's exception goes out.
    if (PyErr_CheckSignals() < 0) {
      leave();
      // Another waiter may take the object now.
      if (flag.state == 0 && flag.waiting > 0) wake_waiters();
      return py_raised();
    }
  }
  leave();
  // The handover is used up. The interpreter lock is held from the last test of the state until
  // take() sets it, so no other thread gets in between.
  flag.handed_over = false;
  return {};
}

}  // namespace

BorrowGuard::~BorrowGuard() {
  // Null when nothing was taken: no object to borrow, Borrow::None, or a refused take.
  if (!flag_) return;
  if (kind_ == Borrow::Exclusive) flag_->state = 0;
  else --flag_->state;
  // An inner guard of nested shared borrows brings the state from 2 to 1 and wakes nobody; the
  // outermost one frees the object.
  if (flag_->state == 0 && flag_->waiting > 0) {
    // Without this mark the releasing thread could take the object again at once, before a waiter
    // has woken.
    flag_->handed_over = true;
    wake_waiters();
  }
}

// The state is 0 when free, -1 under the exclusive borrow, and otherwise the number of nested
// shared borrows of one thread.
Status BorrowGuard::take(BorrowFlag& flag, Borrow kind) {
  if (kind == Borrow::None) return {};
  const unsigned long me = PyThread_get_thread_ident();
  // This thread must not wait here: it would wait for itself.
  if (flag.state != 0 && flag.owner == me) {
    // Python code this thread runs during a call re-enters the object:
    // shared borrows nest, nothing else does.
    if (kind == Borrow::Exclusive || flag.state < 0) return borrow_refused(flag, kind);
    ++flag.state;
  } else {
    // Another thread's shared borrow is waited for too, even when a shared one is asked. A free
    // object that was handed over also goes this way, so that earlier waiters come first.
    if (flag.state != 0 || flag.handed_over) QV_TRY(wait_for(flag, kind, me));
    flag.state = kind == Borrow::Shared ? 1 : -1;
    // Left as it is on release, so it means something just while the state is not 0.
    flag.owner = me;
  }
  // Set after success alone, so that the destructor of a refused guard gives back nothing.
  flag_ = &flag;
  kind_ = kind;
  return {};
}

// ---- signatures and matching ------------------------------------------------

std::size_t Signature::required_count() const {
  std::size_t n = 0;
  for (const Param& p : params) n += p.required() ? 1 : 0;
  return n;
}

// Gives "Vm.get_cell()" for a method and "hello()" for a function, whose owner is empty.
std::string Signature::full_name() const {
  std::string s;
  if (!owner.empty()) {
    s.append(owner);
    s += '.';
  }
  s.append(name);
  s += "()";
  return s;
}

std::string Signature::text_signature(bool with_self) const {
  std::string s(name);
  s += '(';
  bool first = true;
  if (with_self) {
    s += "$self";
    first = false;
  }
  for (const Param& p : params) {
    if (!first) s += ", ";
    first = false;
    s.append(p.name);
    if (!p.required()) {
      s += '=';
      // The default is kept as display text; it is not evaluated here.
      s.append(p.default_text);
    }
  }
  s += ')';
  return s;
}

namespace {

std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Gives 'a', then 'a' and 'b', then 'a', 'b', and 'c'.
    if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += '\'';
    s.append(names[i]);
    s += '\'';
  }
  return s;
}

// Matches one keyword argument.
Status bind_keyword(const Signature& sig, BoundArgs& out, PyObject* key, PyObject* value) {
  Py_ssize_t len = 0;
  const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
  // Null has two causes: a key that is no string, with no exception set, or a string that has no
  // UTF-8 form (a lone surrogate), whose exception is already raised.
  if (!k) {
    if (PyErr_Occurred()) return py_raised();
    return fail(ErrorCode::Type, sig.full_name() + " keywords must be strings");
  }
  const std::string_view kname(k, static_cast<std::size_t>(len));
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i].name != kname) continue;
    // The slot was filled by position or by an earlier keyword, as in get_cell(1, 2, row=3).
    if (out.slots[i] != nullptr)
      return fail(ErrorCode::Type,
                  sig.full_name() + " got multiple values for argument '" + std::string(kname) + "'");
    // The slots hold borrowed pointers, so the caller's arguments must outlive the BoundArgs.
    out.slots[i] = value;
    return {};
  }
  return fail(ErrorCode::Type,
              sig.full_name() + " got an unexpected keyword argument '" + std::string(kname) + "'");
}

Status bind_positional(const Signature& sig, BoundArgs& out, PyObject* const* args,
                       Py_ssize_t nargs) {
  const std::size_t n = static_cast<std::size_t>(nargs);
  const std::size_t total = sig.params.size();
  // Just too many arguments are refused here; too few may still be completed by keywords, which
  // finish_binding judges.
  if (n > total) {
    const std::size_t required = sig.required_count();
    const char* verb = n == 1 ? "was" : "were";
    // Reads "takes from 1 to 3 positional arguments but 4 were given", or "takes 0 positional
    // arguments but 1 was given".
    std::string msg = sig.full_name() + " takes ";
    if (required == total) msg += std::to_string(total);
    else msg += "from " + std::to_string(required) + " to " + std::to_string(total);
    msg += " positional arguments but " + std::to_string(n) + " " + verb + " given";
    return fail(ErrorCode::Type, std::move(msg));
  }
  for (std::size_t i = 0; i < n; ++i) out.slots[i] = args[i];
  return {};
}

// Runs after both positions and keywords are in. A slot still null belongs to a parameter with a
// default, and the readers take it as omitted.
Result<BoundArgs> finish_binding(const Signature& sig, BoundArgs out) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < sig.params.size(); ++i)
    if (sig.params[i].required() && out.slots[i] == nullptr) missing.push_back(sig.params[i].name);
  if (!missing.empty()) {
    // For two missing names: "missing 2 required positional arguments: 'row' and 'col'".
    return fail(ErrorCode::Type,
                sig.full_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                    (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
  }
  return out;
}

}  // namespace

Result<BoundArgs> bind_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  BoundArgs out;
  out.sig = &sig;
  // Positions go first, so that a keyword naming a filled slot is noticed.
  QV_TRY(bind_positional(sig, out, args, nargs));
  if (kwnames) {
    // The keyword values follow the positional ones in the same array. With nargs = 1 and kwnames
    // = ("col",) the value of col is args[1].
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i)
      QV_TRY(bind_keyword(sig, out, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]));
  }
  return finish_binding(sig, out);
}

Result<BoundArgs> bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs) {
  BoundArgs out;
  out.sig = &sig;
  const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
  // A tuple stores its items in one block, so the address of the first serves as the array
  // bind_positional reads.
  QV_TRY(bind_positional(sig, out, args ? &PyTuple_GET_ITEM(args, 0) : nullptr, nargs));
  if (kwargs) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) QV_TRY(bind_keyword(sig, out, key, value));
  }
  return finish_binding(sig, out);
}

// ---- converters -------------------------------------------------------------

void argument_note(std::string_view param) {
  // Taken out of the interpreter while add_note runs, because calling into Python with an
  // exception set is not allowed.
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  std::string note = "while processing '" + std::string(param) + "'";
  PyObject* r = PyObject_CallMethod(exc, "add_note", "s#", note.data(), static_cast<Py_ssize_t>(note.size()));
  if (r) Py_DECREF(r);
  else PyErr_Clear();  // the error goes out without its note
  // Puts the original exception back and gives up the reference to it.
  PyErr_SetRaisedException(exc);
}

namespace {

std::string type_qualname(PyObject* o) {
  PyObject* name = PyType_GetQualName(Py_TYPE(o));
  // This name goes into the text of another error, so a failure to get it is cleared and replaced
  // by a placeholder.
  if (!name) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &len);
  std::string out = s ? std::string(s, static_cast<std::size_t>(len)) : "<failed to extract type name>";
  if (!s) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

}  // namespace

std::string type_full_name(PyObject* o) {
  std::string name = type_qualname(o);
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__");
  if (!module) {
    PyErr_Clear();
    return name;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_Check(module) ? PyUnicode_AsUTF8AndSize(module, &len) : nullptr;
  if (!s) PyErr_Clear();
  const std::string_view module_name = s ? std::string_view(s, static_cast<std::size_t>(len)) : std::string_view();
  // Gives "decimal.Decimal" but plain "int". The view points into `module`, so the name is built
  // before that reference is dropped.
  if (!module_name.empty() && module_name != "builtins") name = std::string(module_name) + "." + name;
  Py_DECREF(module);
  return name;
}

std::unexpected<Failure> not_an_instance(PyObject* o, std::string_view expected) {
  return fail(ErrorCode::Type,
              "'" + type_qualname(o) + "' object is not an instance of '" + std::string(expected) + "'");
}

Result<std::string_view> to_text(PyObject* o) {
  if (o == Py_None) return fail(ErrorCode::Type, "'None' is not an instance of 'str'");
  if (!PyUnicode_Check(o)) return not_an_instance(o, "str");
  // The view points to UTF-8 text kept by the str object itself, so it holds only while the object
  // lives.
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &len);
  if (!s) return py_raised();
  return std::string_view(s, static_cast<std::size_t>(len));
}

bool is_numpy_bool(PyObject* o) {
  const char* tp = Py_TYPE(o)->tp_name;
  // A cheap test that turns away most objects without an attribute lookup. numpy is recognized by
  // name, so it need not be imported or linked.
  if (std::string_view(tp).substr(0, 6) != "numpy.") return false;
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__");
  if (!module) {
    PyErr_Clear();
    return false;
  }
  const bool in_numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_DECREF(module);
  if (!in_numpy) return false;
  const char* dot = std::strrchr(tp, '.');
  const std::string_view short_name = dot ? dot + 1 : tp;
  // The type is called bool_ before numpy 2 and bool from there on.
  return short_name == "bool_" || short_name == "bool";
}

Result<bool> numpy_bool_truth(PyObject* o) {
  const int t = PyObject_IsTrue(o);
  if (t < 0) return py_raised();
  return t != 0;
}

// Just the two singletons and numpy's booleans pass; 1, 0 and other truthy objects are refused.
Result<bool> to_bool(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  if (is_numpy_bool(o)) return numpy_bool_truth(o);
  return not_an_instance(o, "bool");
}

namespace {

// After a conversion failed: its TypeError or OverflowError says the
// object has no reading of this kind (cleared: the next one is tried);
// any other exception stays raised and goes out.
template <typename T>
Result<std::optional<T>> refused_or_raised() {
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
    return py_raised();
  PyErr_Clear();
  return std::optional<T>();
}

}  // namespace

// Three outcomes: a value, an empty optional when the object does not read as an integer, and a
// failure when its __index__ raised something else.
Result<std::optional<PyRef>> index_of(PyObject* o) {
  if (!PyIndex_Check(o)) return std::optional<PyRef>();
  PyRef index = PyRef::steal(PyNumber_Index(o));
  if (!index) return refused_or_raised<PyRef>();
  return std::optional<PyRef>(std::move(index));
}

// Text has no float slot, so "1.5" does not count as a number here although float("1.5") works.
bool has_own_float(PyObject* o) {
  const PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
  return PyFloat_Check(o) || (number != nullptr && number->nb_float != nullptr);
}

Result<std::optional<double>> float_of(PyObject* o) {
  // An object with just __index__ is let through as well, because PyFloat_AsDouble falls back to
  // it.
  if (!has_own_float(o) && !PyIndex_Check(o)) return std::optional<double>();
  const double d = PyFloat_AsDouble(o);
  // -1.0 is both a valid result and the error mark, so the raised exception decides.
  if (d == -1.0 && PyErr_Occurred()) return refused_or_raised<double>();
  return std::optional<double>(d);
}

// An integer beyond the range of a double, such as 10**400, gives the empty optional.
Result<std::optional<double>> int_as_float(PyObject* integer) {
  const double d = PyLong_AsDouble(integer);
  if (d == -1.0 && PyErr_Occurred()) return refused_or_raised<double>();
  return std::optional<double>(d);
}

Result<double> to_f64(PyObject* o) {
  // Exact floats are read directly; anything else may run the object's own __float__. Unlike
  // float_of, a refusal here stays raised.
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  const double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) return py_raised();
  return d;
}

Result<std::int64_t> to_i64(PyObject* o) {
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) return py_raised();
  return static_cast<std::int64_t>(v);
}

Result<std::int32_t> to_i32(PyObject* o) {
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    // 2**70 does not fit 64 bits and fails here, while 2**40 fits and fails the range test below.
    // Both end in the same message.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return py_raised();
    PyErr_Clear();
    return fail(ErrorCode::Overflow, kOutOfRange);
  }
  if (v < INT32_MIN || v > INT32_MAX) return fail(ErrorCode::Overflow, kOutOfRange);
  return static_cast<std::int32_t>(v);
}

Result<std::uint64_t> to_u64(PyObject* o) {
  PyRef index;
  // PyLong_AsUnsignedLongLong takes nothing but an int, so __index__ is applied first; `index`
  // keeps that new object alive while `o` points to it.
  if (!PyLong_Check(o)) {
    index = PyRef::steal(PyNumber_Index(o));
    if (!index) return py_raised();
    o = index.get();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  // A negative number raises OverflowError and leaves this way too.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return py_raised();
  return static_cast<std::uint64_t>(v);
}

Result<std::uint32_t> to_u32(PyObject* o) {
  QV_ASSIGN_OR_RETURN(auto v, to_u64(o));
  // 4294967295 is the last value taken; 4294967296 is refused.
  if (v > UINT32_MAX) return fail(ErrorCode::Overflow, kOutOfRange);
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<std::string>> to_text_list(PyObject* o) {
  // A str is itself a sequence: without this test "abc" would become three one-letter texts.
  if (PyUnicode_Check(o)) return fail(ErrorCode::Type, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) return not_an_instance(o, "Sequence");
  PyRef seq = PyRef::steal(PySequence_Fast(o, "expected a sequence"));
  if (!seq) return py_raised();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    QV_ASSIGN_OR_RETURN(auto text, to_text(PySequence_Fast_GET_ITEM(seq.get(), i)));
    // Copied, because the view belongs to the item and the result may outlive it.
    out.emplace_back(text);
  }
  return out;
}

Result<PyRef> argument_iterator(PyObject* o, std::string_view param) {
  PyRef it = PyRef::steal(PyObject_GetIter(o));
  if (!it) return for_argument(Result<PyRef>(py_raised()), param);
  return it;
}

Result<PyObject*> to_dict(PyObject* o) {
  if (!PyDict_Check(o)) return not_an_instance(o, "dict");
  return o;
}

// ---- ArgReader ----------------------------------------------------------------

template <typename T>
Result<T> ArgReader::noted(std::size_t i, Result<T> r) const {
  // The failure becomes a Python exception right here so that the note with the parameter's name
  // can be attached. What is passed on says just that an exception is set.
  if (!r) {
    raise_failure(r.error());
    argument_note(args_.sig->params[i].name);
    return py_raised();
  }
  return r;
}

Result<std::string> ArgReader::text(std::size_t i) const {
  QV_ASSIGN_OR_RETURN(const std::string_view text, noted(i, to_text(args_[i])));
  return std::string(text);
}

Result<std::string> ArgReader::path(std::size_t i) const {
  QV_ASSIGN_OR_RETURN(std::string text, text(i));
  QV_TRY(check_path_text(text));
  return text;
}

Result<std::optional<std::string>> ArgReader::opt_text(std::size_t i) const {
  if (absent(i)) return std::optional<std::string>();
  QV_ASSIGN_OR_RETURN(auto t, text(i));
  return std::optional<std::string>(std::move(t));
}

Result<bool> ArgReader::boolean(std::size_t i) const { return noted(i, to_bool(args_[i])); }
Result<double> ArgReader::f64(std::size_t i) const { return noted(i, to_f64(args_[i])); }
Result<std::int32_t> ArgReader::i32(std::size_t i) const { return noted(i, to_i32(args_[i])); }
Result<std::int64_t> ArgReader::i64(std::size_t i) const { return noted(i, to_i64(args_[i])); }
Result<std::uint32_t> ArgReader::u32(std::size_t i) const { return noted(i, to_u32(args_[i])); }
Result<std::uint64_t> ArgReader::u64(std::size_t i) const { return noted(i, to_u64(args_[i])); }

namespace {
template <typename T, typename F>
Result<std::optional<T>> optional_of(bool absent, F&& convert) {
  if (absent) return std::optional<T>();
  // The converter runs just for a present argument, and its failure passes through unchanged.
  QV_ASSIGN_OR_RETURN(T value, convert());
  return std::optional<T>(std::move(value));
}
}  // namespace

Result<std::optional<double>> ArgReader::opt_f64(std::size_t i) const {
  return optional_of<double>(absent(i), [&] { return f64(i); });
}
Result<std::optional<std::int32_t>> ArgReader::opt_i32(std::size_t i) const {
  return optional_of<std::int32_t>(absent(i), [&] { return i32(i); });
}
Result<std::optional<std::int64_t>> ArgReader::opt_i64(std::size_t i) const {
  return optional_of<std::int64_t>(absent(i), [&] { return i64(i); });
}
Result<std::optional<std::uint32_t>> ArgReader::opt_u32(std::size_t i) const {
  return optional_of<std::uint32_t>(absent(i), [&] { return u32(i); });
}
Result<std::optional<std::uint64_t>> ArgReader::opt_u64(std::size_t i) const {
  return optional_of<std::uint64_t>(absent(i), [&] { return u64(i); });
}
Result<std::vector<std::string>> ArgReader::text_list(std::size_t i) const {
  return noted(i, to_text_list(args_[i]));
}
Result<std::optional<std::vector<std::string>>> ArgReader::opt_text_list(std::size_t i) const {
  return optional_of<std::vector<std::string>>(absent(i), [&] { return text_list(i); });
}
Result<PyObject*> ArgReader::dict(std::size_t i) const { return noted(i, to_dict(args_[i])); }
Result<PyObject*> ArgReader::opt_dict(std::size_t i) const {
  // Null here is a success that means no dict was given, so the caller tests the pointer as well
  // as the Result.
  if (absent(i)) return static_cast<PyObject*>(nullptr);
  return dict(i);
}

// ---- helpers ---------------------------------------------------------------------

Result<PyRef> to_py_str(std::string_view text) {
  // Bytes that are not valid UTF-8 raise UnicodeDecodeError.
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) return py_raised();
  return PyRef::steal(s);
}

Result<PyRef> none() { return PyRef::borrow(Py_None); }

InterruptHook python_signal_hook() {
  // A non-zero answer means that a signal handler raised, and its exception stays set. The call
  // needs the interpreter lock; the context pointer is unused.
  return InterruptHook{[](void*) { return PyErr_CheckSignals() != 0; }, nullptr};
}

Status warn(PyObject* category, std::string_view message) {
  const std::string text(message);
  // Negative when the warning filters turn this warning into an exception, which then goes out as
  // the failure.
  if (PyErr_WarnEx(category, text.c_str(), 1) < 0) return py_raised();
  return {};
}

int add_to_module(PyObject* module, std::string_view name, PyObject* object) {
  // The reference is taken over at once, so it is given back on each way out, failures included.
  PyRef owned = PyRef::steal(object);
  if (!owned) return -1;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // A missing __all__ alone leads to a new list; any other error of the lookup stays raised.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      // The list may be null here, hence the form that accepts null.
      Py_XDECREF(all);
      return -1;
    }
  }
  PyRef all_ref = PyRef::steal(all);
  auto py_name = to_py_str(name);
  if (!py_name) return -1;
  if (PyList_Append(all, py_name->get()) < 0) return -1;
  // The module takes its own reference; `owned` drops the one handed in.
  return PyObject_SetAttr(module, py_name->get(), owned.get());
}

namespace {

PyObject* exception_type(ErrorCode code) {
  switch (code) {
    case ErrorCode::Value: return PyExc_ValueError;
    case ErrorCode::Type: return PyExc_TypeError;
    case ErrorCode::Overflow: return PyExc_OverflowError;
    case ErrorCode::Memory: return PyExc_MemoryError;
    case ErrorCode::File: return PyExc_OSError;
    case ErrorCode::Syntax: return PyExc_SyntaxError;
    case ErrorCode::Runtime: return PyExc_RuntimeError;
    case ErrorCode::Interrupted: return PyExc_KeyboardInterrupt;
    case ErrorCode::Import: return PyExc_ImportError;
    case ErrorCode::CellError:
    case ErrorCode::FormulaRefused: return PyExc_ValueError;
    // No type: the exception is already set in the interpreter, and raise_failure leaves it there.
    case ErrorCode::Raised: break;
  }
  return nullptr;
}

// The exception of a failure, set as the interpreter's current one. A File
// failure that names its file is OSError(errno, strerror, filename), whose
// constructor picks the subclass (FileNotFoundError, ...); without an errno
// (a file that is not a package, a special file) the errno is None, as
// CPython's own OSError(None, text, filename) has it.
void set_exception(PyObject* type, const Failure& failure) {
  const std::string& message = failure.message;
  const std::string& filename = failure.path;
  const auto size = [](const std::string& s) { return static_cast<Py_ssize_t>(s.size()); };
  PyObject* value = nullptr;
  if (failure.code != ErrorCode::File || (failure.os_errno == 0 && filename.empty())) {
    value = PyUnicode_FromStringAndSize(message.data(), size(message));
  } else if (filename.empty()) {
    // A tuple as the value is unpacked into the constructor's arguments, so this becomes
    // OSError(errno, message).
    value = Py_BuildValue("(is#)", failure.os_errno, message.data(), size(message));
  } else if (failure.os_errno != 0) {
    value = Py_BuildValue("(is#s#)", failure.os_errno, message.data(), size(message), filename.data(), size(filename));
  } else {
    value = Py_BuildValue("(Os#s#)", Py_None, message.data(), size(message), filename.data(), size(filename));
  }
  // Building the value failed and raised its own error, which goes out instead.
  if (!value) return;
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

}  // namespace

std::unexpected<Failure> raise_syntax_error(std::string_view message, const SyntaxErrorLocation& at) {
  // The constructor wants (message, (filename, line, offset, text, end line, end offset)). If the
  // tuple cannot be built, that error is the one raised, so an exception is set either way.
  PyObject* args = Py_BuildValue("(s#(s#lls#ll))", message.data(), static_cast<Py_ssize_t>(message.size()),
                                 at.filename.data(), static_cast<Py_ssize_t>(at.filename.size()), at.lineno,
                                 at.offset, at.text.data(), static_cast<Py_ssize_t>(at.text.size()),
                                 at.end_lineno, at.end_offset);
  if (args != nullptr) {
    PyErr_SetObject(PyExc_SyntaxError, args);
    Py_DECREF(args);
  }
  return py_raised();
}

void raise_failure(const Failure& failure) {
  PyObject* type = exception_type(failure.code);
  if (type == nullptr) {
    // Returning to CPython with a failure but no exception would be reported as a SystemError, so
    // the inconsistency gets its own exception.
    if (!PyErr_Occurred()) {
      PyErr_SetString(panic_exception_type(), "a failure was reported without an exception");
      return;
    }
    // An exception Python raised while an argument was converted (an object
    // that is not iterable, a value of no cell type) names that argument too.
    if (!failure.argument.empty()) argument_note(failure.argument);
    return;
  }
  set_exception(type, failure);
  // Also adds the note when set_exception ended with a different error than the one meant.
  if (!failure.argument.empty() && PyErr_Occurred()) argument_note(failure.argument);
}

}  // namespace quarvid::py
