/*
 * Converts between cell Values and Python objects, in both directions. Towards Python, value_to_py
 * picks the object by the value's kind and calls itself for nested values, while rows_to_pylist
 * and cells_to_pydict build whole results through a ValueConverter that reuses the str of a shared
 * text. From Python, refuse_scalar_row turns away texts and mappings, and collect_row feeds a
 * row's items to py_to_value. Failures travel as a Result, made from the pending Python exception
 * or from a message.
 */
#include "binding/values.h"

#include <datetime.h>

#include <algorithm>
#include <string>

#include "binding/excel_error.h"
#include "types/cell_range.h"
#include "types/date_serial.h"
#include "vm/sheet.h"

namespace quarvid::py {

namespace {

constexpr std::int64_t kLastDateSerial = 2'958'465;  // 9999-12-31

bool datetime_api_loaded() {
  // PyDateTimeAPI stays null in this source until PyDateTime_IMPORT fills it, and the PyDate and
  // PyTime macros read through it. A failed import leaves an exception, cleared so that callers
  // can go on without dates.
  if (PyDateTimeAPI) return true;
  PyDateTime_IMPORT;
  if (PyDateTimeAPI) return true;
  PyErr_Clear();
  return false;
}

// The error a cell holds for an ExcelError's code, in any letter case; a
// code no application writes is refused rather than stored as another error.
Result<Value> error_value_of_code(std::string_view code) {
  if (const auto kind = error_kind_from_text_any_case(code)) return Value::error(*kind);
  std::string known;
  for (std::size_t i = 0; i < kErrorKindCount; ++i)
    known.append(i ? ", " : "").append(error_kind_text(static_cast<ErrorKind>(i)));
  return fail("unknown error code '" + std::string(code) + "': a cell error is one of " + known);
}

// A value no cell holds, refused with its type's name and, for the values
// that have another way into a cell (a date, a time of day, a missing value),
// that way.
std::unexpected<Failure> unsupported_value(PyObject* o) {
  const std::string type = type_full_name(o);
  std::string message = "Unsupported cell value type: " + type;
  // For a name without a dot rfind gives npos, and npos + 1 is 0, so such a name is kept whole.
  const std::string_view short_name = std::string_view(type).substr(type.rfind('.') + 1);
  const bool from_pandas = type.starts_with("pandas.");
  if (PyLong_Check(o)) {
    message += "; it is too large for a float";
  } else if (from_pandas && (short_name == "NaTType" || short_name == "NAType")) {
    // Tested before the dates because the type of pandas.NaT derives from datetime and would pass
    // PyDate_Check.
    message += "; write None for an empty cell";
  } else if (type == "numpy.datetime64" || (datetime_api_loaded() && PyDate_Check(o))) {
    message += "; write a date as its day serial and give the cell a date format with set_number_format (see the "
               "README), or as a formula (=DATE(2024,1,15))";
  } else if (datetime_api_loaded() && PyTime_Check(o)) {
    message += "; write a time of day as its fraction of a day and give the cell a time format with "
               "set_number_format (see the README), or as a formula (=TIME(8,30,0))";
  }
  return fail(ErrorCode::Type, std::move(message));
}

}  // namespace

// A date with a calendar day is a datetime.date, those before 1900 (below
// serial 0) included; a serial that no calendar date matches (0, which
// applications show as 1900-01-00, 60 for 1900-02-29, past 9999-12-31 or
// before year 1) is its serial number, as applications hold it.
Result<PyRef> date_to_py(std::int64_t serial) {
  const YearMonthDay ymd = serial < 0 ? date_of_serial_before_1900(serial) : serial_to_ymd(serial);
  // The last serial and the year are checked because PyDate_FromDate takes years 1 to 9999. If the
  // datetime module cannot be loaded, a date comes out as its serial: 45292 instead of 2024-01-01.
  if (serial == 0 || serial == 60 || serial > kLastDateSerial || ymd.year < 1 || !datetime_api_loaded()) {
    PyRef o = PyRef::steal(PyLong_FromLongLong(serial));
    if (!o) return py_raised();
    return o;
  }
  PyRef date = PyRef::steal(
      PyDate_FromDate(static_cast<int>(ymd.year), static_cast<int>(ymd.month), static_cast<int>(ymd.day)));
  if (!date) return py_raised();
  return date;
}

Result<Value> py_to_value(PyObject* o) {
  // Exact built-in types first: the common case, and unambiguous.
  if (o == Py_None) return Value::empty();
  // A bool derives from int, so the exact check lets True fall through to the bool test below.
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) {
      if (v == -1 && PyErr_Occurred()) return py_raised();
      return Value::integer(v);
    }
    // An int past 64 bits is stored as a float: 2**63 becomes 9223372036854775808.0. One too large
    // for a double, such as 10**400, is refused.
    QV_ASSIGN_OR_RETURN(const auto d, int_as_float(o));
    if (!d) return unsupported_value(o);
    return Value::floating(*d);
  }
  if (PyFloat_CheckExact(o)) return Value::floating(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_CheckExact(o)) {
    QV_ASSIGN_OR_RETURN(auto text, to_text(o));
    return Value::str(std::string(text));
  }
  // The general order: bool, index conversion, float conversion, str,
  // ExcelError. Each conversion runs the object's own code at most once, and
  // what that code raises goes out as it is: nothing is written then.
  if (PyBool_Check(o)) return Value::boolean(o == Py_True);
  // Truth values are settled before index_of, so that one is not taken for the number 1.
  if (is_numpy_bool(o)) {
    QV_ASSIGN_OR_RETURN(const bool truth, numpy_bool_truth(o));
    return Value::boolean(truth);
  }
  QV_ASSIGN_OR_RETURN(const auto index, index_of(o));
  if (index) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index->get(), &overflow);
    if (!overflow) return Value::integer(v);  // an exact int: nothing else can fail
  }
  // Reached with an index that overflowed 64 bits or with none. The object's own float conversion
  // is preferred to one from the index.
  std::optional<double> number;
  if (has_own_float(o)) {
    auto read = float_of(o);
    // A text whose own float() finds no number in it (numpy's str_) is text.
    if (!read && PyUnicode_Check(o) && PyErr_ExceptionMatches(PyExc_ValueError)) {
      PyErr_Clear();
      // The empty optional leaves number unset, which sends the value on to the str branch below;
      // other errors go out.
      read = std::optional<double>();
    }
    QV_ASSIGN_OR_RETURN(number, std::move(read));
  } else if (index) {
    QV_ASSIGN_OR_RETURN(number, int_as_float(index->get()));
  }
  if (number) return Value::floating(*number);
  if (PyUnicode_Check(o)) {
    QV_ASSIGN_OR_RETURN(auto text, to_text(o));
    return Value::str(std::string(text));
  }
  if (is_excel_error(o)) return error_value_of_code(excel_error_code(o));
  return unsupported_value(o);
}

namespace {

Result<PyRef> vba_dimension(const VbaArray& a, std::size_t dim, std::size_t offset) {
  if (dim == a.bounds.size()) {
    // The elements must number the product of all dimension lengths; a shortfall is a broken
    // invariant, so it throws instead of returning a Failure.
    if (offset >= a.elements.size()) throw InternalError("VBA array element outside its bounds");
    return value_to_py(a.elements[offset]);
  }
  const std::int64_t len = a.bounds[dim].len();
  PyRef list = PyRef::steal(PyList_New(len));
  if (!list) return py_raised();
  for (std::int64_t i = 0; i < len; ++i) {
    // The last index varies fastest. With lengths 2 and 3, element (1, 2) gets offset 1 from the
    // first dimension, then 1 * 3 + 2 = 5. A dimension of length 0 gives an empty list and no
    // deeper calls.
    const std::size_t inner_offset = offset * static_cast<std::size_t>(len) + static_cast<std::size_t>(i);
    QV_ASSIGN_OR_RETURN(auto item, vba_dimension(a, dim + 1, inner_offset));
    PyList_SET_ITEM(list.get(), i, item.release());
  }
  return list;
}

}  // namespace

Result<PyRef> vba_array_to_pylist(const VbaArray& array) {
  // A dynamic array not sized yet has no dimension: an empty list, as an
  // array of no elements gives.
  if (array.bounds.empty()) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return py_raised();
    return list;
  }
  return vba_dimension(array, 0, 0);
}

Result<PyRef> value_to_py(const Value& v) {
  // Cases that make a plain object leave it in o and share the null check at the end; the others
  // return their own Result. A new kind that does neither would report an exception that was never
  // raised.
  PyObject* o = nullptr;
  switch (v.kind()) {
    case ValueKind::Integer: o = PyLong_FromLongLong(v.as_integer()); break;
    case ValueKind::Float: o = PyFloat_FromDouble(v.as_float()); break;
    case ValueKind::Str: return to_py_str(v.as_str());
    case ValueKind::Boolean: o = PyBool_FromLong(v.as_boolean()); break;
    case ValueKind::Date: return date_to_py(v.as_date());
    case ValueKind::Error: return create_excel_error_object(std::string(error_kind_text(v.as_error())));
    case ValueKind::Empty:
    case ValueKind::Null: return none();
    case ValueKind::Array: {
      const auto& items = v.as_array();
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return py_raised();
      for (std::size_t i = 0; i < items.size(); ++i) {
        QV_ASSIGN_OR_RETURN(auto item, value_to_py(items[i]));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
      }
      return list;
    }
    case ValueKind::VbaArray: return vba_array_to_pylist(v.as_vba_array());
    case ValueKind::Record: {
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return py_raised();
      for (const auto& [name, field] : v.as_record()) {
        QV_ASSIGN_OR_RETURN(auto key, to_py_str(name));
        QV_ASSIGN_OR_RETURN(auto item, value_to_py(field));
        // PyDict_SetItem adds its own references, unlike PyList_SET_ITEM, so key and item keep and
        // drop theirs.
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return py_raised();
      }
      return dict;
    }
  }
  if (!o) return py_raised();
  return PyRef::steal(o);
}

ValueConverter::~ValueConverter() {
  // The map owns one reference per entry, and convert leaves no null behind, so a plain Py_DECREF
  // will do.
  for (const auto& [identity, str] : strs_) Py_DECREF(str);
}

Result<PyRef> ValueConverter::convert(const Value& v) {
  // Only a text that another value shares can come back in this result.
  if (!v.is_str() || v.as_shared_str().use_count() < 2) return value_to_py(v);
  auto [it, fresh] = strs_.try_emplace(v.as_shared_str().identity(), nullptr);
  if (!fresh) return PyRef::borrow(it->second);
  auto str = to_py_str(v.as_str());
  if (!str) {
    // A null left here would be borrowed by the next value with this text and released by the
    // destructor.
    strs_.erase(it);
    return str;
  }
  // The copy is a second reference: one for the map, one for the caller.
  it->second = PyRef(*str).release();
  return str;
}

Result<PyRef> rows_to_pylist(const std::vector<std::vector<Value>>& rows) {
  PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!outer) return py_raised();
  ValueConverter convert;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    PyRef inner = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows[r].size())));
    if (!inner) return py_raised();
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      QV_ASSIGN_OR_RETURN(auto item, convert(rows[r][c]));
      PyList_SET_ITEM(inner.get(), static_cast<Py_ssize_t>(c), item.release());
    }
    PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(r), inner.release());
  }
  return outer;
}

Result<PyRef> cells_to_pydict(const Sheet& sheet) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return py_raised();
  ValueConverter convert;
  // The callback can only answer go on or stop, so it parks its failure here before returning
  // false, and the check after the walk turns it into the result.
  Status status;
  // A dict has no defined order here: the cheapest walk will do.
  sheet.for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.value.is_empty()) return true;
    PyRef pos = PyRef::steal(
        Py_BuildValue("(kk)", static_cast<unsigned long>(row), static_cast<unsigned long>(col)));
    if (!pos) {
      status = py_raised();
      return false;
    }
    auto item = convert(cell.value);
    if (!item) {
      status = fail(std::move(item.error()));
      return false;
    }
    if (PyDict_SetItem(dict.get(), pos.get(), item->get()) < 0) {
      status = py_raised();
      return false;
    }
    return true;
  });
  if (!status) return fail(std::move(status.error()));
  return dict;
}

std::unexpected<Failure> row_past_last_column(std::string_view method) {
  Failure refused{ErrorCode::Value, std::string(method) + ": values hold more than " +
                                        std::to_string(kMaxSheetColumns) + " items; a sheet has " +
                                        std::to_string(kMaxSheetColumns) + " columns"};
  refused.argument = "values";
  return std::unexpected<Failure>(std::move(refused));
}

namespace {

Result<bool> is_mapping(PyObject* o) {
  // A dict needs no import. Other objects are asked through the abstract class, which also knows
  // mappings not derived from dict; that check may run Python code and raise.
  if (PyDict_Check(o)) return true;
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return py_raised();
  PyRef mapping = PyRef::steal(PyObject_GetAttrString(abc.get(), "Mapping"));
  if (!mapping) return py_raised();
  const int found = PyObject_IsInstance(o, mapping.get());
  if (found < 0) return py_raised();
  return found != 0;
}

}  // namespace

Status refuse_scalar_row(PyObject* row, std::string_view param) {
  if (PyList_CheckExact(row) || PyTuple_CheckExact(row)) return {};
  // An object that cannot be iterated, such as 5, passes here and is left to argument_iterator in
  // collect_row.
  if (!PyUnicode_Check(row) && !PyBytes_Check(row) && !PyByteArray_Check(row) && !PyMemoryView_Check(row)) {
    QV_ASSIGN_OR_RETURN(const bool mapping, is_mapping(row));
    if (!mapping) return {};
  }
  Failure failure{ErrorCode::Type, std::string(param) + " is a '" + Py_TYPE(row)->tp_name +
                                       "', not a row of cell values: give a list or another iterable of "
                                       "values ([x] for a row of one cell)"};
  failure.argument = param;
  return std::unexpected<Failure>(std::move(failure));
}

// The result counts the items taken, out receives at most keep of them, and budget is the caller's
// and can span several rows. Keep 2, budget 10 and five items give 5 back, two values added to out
// and a budget of 5.
Result<std::uint64_t> collect_row(PyObject* row, std::vector<Value>& out, std::uint64_t keep,
                                  std::uint64_t& budget, std::string_view param,
                                  std::unexpected<Failure> (*over_budget)()) {
  std::uint64_t n = 0;
  auto take = [&](PyObject* item) -> Status {
    if (budget == 0) return for_argument(Status(over_budget()), param);
    --budget;
    QV_ASSIGN_OR_RETURN(auto v, for_argument(py_to_value(item), param));
    // Items past keep are dropped after conversion, so a value no cell can hold is refused there
    // as well.
    if (n++ < keep) out.push_back(std::move(v));
    return {};
  };
  if (PyList_CheckExact(row) || PyTuple_CheckExact(row)) {
    out.reserve(std::min<std::uint64_t>(keep, static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(row))));
    // A list may change under us while values convert: re-read its size.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(row); ++i) {
      // The item gets a reference of its own, since converting it may run code that takes it out
      // of the list.
      PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(row, i));
      QV_TRY(take(item.get()));
    }
    return n;
  }
  QV_ASSIGN_OR_RETURN(PyRef it, argument_iterator(row, param));
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) QV_TRY(take(item.get()));
  // PyIter_Next returns null both at the end and on an error; the pending exception tells which.
  if (PyErr_Occurred()) return py_raised();
  return n;
}

}  // namespace quarvid::py
