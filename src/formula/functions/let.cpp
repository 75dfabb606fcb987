// Worksheet function LET: binds names for the evaluation of its last argument.
#include "formula/functions/families.h"
#include "formula/name_scope.h"

namespace quarvid {
namespace {

// The scope of a LET's names, every value evaluated before the scope opens,
// so a value never sees a name bound earlier in the same LET.
Result<NameScope> let_scope(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() % 2 == 0) {
    return fail_arity("LET requires an odd number of arguments: LET(name, val, ..., result)");
  }
  NameScope scope;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const FormulaExpr& name = args[i];
    if (name.kind != FormulaExpr::Kind::Call || !name.children.empty()) {
      return fail("LET: name arguments must be identifiers");
    }
    QV_ASSIGN_OR_RETURN(auto value, eval_node(args[i + 1], ctx));
    scope.insert_or_assign(name.text, std::move(value));
  }
  return scope;
}

EvalResult ws_let(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto scope, let_scope(args, ctx));
  NameScopeGuard guard(std::move(scope));
  return eval_node(args.back(), ctx);
}

// LET refers to what its result refers to (where it lies: the caller reads
// its cells when it wants them).
Result<ArgReference> let_reference(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto scope, let_scope(args, ctx));
  NameScopeGuard guard(std::move(scope));
  return eval_reference_bounds(args.back(), ctx);
}

}  // namespace

void register_let_functions(FunctionTable& table) {
  table.add("LET", ws_let);
  table.add_reference("LET", let_reference);
}

}  // namespace quarvid
