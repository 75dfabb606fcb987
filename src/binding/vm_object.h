// The Vm class: instance layout, type object and construction.
#pragma once

#include "binding/py_core.h"
#include "vm/vm.h"

namespace quarvid::py {

struct VmObject {
  PyObject_HEAD
  Vm vm;
  BorrowFlag flag;
};

// The type object, built on first use.
PyObject* vm_type_object();
// A new instance that takes over an already built workbook.
Result<PyRef> create_vm_object(Vm vm);

// The on_msgbox argument at `index` (absent means "skip"): whether MsgBox
// raises, which only the exact text "error" asks for.
Result<bool> msgbox_raises_arg(const ArgReader& args, std::size_t index);

}  // namespace quarvid::py
