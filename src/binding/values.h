// Conversions between Python objects and cell values, and the result shapes
// built from values.
#pragma once

#include <vector>

#include "binding/py_core.h"
#include "types/value.h"

namespace quarvid {
class Sheet;
}

namespace quarvid::py {

// None, bool, int, float, str, ExcelError -> Value; anything else is refused
// with TypeError "Unsupported cell value type".
PyResult<Value> py_to_value(PyObject* o);
// Every value has a Python form; fails only when Python runs out of memory.
PyResult<PyRef> value_to_py(const Value& v);
PyResult<PyRef> vba_array_to_pylist(const VbaArray& array);
// One inner list per row.
PyResult<PyRef> rows_to_pylist(const std::vector<std::vector<Value>>& rows);
// {(row, col): value} of the cells whose value is not Empty.
PyResult<PyRef> cells_to_pydict(const Sheet& sheet);
// The Python date of a 1900-system day serial, or the serial's text when it
// has none (serials <= 0 and past the year 9999).
PyResult<PyRef> date_to_py(std::int64_t serial);

}  // namespace quarvid::py
