// SUM, MAX and MIN, which SUBTOTAL also calls for its function numbers 9, 4, 5.
#pragma once

#include "formula/functions/registry.h"

namespace quarvid {

EvalResult ws_sum(FunctionArgs args, const EvalContext& ctx);
EvalResult ws_max(FunctionArgs args, const EvalContext& ctx);
EvalResult ws_min(FunctionArgs args, const EvalContext& ctx);

}  // namespace quarvid
