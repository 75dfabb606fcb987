// Worksheet function LET: binds names for the evaluation of its last argument.
#include "formula/functions/families.h"
#include "formula/name_scope.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// The value a LET name holds. A name bound to a range holds its cells'
// values as an array, as a name bound to an array result holds that array,
// so that SUM(r) and its kind see every cell; a name bound to one cell holds
// that cell's value, and one bound to anything else its value.
Result<Value> bound_value(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  if (!ref.rect) return std::move(ref.value);
  if (ref.rect->is_single_cell()) return ctx.sheet.value_at(ref.rect->r1, ref.rect->c1);
  QV_ASSIGN_OR_RETURN(auto cells, reference_list(std::move(ref), ctx));
  return Value::array(std::move(cells));
}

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
    QV_ASSIGN_OR_RETURN(auto value, bound_value(args[i + 1], ctx));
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
