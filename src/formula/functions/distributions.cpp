// Student's t and normal distributions.
#include <cmath>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/stat_helpers.h"

namespace quarvid {

namespace {

Result<bool> eval_flag(const FormulaExpr& node, const EvalContext& ctx) { return arg_flag(node, ctx); }

EvalResult ws_t_dist(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("T.DIST requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto nu, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto cumulative, eval_flag(args[2], ctx));
  const double v = nu;
  if (v < 1) return Value::error(ErrorKind::Num);
  const double xx = x;
  if (cumulative) {
    const double a = incomplete_beta(v / (xx * xx + v), 0.5 * v, 0.5);
    return Value::floating(xx >= 0 ? 1 - 0.5 * a : 0.5 * a);
  }
  const double b = std::exp(ln_gamma(0.5 * (v + 1)) - ln_gamma(0.5 * v));
  const double c = std::pow(xx * xx / v + 1, -0.5 * (v + 1));
  return Value::floating(c * (b / std::sqrt(3.141592653589793 * v)));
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
  if (cumulative) return Value::floating(norm_cdf(x, mean, sd));
  const double z = (x - mean) / sd;
  return Value::floating(std::exp(-0.5 * z * z) / (sd * 2.5066282746310002));
}

EvalResult ws_norm_inv(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("NORM.INV requires 3 arguments");
  double n[3];
  for (int i = 0; i < 3; ++i) {
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[i], ctx));
    n[i] = x;
  }
  const double p = n[0], mean = n[1], sd = n[2];
  if (p >= 1 || p <= 0 || sd <= 0) return Value::error(ErrorKind::Num);
  return Value::floating(mean + sd * norm_inv(p));
}

}  // namespace

void register_distributions_functions(FunctionTable& table) {
  table.add("T.DIST", ws_t_dist);
  table.add("NORM.DIST", ws_norm_dist);
  table.add("NORMDIST", ws_norm_dist);
  table.add("NORM.INV", ws_norm_inv);
  table.add("NORMINV", ws_norm_inv);
}

}  // namespace quarvid
