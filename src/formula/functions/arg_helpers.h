// Argument reading shared by the numeric function families: scalar numbers,
// joined argument lists, the numbers of a list, hidden rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formula/eval.h"
#include "formula/functions/registry.h"

namespace quarvid {

// eval_node then to_number; either failure is returned unchanged.
Result<double> eval_number(const FormulaExpr& node, const EvalContext& ctx);

// Every argument through eval_arg_values, joined in argument order.
Result<std::vector<Value>> all_arg_values(FunctionArgs args, const EvalContext& ctx);

// The Integer and Float values of a list, in order, as doubles.
std::vector<double> numbers_of(const std::vector<Value>& values);
void append_numbers(const std::vector<Value>& values, std::vector<double>& out);

// One number list per argument, each as long as its list: every value
// through to_number, a value that is no number counting 0.
Result<std::vector<std::vector<double>>> eval_args_as_numbers(FunctionArgs args, const EvalContext& ctx);

// Sum from -0 in order.
double sum_of(const std::vector<double>& xs);

bool is_range_ref(const FormulaExpr& node);

// The rows hidden on the active sheet, for functions that leave them out.
class HiddenRows {
 public:
  HiddenRows() = default;  // no hidden rows
  explicit HiddenRows(const EvalContext& ctx);
  bool any() const { return !spans_.empty(); }
  bool hidden(std::uint32_t row) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // sorted, merged
};

// eval_arg_values of one argument, leaving out the cells of a cell or range
// reference that lie in hidden rows.
Result<std::vector<Value>> visible_arg_values(const FormulaExpr& node, const EvalContext& ctx,
                                              const HiddenRows& hidden);

}  // namespace quarvid
