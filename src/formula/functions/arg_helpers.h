// Argument reading shared by the numeric function families: scalar numbers,
// joined argument lists, the numbers of a list, hidden rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "types/cell_range.h"

namespace quarvid {

class ListView;

// eval_node then to_number; either failure is returned unchanged (an error
// value passes itself on, a text that is no number is #VALUE!, a range
// #VALUE!).
Result<double> eval_number(const FormulaExpr& node, const EvalContext& ctx);
// eval_node, an Error value passed on as the outcome (fail_with_error).
EvalResult eval_scalar(const FormulaExpr& node, const EvalContext& ctx);

// Every argument through eval_arg_values, joined in argument order.
Result<std::vector<Value>> all_arg_values(FunctionArgs args, const EvalContext& ctx);

// A value that counts as a number in a list: Integer, Float and Date (its
// serial).
bool is_list_number(const Value& v);
double list_number(const Value& v);

// The numbers of a list read from a reference or an array, in order: the
// Integer, Float and Date values; the first Error value is the outcome;
// texts, Booleans and blanks are passed over.
Result<std::vector<double>> numbers_of(const std::vector<Value>& values);
Status append_numbers(const std::vector<Value>& values, std::vector<double>& out);
// The same for a list read through a view (list_view.h): only its stored
// values are visited; with a mask, only the marked positions below its length.
Result<std::vector<double>> numbers_of(const ListView& list);
Status append_numbers(const ListView& list, std::vector<double>& out, const std::vector<char>* mask = nullptr);
// The same, passing over errors too (the options that ignore them).
std::vector<double> numbers_skipping_errors(const std::vector<Value>& values);

// The argument a function that picks one of its arguments (IF, IFS, SWITCH,
// CHOOSE) picks; none stands for FALSE (IF without an else).
using ArgChoice = Result<const FormulaExpr*> (*)(FunctionArgs args, const EvalContext& ctx);
// Such a function's value: the picked argument's value.
template <ArgChoice Choose>
EvalResult chosen_value(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(const FormulaExpr* chosen, Choose(args, ctx));
  if (chosen == nullptr) return Value::boolean(false);
  return eval_node(*chosen, ctx);
}
// Its reference body: it refers to what the picked argument refers to.
// Like every body that passes a reference on, it asks only where that lies:
// its caller reads the cells when it wants them (ROW(IF(x,INDIRECT(t)))
// reads none).
template <ArgChoice Choose>
Result<ArgReference> chosen_reference(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(const FormulaExpr* chosen, Choose(args, ctx));
  if (chosen == nullptr) return ArgReference{std::nullopt, Value::boolean(false)};
  return eval_reference_bounds(*chosen, ctx);
}

// Whether an argument is read like a reference: a cell or range reference,
// a call of a function that gives back a cell of its arguments (INDEX,
// OFFSET, INDIRECT, CHOOSE, IF and their kind), or a LET name bound to one
// of these.
bool reads_as_reference(const FormulaExpr& node);

// Where a reference argument lies, for the functions that read only that
// (ROW, COLUMN, CELL, FORMULATEXT): its rectangle, or nothing for a value
// that is no reference. A call that gives back references and gave #REF!
// instead names no cell (an OFFSET past the sheet's edge, an INDIRECT of no
// address): that #REF! passes on, as it does wherever it stands.
Result<std::optional<CellRange>> reference_place(const FormulaExpr& node, const EvalContext& ctx);

// The numbers of the arguments as the aggregates read them (SUM, AVERAGE,
// MAX, PRODUCT, the statistics): a reference or an array result by
// numbers_of; any other argument is one value: a number or Date counts, a
// Boolean counts 1 or 0, a text that reads as a number counts that number,
// any other text is #VALUE!, an error passes itself on, a blank is passed
// over.
Result<std::vector<double>> arg_numbers(FunctionArgs args, const EvalContext& ctx);
Status append_arg_numbers(const FormulaExpr& arg, const EvalContext& ctx, std::vector<double>& out);
// The same for an argument already evaluated with eval_reference.
Status append_arg_numbers(const FormulaExpr& arg, ArgReference ref, const EvalContext& ctx,
                          std::vector<double>& out);

// One number list per argument, each as long as its list (SUMPRODUCT):
// numbers and Dates count, an error passes itself on, every other value
// counts 0.
Result<std::vector<std::vector<double>>> eval_args_as_numbers(FunctionArgs args, const EvalContext& ctx);

// The error a list would meet first among cells visited in any order: the
// one of the lowest row, then column.
class FirstError {
 public:
  void see(std::uint32_t row, std::uint32_t col, const Value& v) {
    if (!v.is_error()) return;
    if (!found_ || std::pair(row, col) < std::pair(row_, col_)) {
      found_ = true;
      row_ = row;
      col_ = col;
      kind_ = v.as_error();
    }
  }
  bool found() const { return found_; }
  Value value() const { return Value::error(kind_); }

 private:
  bool found_ = false;
  std::uint32_t row_ = 0, col_ = 0;
  ErrorKind kind_ = ErrorKind::Value;
};

// Sum from -0 in order.
double sum_of(const std::vector<double>& xs);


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

// Whether a formula text calls SUBTOTAL or AGGREGATE anywhere (outside its
// text literals): such a cell is a subtotal that a total over it passes over.
bool calls_subtotal(std::string_view formula);
// Whether a cell or range reference argument covers a cell whose formula
// calls SUBTOTAL or AGGREGATE.
bool covers_subtotals(const FormulaExpr& node, const EvalContext& ctx);

// eval_arg_values of one argument, leaving out the cells of a cell or range
// reference that lie in hidden rows and, with `skip_subtotals`, those whose
// formula calls SUBTOTAL or AGGREGATE (so a grand total over subtotals counts
// each amount once).
Result<std::vector<Value>> visible_arg_values(const FormulaExpr& node, const EvalContext& ctx,
                                              const HiddenRows& hidden, bool skip_subtotals = false);

}  // namespace quarvid
