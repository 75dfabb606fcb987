// The calls of a formula (every call node: a function called, or a name
// written bare), each seen with the names that the LETs and LAMBDAs around
// it bind there, as the evaluator binds them: a LET's value sees the names
// bound before it and its result all of them, a LAMBDA's body its
// parameters. The names a LET or LAMBDA binds, written in their places, are
// no calls.
//
// Decisions taken from a formula's text about names the evaluator cannot
// resolve (a defined name, a function the table lacks) walk it here, so
// they see a name bound by LET exactly where the evaluator would.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include <absl/functional/function_ref.h>

#include "formula/formula_expr.h"

namespace quarvid {

// The names bound around a call, outermost first.
class BoundNames {
 public:
  explicit BoundNames(std::span<const std::string_view> names) : names_(names) {}
  // Names compare as the parser writes them (upper case).
  bool contains(std::string_view name) const { return std::find(names_.begin(), names_.end(), name) != names_.end(); }

 private:
  std::span<const std::string_view> names_;
};

using CallTest = absl::FunctionRef<bool(const FormulaExpr& call, const BoundNames& bound)>;

// The first call of `tree`, in the order the text writes them, for which
// `test` holds; null when none does. A call is tested before its arguments.
// Parsed trees are at most kMaxFormulaDepth deep, so the recursion is
// bounded.
const FormulaExpr* first_call_where(const FormulaExpr& tree, CallTest test);

}  // namespace quarvid
