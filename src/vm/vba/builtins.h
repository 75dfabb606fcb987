// The VBA built-in functions (Len, Mid, CLng, Format, UBound, Now, ...) as
// pure functions of their evaluated arguments, found by lower-cased name.
// The interpreter evaluates every argument first, then calls the function.
//
// Range is the one built-in that is not here: it reads the workbook, so the
// interpreter serves it before asking this table.
#pragma once

#include <span>
#include <string_view>

#include "types/result.h"
#include "types/value.h"

namespace quarvid::vba {

// The arguments, evaluated, in call order. A function may move values out of
// them (Array, IIf); the caller releases them afterwards either way.
using BuiltinArgs = std::span<Value>;
using BuiltinFn = Result<Value> (*)(BuiltinArgs args);

// The built-in of this lower-cased name, or nullptr.
BuiltinFn find_builtin(std::string_view name);

// Runs a call by lower-cased name: a built-in of the table; else a name
// starting "wsf_" (WorksheetFunction.Name) through the WorksheetFunction
// subset, "WorksheetFunction.{} is not implemented" naming what follows the
// prefix when it has no such function; else "Unknown VBA function: '{}'".
// Both texts tell the pre-run check that a name is no built-in.
Result<Value> call_builtin_values(std::string_view name, BuiltinArgs args);

}  // namespace quarvid::vba
