// The worksheet-function dispatcher: one name table, filled by the function
// families. Each family file defines `register_<family>(FunctionTable&)` and
// is listed once in registry.cpp.
#pragma once

#include <span>
#include <string_view>

#include "formula/eval.h"
#include "formula/formula_expr.h"

namespace quarvid {

using FunctionArgs = std::span<const FormulaExpr>;
using FunctionBody = EvalResult (*)(FunctionArgs args, const EvalContext& ctx);

class FunctionTable {
 public:
  // Registers one name (upper case, exactly as the parser produces it).
  void add(std::string_view name, FunctionBody body);
  FunctionBody find(std::string_view name) const;
};

// Runs the named function; an unknown name gives the value #NAME?.
EvalResult call_function(std::string_view name, FunctionArgs args, const EvalContext& ctx);

}  // namespace quarvid
