// Worksheet function LET: binds names for the evaluation of its last argument.
#include "formula/functions/arg_helpers.h"
#include "formula/functions/families.h"
#include "formula/name_scope.h"
#include "formula/run_time_reads.h"

namespace quarvid {
namespace {

// What a LET name holds: the reference its value expression gives, where it
// gives one (its cells are read where the name is used, as those of the
// reference written in its place would be), else the value.
Result<NameBinding> binding_of(const FormulaExpr& node, const EvalContext& ctx) {
  RunTimeReads* reads = ctx.run_time_reads;
  const std::uint64_t built_before = reads != nullptr ? reads->built_references() : 0;
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference_bounds(node, ctx));
  NameBinding out;
  out.reads_as_reference = ref.rect.has_value() || reads_as_reference(node);
  if (!ref.rect) {
    out.value = std::move(ref.value);
    return out;
  }
  out.rect = ref.rect;
  out.built = reads != nullptr && reads->built_references() != built_before;
  return out;
}

// Opens the scope of a LET's names and binds them left to right: each value
// sees the names bound before it (a name given twice holds the later value,
// which may use the earlier one), and the result sees them all. The caller
// keeps the scope open while it evaluates the result.
Status bind_let_names(FunctionArgs args, const EvalContext& ctx) {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const FormulaExpr& name = args[i];
    if (name.kind != FormulaExpr::Kind::Call || !name.children.empty()) {
      return fail("LET: name arguments must be identifiers");
    }
    QV_ASSIGN_OR_RETURN(auto binding, binding_of(args[i + 1], ctx));
    bind_scoped_name(name.text, std::move(binding));
  }
  return {};
}

Status check_let_arity(FunctionArgs args) {
  if (args.size() < 3 || args.size() % 2 == 0) {
    return fail_arity("LET requires an odd number of arguments: LET(name, val, ..., result)");
  }
  return {};
}

EvalResult ws_let(FunctionArgs args, const EvalContext& ctx) {
  QV_TRY(check_let_arity(args));
  NameScopeGuard guard(NameScope{});
  QV_TRY(bind_let_names(args, ctx));
  return eval_node(args.back(), ctx);
}

// LET refers to what its result refers to (where it lies: the caller reads
// its cells when it wants them).
Result<ArgReference> let_reference(FunctionArgs args, const EvalContext& ctx) {
  QV_TRY(check_let_arity(args));
  NameScopeGuard guard(NameScope{});
  QV_TRY(bind_let_names(args, ctx));
  return eval_reference_bounds(args.back(), ctx);
}

}  // namespace

void register_let_functions(FunctionTable& table) {
  table.add("LET", ws_let);
  table.add_reference("LET", let_reference);
}

}  // namespace quarvid
