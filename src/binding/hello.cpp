#include "binding/module_functions.h"

namespace quarvid::py {

const Callable kHello{
    .sig = {"", "hello", {}},
    .doc = "",
    .body = [](Call&) -> Result<PyRef> { return to_py_str("Hello from quarvid!"); }};

}  // namespace quarvid::py
