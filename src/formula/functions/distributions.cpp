// Student's t and normal distributions.
#include <cmath>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/distribution_kernels.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"

namespace quarvid {

namespace {

// Checks the arguments of the T.DIST, NORM.DIST and NORM.INV worksheet functions and leaves the
// mathematics to the kernels. Each handler tests the argument count first, reads its arguments
// from left to right, leaving at the first that fails, and turns parameters outside the kernels'
// domain into #NUM! before calling one.
Result<bool> eval_flag(const FormulaExpr& node, const EvalContext& ctx) { return arg_flag(node, ctx); }

EvalResult ws_t_dist(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("T.DIST requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto nu, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto cumulative, eval_flag(args[2], ctx));
  // The degrees of freedom are truncated to a whole number, as applications
  // do (T.DIST(1, 2.5, TRUE) is T.DIST(1, 2, TRUE)).
  const double v = std::trunc(nu);
  // Tested after truncation, so 0.9 becomes 0 and gives #NUM!, while 1.9 becomes 1 and passes.
  if (v < 1) return Value::error(ErrorKind::Num);
  return Value::floating(cumulative ? student_t_cdf(x, v) : student_t_density(x, v));
}

EvalResult ws_norm_dist(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 4) return fail_arity("NORM.DIST requires 4 arguments");
  double n[3];
  for (int i = 0; i < 3; ++i) {
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[i], ctx));
    n[i] = x;
  }
  QV_ASSIGN_OR_RETURN(auto cumulative, eval_flag(args[3], ctx));
  const double x = n[0], mean = n[1], sd = n[2];
  if (sd <= 0) return Value::error(ErrorKind::Num);
  return Value::floating(cumulative ? norm_cdf(x, mean, sd) : norm_density(x, mean, sd));
}

EvalResult ws_norm_inv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("NORM.INV requires 3 arguments");
  double n[3];
  for (int i = 0; i < 3; ++i) {
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[i], ctx));
    n[i] = x;
  }
  const double p = n[0], mean = n[1], sd = n[2];
  // Both ends are excluded, since norm_inv gives NaN unless 0 < p < 1.
  if (p >= 1 || p <= 0 || sd <= 0) return Value::error(ErrorKind::Num);
  // Scales and shifts the standard quantile with one rounding: a quantile of 1.5 with sd 2 and
  // mean 10 gives 13.
  return Value::floating(std::fma(sd, norm_inv(p), mean));
}

}  // namespace

void register_distributions_functions(FunctionTable& table) {
  table.add("T.DIST", ws_t_dist);
  table.add("NORM.DIST", ws_norm_dist);
  // Shares the handler above, so a wrong argument count here is also reported as NORM.DIST.
  table.add("NORMDIST", ws_norm_dist);
  table.add("NORM.INV", ws_norm_inv);
  table.add("NORMINV", ws_norm_inv);
}

}  // namespace quarvid
