// The worksheet-function dispatcher: one name table, filled by the function
// families. Each family file defines `register_<family>_functions(FunctionTable&)`
// (declared in families.h) and is called once from registry.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "formula/eval.h"
#include "formula/formula_expr.h"

namespace quarvid {

using FunctionArgs = std::span<const FormulaExpr>;
using FunctionBody = EvalResult (*)(FunctionArgs args, const EvalContext& ctx);

class FunctionTable {
 public:
  // Registers one name (upper case, exactly as the parser produces it). The
  // name must be one of worksheet_function_names() and registered only once;
  // anything else is an internal error caught by the first evaluation.
  void add(std::string_view name, FunctionBody body);
  FunctionBody find(std::string_view name) const;
  std::size_t size() const { return bodies_.size(); }

 private:
  absl::flat_hash_map<std::string_view, FunctionBody> bodies_;  // keys view the name table
};

// Every name the dispatcher serves once all bodies are built (217 names).
std::span<const std::string_view> worksheet_function_names();

// The table with every registered body, built on first use.
const FunctionTable& function_table();

// Runs the named function; a name that is no worksheet function (or whose
// body is not built) gives the value #NAME? without evaluating anything.
EvalResult call_function(std::string_view name, FunctionArgs args, const EvalContext& ctx);

}  // namespace quarvid
