// The ExcelError class: a cell error value on the Python side.
#pragma once

#include <string>

#include "binding/py_core.h"

namespace quarvid::py {

// The type object, built on first use.
PyObject* excel_error_type_object();
// A new instance owning `code`.
Result<PyRef> create_excel_error_object(std::string code);
bool is_excel_error(PyObject* o);
// The stored code of an instance (is_excel_error must hold).
const std::string& excel_error_code(PyObject* o);

}  // namespace quarvid::py
