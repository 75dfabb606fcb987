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

// One name a LET or LAMBDA binds; `lambda` when it is a LET's and its value
// is a LAMBDA written there (or a name that holds one there).
struct BoundName {
  std::string_view name;
  bool lambda = false;
};

// The names bound around a call, outermost first.
class BoundNames {
 public:
  explicit BoundNames(std::span<const BoundName> names) : names_(names) {}
  // Names compare as the parser writes them (upper case).
  bool contains(std::string_view name) const { return innermost(name) != nullptr; }
  // Whether the binding of `name` that the call sees holds a LAMBDA.
  bool holds_lambda(std::string_view name) const {
    const BoundName* bound = innermost(name);
    return bound != nullptr && bound->lambda;
  }

 private:
  const BoundName* innermost(std::string_view name) const {
    const auto it = std::find_if(names_.rbegin(), names_.rend(), [&](const BoundName& b) { return b.name == name; });
    return it == names_.rend() ? nullptr : &*it;
  }

  std::span<const BoundName> names_;
};

using CallTest = absl::FunctionRef<bool(const FormulaExpr& call, const BoundNames& bound)>;

// The first call of `tree`, in the order the text writes them, for which
// `test` holds; null when none does. A call is tested before its arguments.
// Parsed trees are at most kMaxFormulaDepth deep, so the recursion is
// bounded.
const FormulaExpr* first_call_where(const FormulaExpr& tree, CallTest test);

}  // namespace quarvid
