// The built-in worksheet functions: one table, filled by the function
// families. Each family file defines `register_<family>_functions(FunctionTable&)`
// (declared in families.h) and is called once from registry.cpp.
#pragma once

#include <span>
#include <string_view>

#include "formula/function_table.h"

namespace quarvid {

// Every name the built-in table serves once all bodies are built (217 names).
std::span<const std::string_view> worksheet_function_names();

// The table of the built-in worksheet functions, built on first use: the one
// table the module evaluates formulas with.
const FunctionTable& worksheet_functions();

}  // namespace quarvid
