// The functions of the module quarvid, one Callable each, defined in the
// file of their subject. The registration order is fixed in module.cpp.
#pragma once

#include "binding/callable.h"

namespace quarvid::py {

extern const Callable kCreateStream;  // stream_writer.cpp
extern const Callable kHello;         // hello.cpp
extern const Callable kLoadWorkbook;  // vm_load.cpp
extern const Callable kOpenStream;    // stream_reader.cpp
extern const Callable kRunMacro;      // vm_run.cpp

}  // namespace quarvid::py
