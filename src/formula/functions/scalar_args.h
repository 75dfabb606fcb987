// Reading one argument of a worksheet function as a single value: evaluated,
// then converted to a text, a whole number or a truth value (eval_number of
// arg_helpers.h gives the number). Failures of either step are passed on
// unchanged, so the caller can return them as they are.
#pragma once

#include <cstdint>
#include <string>

#include "formula/eval.h"
#include "formula/functions/arg_helpers.h"
#include "formula/functions/registry.h"
#include "types/checked_math.h"

namespace quarvid {

// An error value passes itself on; a range is #VALUE!.
inline Result<std::string> arg_text(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto value, eval_scalar(node, ctx));
  return to_text(value);
}

// A day serial, a signed count: truncated toward zero, saturating, NaN 0.
inline Result<std::int64_t> arg_i64(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto x, eval_number(node, ctx));
  return saturating_i64(x);
}

// A length or a count of characters, cut to a whole number. A negative one
// is #VALUE!, as the applications give it: a clamp to 0 would be a
// plausible answer to a question nobody asked.
inline Result<std::uint64_t> arg_u64(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto x, eval_number(node, ctx));
  if (!(x >= 0)) return fail_cell(ErrorKind::Value, "a length or count must not be negative");
  return saturating_u64(x);
}

// A position counted from 1 (a start, an occurrence), cut to a whole
// number; below 1 is #VALUE! for the same reason.
inline Result<std::uint64_t> arg_position(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto x, eval_number(node, ctx));
  if (!(x >= 1)) return fail_cell(ErrorKind::Value, "a position must be at least 1");
  return saturating_u64(x);
}

// condition_truth: an error passes itself on, a text other than TRUE or
// FALSE is #VALUE!.
inline Result<bool> arg_truthy(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto value, eval_node(node, ctx));
  return condition_truth(value);
}

// A flag argument (a cumulative or approximate switch): an error passes
// itself on; otherwise is_truthy, so any non-empty text, "FALSE" too, is true.
inline Result<bool> arg_flag(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto value, eval_scalar(node, ctx));
  return is_truthy(value);
}

}  // namespace quarvid
