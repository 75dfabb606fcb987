// The frame every Python call runs through: owned references, failures on
// their way to Python, argument matching and conversion, the borrow flag and
// the panic exception. This directory alone includes Python.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/exception_state.h"
#include "types/interrupt_watch.h"
#include "types/result.h"

namespace quarvid::py {

// An owned (strong) reference.
class PyRef {
 public:
  PyRef() = default;
  static PyRef steal(PyObject* o) { return PyRef(o); }
  static PyRef borrow(PyObject* o) {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(const PyRef& other) : p_(other.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// Failures travel through the binding as the core's own `Failure`
// (Result<T> / Status): a code and a message, turned into a Python exception
// in one place, `raise_failure`, when the call ends. A failure that Python
// raised itself (a conversion, an allocation, an exception from Python code
// the call ran) has the code Raised: the interpreter already holds it.
inline std::unexpected<Failure> py_raised() { return fail(ErrorCode::Raised, {}); }

// Sets the interpreter's exception from a failure: the exception type its
// code names, with the message as the one argument; a File failure that
// carries an errno becomes OSError(errno, strerror, filename), whose
// constructor picks the subclass (FileNotFoundError, ...). A Raised failure
// leaves the exception already set. Either way a failure that names its
// argument (`for_argument`) adds the note "while processing '{}'".
void raise_failure(const Failure& failure);

// A File failure of an operation on the file at `path` names it, so the
// OSError carries `filename` also when it has no errno ("Not a zip
// archive"). A failure that names a file already keeps it.
template <typename T>
Result<T> naming_file(Result<T> r, std::string_view path) {
  if (!r && r.error().code == ErrorCode::File && r.error().path.empty()) r.error().path = path;
  return r;
}

// Where a SyntaxError stands in its source: Python's own fields (lines and
// columns from 1, columns in characters, the end exclusive).
struct SyntaxErrorLocation {
  std::string_view filename;
  long lineno = 0;
  long offset = 0;
  long end_lineno = 0;
  long end_offset = 0;
  std::string_view text;  // the offending line
};

// Sets SyntaxError(message, (filename, lineno, offset, text, end_lineno,
// end_offset)): the message stays the exception's `msg`, and tracebacks
// show the line with a caret under the place. Returns the Raised failure.
std::unexpected<Failure> raise_syntax_error(std::string_view message, const SyntaxErrorLocation& at);

// ---- the panic exception ------------------------------------------------

// The exception class of internal consistency failures; derives from
// BaseException so `except Exception` does not swallow it. Built once.
PyObject* panic_exception_type();

// Runs body() and turns its outcome into the CPython return convention: the
// result's new reference, or nullptr with the exception set. Internal errors
// (and any other C++ exception) become the panic exception, their message
// printed to stderr first.
template <typename F>
PyObject* run_frame(F&& body) noexcept;
void raise_panic(const char* message) noexcept;

// ---- the borrow flag ------------------------------------------------------

enum class Borrow { None, Shared, Exclusive };

// Who uses a Python object now. One thread at a time holds an object's
// borrows: shared ones (a query; several may nest) or the exclusive one (an
// edit). Every field is read and written under the interpreter lock.
struct BorrowFlag {
  // 0: free; > 0: that many shared borrows; -1: the exclusive borrow.
  std::int64_t state = 0;
  unsigned long owner = 0;  // the thread holding the borrows, while state != 0
  std::uint32_t waiting = 0;  // threads waiting for the object
  // Freed while threads waited: the next borrow is theirs, so a thread that
  // calls again and again cannot keep them waiting for good.
  bool handed_over = false;
};

class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard();
  // Takes a borrow of `kind`. When another thread holds the object, waits
  // for it without the interpreter lock (so that thread goes on), asking
  // for pending signals every few dozen milliseconds: a Ctrl-C ends the
  // wait with KeyboardInterrupt. The thread that holds the object (Python
  // code a call runs re-entering it), or a thread whose wait would close a
  // circle of threads each waiting for an object the next holds, is refused
  // at once with RuntimeError "Already mutably borrowed" (a shared borrow
  // under the exclusive one) or "Already borrowed".
  Status take(BorrowFlag& flag, Borrow kind);

 private:
  BorrowFlag* flag_ = nullptr;
  Borrow kind_ = Borrow::None;
};

// ---- argument description and matching ---------------------------------

inline constexpr std::size_t kMaxParams = 16;

struct Param {
  std::string_view name;
  // The default as shown in the text signature ("None", "1", "\"skip\"");
  // empty for a required parameter.
  std::string_view default_text{};
  bool required() const { return default_text.empty(); }
};

struct Signature {
  std::string_view owner;  // class name; empty for module functions
  std::string_view name;
  std::vector<Param> params;  // required ones first

  std::size_t required_count() const;
  // "Vm.get_cell()" or "hello()".
  std::string full_name() const;
  // "get_cell($self, row, col)" / "Vm(on_msgbox=\"skip\")" / "hello()".
  std::string text_signature(bool with_self) const;
};

// The arguments of one call matched to the parameters (borrowed references;
// nullptr for an omitted parameter).
struct BoundArgs {
  std::array<PyObject*, kMaxParams> slots{};
  const Signature* sig = nullptr;

  PyObject* operator[](std::size_t i) const { return slots[i]; }
  // Omitted or None.
  bool absent(std::size_t i) const { return slots[i] == nullptr || slots[i] == Py_None; }
};

// Fast-call convention: args[0..nargs) positional, then one value per name
// in kwnames.
Result<BoundArgs> bind_fast(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);
// tp_new convention: a tuple and an optional dict.
Result<BoundArgs> bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs);

// ---- converters -----------------------------------------------------------
// Each refuses with the host's own error and the note "while processing '{}'".

// Attaches the note to the interpreter's current exception.
void argument_note(std::string_view param);

Result<std::string_view> to_text(PyObject* o);  // valid while o lives
Result<bool> to_bool(PyObject* o);
Result<double> to_f64(PyObject* o);
Result<std::int32_t> to_i32(PyObject* o);
Result<std::int64_t> to_i64(PyObject* o);
Result<std::uint32_t> to_u32(PyObject* o);
Result<std::uint64_t> to_u64(PyObject* o);
Result<std::vector<std::string>> to_text_list(PyObject* o);
Result<PyObject*> to_dict(PyObject* o);
bool is_numpy_bool(PyObject* o);

// The readings of an object that runs its own Python code (__index__,
// __float__, __bool__), for the places that try several readings of one
// value in turn (cell values, the values of style dicts). Absent when the
// object's type has no such conversion, or when the conversion refuses the
// object with TypeError or OverflowError, as Python's own conversions say
// "not a number of this kind" or "too large for a float": the next reading
// is tried then. Anything else the conversion raises (ValueError,
// KeyboardInterrupt, MemoryError, ...) is a Raised failure, so it goes out
// as it is and the caller writes nothing.
// operator.index(o): an exact int.
Result<std::optional<PyRef>> index_of(PyObject* o);
// float(o): through __float__, else through __index__.
Result<std::optional<double>> float_of(PyObject* o);
// The float of an int (such as an index_of result) too large for 64 bits;
// absent when a float cannot hold it either.
Result<std::optional<double>> int_as_float(PyObject* integer);
// Whether o's type has a __float__ of its own (not only an __index__).
bool has_own_float(PyObject* o);
// The truth of numpy's bool scalar (its __bool__ is numpy's code).
Result<bool> numpy_bool_truth(PyObject* o);

// "'{}' object is not an instance of '{}'" as a TypeError.
std::unexpected<Failure> not_an_instance(PyObject* o, std::string_view expected);
// The name of o's type as type(o) shows it: its module (unless builtins),
// ".", its qualified name: "list", "datetime.date", "pandas.Timestamp".
std::string type_full_name(PyObject* o);

// The iterator over the argument `o` of parameter `param`; an object that
// is not iterable is refused with the parameter's note. (What the iterator
// raises later is the caller's own exception and gets no note.)
Result<PyRef> argument_iterator(PyObject* o, std::string_view param);

// Typed access to one bound argument, with the parameter note on refusal.
class ArgReader {
 public:
  explicit ArgReader(const BoundArgs& args) : args_(args) {}
  PyObject* raw(std::size_t i) const { return args_[i]; }
  bool absent(std::size_t i) const { return args_.absent(i); }
  // The name of parameter i, for refusals made after conversion.
  std::string_view name(std::size_t i) const { return args_.sig->params[i].name; }
  Result<std::string> text(std::size_t i) const;
  Result<std::optional<std::string>> opt_text(std::size_t i) const;
  // A file path: a text without NUL (ValueError "embedded null byte").
  Result<std::string> path(std::size_t i) const;
  Result<bool> boolean(std::size_t i) const;
  Result<double> f64(std::size_t i) const;
  Result<std::int32_t> i32(std::size_t i) const;
  Result<std::int64_t> i64(std::size_t i) const;
  Result<std::uint32_t> u32(std::size_t i) const;
  Result<std::uint64_t> u64(std::size_t i) const;
  Result<std::optional<double>> opt_f64(std::size_t i) const;
  Result<std::optional<std::int32_t>> opt_i32(std::size_t i) const;
  Result<std::optional<std::int64_t>> opt_i64(std::size_t i) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::size_t i) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::size_t i) const;
  Result<std::vector<std::string>> text_list(std::size_t i) const;
  Result<std::optional<std::vector<std::string>>> opt_text_list(std::size_t i) const;
  Result<PyObject*> dict(std::size_t i) const;
  Result<PyObject*> opt_dict(std::size_t i) const;  // nullptr when absent

 private:
  template <typename T>
  Result<T> noted(std::size_t i, Result<T> r) const;
  const BoundArgs& args_;
};

// ---- small helpers --------------------------------------------------------

Result<PyRef> to_py_str(std::string_view text);
Result<PyRef> none();
// Ctrl-C during a long call: the call installs an InterruptWatch
// (types/interrupt_watch.h) with this hook, which asks Python whether a
// signal is pending and runs its handler; a handler that raised
// (KeyboardInterrupt for Ctrl-C) stops the operation.
InterruptHook python_signal_hook();
// A failure of an operation watched with that hook, as Python sees it: a
// stop the handler asked for raises what the handler raised.
template <typename T>
Result<T> as_python(Result<T> r) {
  if (!r && r.error().code == ErrorCode::Interrupted && PyErr_Occurred() != nullptr) return py_raised();
  return r;
}

// Issues a warning of `category` (PyExc_RuntimeWarning, ...) through the
// warnings module, attributed to the calling Python line, so the user's
// filters apply: a filter that turns it into an exception makes this a
// Raised failure.
Status warn(PyObject* category, std::string_view message);
// Appends the name to the module's __all__ (created on first use) and sets
// the attribute; steals `object`.
int add_to_module(PyObject* module, std::string_view name, PyObject* object);

// ---- the frame ------------------------------------------------------------

template <typename F>
PyObject* run_frame(F&& body) noexcept {
  prepare_thread_for_exceptions();
  try {
    Result<PyRef> r = body();
    if (r) return r->release();
    raise_failure(r.error());
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    raise_panic(e.what());
    return nullptr;
  } catch (...) {
    raise_panic(nullptr);
    return nullptr;
  }
}

}  // namespace quarvid::py
