/*
 * Defines a module function without parameters that returns one fixed text; module.cpp registers
 * it.
 */
#include "binding/module_functions.h"

namespace quarvid::py {

const Callable kHello{
    .sig = {"", "hello", {}},
    .doc = "Return a short greeting that names the module; a quick check that it imports and runs.",
    .body = [](Call&) -> Result<PyRef> { return to_py_str("Hello from quarvid!"); }};

}  // namespace quarvid::py
