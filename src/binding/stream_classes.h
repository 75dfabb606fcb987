// The classes StreamReader and StreamWriter: a worksheet's rows handed to
// Python one by one from a worker thread, and rows collected under a byte
// budget and written as a one-sheet workbook on close.
#pragma once

#include "binding/py_core.h"

namespace quarvid::py {

// The type objects, built on first use.
PyObject* stream_reader_type_object();
PyObject* stream_writer_type_object();

}  // namespace quarvid::py
