// Logical functions and the information functions ISNA, ROW and CELL.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formula/eval.h"
#include "formula/functions/arg_helpers.h"
#include "formula/functions/families.h"
#include "formula/run_time_keep.h"
#include "types/cell_range.h"

namespace quarvid {

namespace {

Result<bool> eval_truth(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto v, eval_node(node, ctx));
  return condition_truth(v);
}

// The truth of one value written as an argument of AND, OR or XOR (not a
// reference): an error passes itself on; a text is a truth value when it
// reads TRUE or FALSE (any case), the empty text is passed over (nothing),
// any other text ("0", "1", "yes") is #VALUE!, as the applications store
// them; every other value is true unless it is 0, FALSE or blank.
Result<std::optional<bool>> argument_truth(const Value& v) {
  if (v.is_str() && v.as_str().empty()) return std::nullopt;
  QV_ASSIGN_OR_RETURN(bool t, condition_truth(v));
  return t;
}

// The truth values of AND, OR and XOR's arguments, every argument evaluated:
// a reference (a single cell too, and one a function such as IF or CHOOSE
// gives back) or an array contributes its numbers and Booleans (texts and
// blanks passed over), any other argument is one value read by
// argument_truth, a text such a function gives back too. An error anywhere
// is the outcome; no truth value at all is #VALUE!.
Result<std::vector<bool>> logical_values(FunctionArgs args, const EvalContext& ctx) {
  std::vector<bool> out;
  out.reserve(args.size());
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto ref, eval_reference(arg, ctx));
    if (!ref.rect && !ref.value.is_array()) {
      QV_ASSIGN_OR_RETURN(auto t, argument_truth(ref.value));
      if (t) out.push_back(*t);
      continue;
    }
    QV_ASSIGN_OR_RETURN(auto values, reference_list(std::move(ref), ctx));
    for (const Value& v : values) {
      if (v.is_error()) return fail_with_error(v);
      if (v.is_boolean() || v.is_number() || v.is_date()) out.push_back(is_truthy(v));
    }
  }
  if (out.empty() && !args.empty()) return fail_cell(ErrorKind::Value, "no truth values");
  return out;
}

EvalResult ws_and(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto truths, logical_values(args, ctx));
  for (bool t : truths)
    if (!t) return Value::boolean(false);
  return Value::boolean(true);
}

EvalResult ws_or(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto truths, logical_values(args, ctx));
  for (bool t : truths)
    if (t) return Value::boolean(true);
  return Value::boolean(false);
}

EvalResult ws_not(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("NOT requires 1 argument");
  // As IF reads its condition: TRUE or FALSE written as a text reads as
  // that truth value, any other text (the empty one too) is #VALUE!.
  QV_ASSIGN_OR_RETURN(auto t, eval_truth(args[0], ctx));
  return Value::boolean(!t);
}

EvalResult ws_xor(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("XOR requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto truths, logical_values(args, ctx));
  bool odd = false;
  for (bool t : truths) odd ^= t;
  return Value::boolean(odd);
}

// The value IFS picks: the one after the first true condition.
Result<const FormulaExpr*> ifs_choice(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() % 2 != 0) return fail_arity("IFS requires an even number of arguments");
  for (std::size_t i = 0; i < args.size(); i += 2) {
    QV_ASSIGN_OR_RETURN(auto t, eval_truth(args[i], ctx));
    if (t) return &args[i + 1];
  }
  return fail_cell(ErrorKind::NA, "IFS: no condition matched");
}

EvalResult ws_isna(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("ISNA requires 1 argument");
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  return Value::boolean(v->is_error() && v->as_error() == ErrorKind::NA);
}

// ROW() is the row of the formula's own cell (1 when there is none); of a
// reference (one a function gives back too) its first row, of anything else
// 1 (reference_place: the #REF! of a reference call passes on).
EvalResult ws_row(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() > 1) return fail_arity("ROW takes at most 1 argument");
  if (args.empty()) return Value::integer(ctx.row == 0 ? 1 : ctx.row);
  QV_ASSIGN_OR_RETURN(auto place, reference_place(args[0], ctx));
  return Value::integer(place ? place->r1 : 1);
}

EvalResult ws_cell(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("CELL requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto info, eval_node(args[0], ctx));
  std::string kind = to_text(info);
  for (char& c : kind)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::uint32_t row = 1, col = 1;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(auto place, reference_place(args[1], ctx));
    if (place) {
      row = place->r1;
      col = place->c1;
    }
  }
  if (kind == "col") return Value::integer(col);
  if (kind == "row") return Value::integer(row);
  if (kind == "type") {
    const Value v = get_cell_value(ctx, row, col);
    return Value::str(v.is_str() ? "l" : v.is_empty() ? "b" : "v");
  }
  if (kind == "contents") return get_cell_value(ctx, row, col);
  if (kind == "address") return Value::str("$" + a1_column_letters(col) + "$" + std::to_string(row));
  // The other kinds read the cell's formatting or protection or the file's
  // name, which formulas here do not see: #VALUE!, and a recalculation keeps
  // the value the application that wrote the file stored for a loaded
  // formula that asks for one (formula/run_time_keep.h). Any other text
  // names no kind, #VALUE! in the applications too.
  static constexpr std::array<std::string_view, 7> kNotKnown = {"color",  "filename", "format", "parentheses",
                                                               "prefix", "protect",  "width"};
  if (ctx.keep != nullptr && std::ranges::find(kNotKnown, kind) != kNotKnown.end())
    ctx.keep->keep("CELL(\"" + kind + "\") is not known to the library");
  return fail_cell(ErrorKind::Value, "CELL: info_type '" + kind + "' is not read");
}

}  // namespace

void register_logical_functions(FunctionTable& table) {
  table.add("AND", ws_and);
  table.add("OR", ws_or);
  table.add("NOT", ws_not);
  table.add("XOR", ws_xor);
  table.add("IFS", chosen_value<ifs_choice>);
  table.add("ISNA", ws_isna);
  table.add("ROW", ws_row);
  table.add("CELL", ws_cell);
  table.add_reference("IFS", chosen_reference<ifs_choice>);
}

}  // namespace quarvid
