// Conversions between Python objects and cell values, and the result shapes
// built from values.
#pragma once

#include <vector>

#include "types/flat_map.h"

#include "binding/py_core.h"
#include "types/value.h"

namespace quarvid {
class Sheet;
}

namespace quarvid::py {

// None, bool, int, float, str, ExcelError -> Value; anything else is refused
// with TypeError "Unsupported cell value type: <its type>", followed for a
// date, a time of day or pandas' missing values by what to write instead.
Result<Value> py_to_value(PyObject* o);
// Every value has a Python form; fails only when Python runs out of memory.
Result<PyRef> value_to_py(const Value& v);
Result<PyRef> vba_array_to_pylist(const VbaArray& array);
// Converts many values for one result: texts that share one allocation (a
// shared string named by many cells) become one Python str, built once.
class ValueConverter {
 public:
  ValueConverter() = default;
  ValueConverter(const ValueConverter&) = delete;
  ValueConverter& operator=(const ValueConverter&) = delete;
  ~ValueConverter();

  Result<PyRef> operator()(const Value& v) {
    // Numbers, most cells, straight to their objects.
    PyObject* number = nullptr;
    if (v.is_integer()) number = PyLong_FromLongLong(v.as_integer());
    else if (v.is_float()) number = PyFloat_FromDouble(v.as_float());
    else return convert(v);
    if (!number) return py_raised();
    return PyRef::steal(number);
  }

 private:
  Result<PyRef> convert(const Value& v);

  FlatMap<const void*, PyObject*> strs_;  // owns one reference each
};

// Keeps the cycle collector from running while a call builds a large result
// of fresh containers (it could find nothing to collect in them).
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// Converts one row of values (any iterable), keeping at most `keep` of them
// in `out` (the rest is converted, so bad values still surface, and
// counted); gives the row's length. `budget` bounds the values taken over
// all rows, so an endless iterable ends too: the iteration stops at the
// first value past it, and `over_budget` is the failure. A refusal names
// `param`; what the iterable itself raises goes out as it is.
Result<std::uint64_t> collect_row(PyObject* row, std::vector<Value>& out, std::uint64_t keep,
                                  std::uint64_t& budget, std::string_view param,
                                  std::unexpected<Failure> (*over_budget)());
// A str, bytes-like object or mapping is iterable, but no row of cells: it
// would spread into characters, byte codes or keys. TypeError naming `param`
// for one, nothing for anything else.
Status refuse_scalar_row(PyObject* row, std::string_view param);
// ValueError "append_row: values hold more than 16384 items; a sheet has
// 16384 columns" (`method` first), naming the parameter values: a row of
// cells wider than the sheet.
std::unexpected<Failure> row_past_last_column(std::string_view method);

// One inner list per row.
Result<PyRef> rows_to_pylist(const std::vector<std::vector<Value>>& rows);
// {(row, col): value} of the cells whose value is not Empty.
Result<PyRef> cells_to_pydict(const Sheet& sheet);
// The Python date of a 1900-system day serial, or the serial as an int when
// no calendar date matches it (0 and below, 60, past the year 9999).
Result<PyRef> date_to_py(std::int64_t serial);

}  // namespace quarvid::py
