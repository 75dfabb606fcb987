#include "formula/eval.h"

#include <array>
#include <cmath>
#include <limits>

#include "formula/function_table.h"
#include "formula/name_scope.h"
#include "formula/run_time_reads.h"
#include "formula/text_limit.h"
#include "formula/written_references.h"
#include "types/interrupt_watch.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

using Kind = FormulaExpr::Kind;

// An entered formula naming a sheet is refused before it is evaluated, with
// the reference and the formula quoted (parse_entered_formula); this is what
// evaluation says where no formula text is at hand.
constexpr const char* kCrossSheetRefused = "a reference naming a sheet is not supported";

// The text a value contributes to "&": Booleans as TRUE/FALSE like every
// text a formula builds, everything else in its display form.
std::string concat_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Array:
    case ValueKind::VbaArray:
    case ValueKind::Record: return v.fmt();
    default: return to_text(v);
  }
}

// A number an arithmetic operator can use, or the error value it gives
// (the operand's own error, #VALUE! for a text that is no number).
Result<double> operand_number(const Value& v) {
  if (v.is_array()) {
    // An array where one value is needed stands for its first element.
    if (v.as_array().empty()) return fail_cell(ErrorKind::Value);
    return operand_number(v.as_array().front());
  }
  return to_number(v);
}

Value arithmetic(FormulaBinOp op, const Value& lhs, const Value& rhs) {
  auto x = operand_number(lhs);
  if (!x) return *error_value_of(x.error());
  auto y = operand_number(rhs);
  if (!y) return *error_value_of(y.error());
  double r = 0;
  switch (op) {
    case FormulaBinOp::Add: r = *x + *y; break;
    case FormulaBinOp::Sub: r = *x - *y; break;
    case FormulaBinOp::Mul: r = *x * *y; break;
    default:
      if (*y == 0) return Value::error(ErrorKind::DivZero);
      r = *x / *y;
      break;
  }
  if (!std::isfinite(r)) return Value::error(ErrorKind::Num);
  return normalize_number(r);
}

bool is_list_of_values(const Value& v) { return v.is_array() || v.is_vba_array(); }

EvalResult apply_binary(FormulaBinOp op, CompareOp compare, Value lhs, Value rhs) {
  if (lhs.is_error()) return lhs;
  if (rhs.is_error()) return rhs;
  switch (op) {
    case FormulaBinOp::Add:
    case FormulaBinOp::Sub:
    case FormulaBinOp::Mul:
    case FormulaBinOp::Div: return arithmetic(op, lhs, rhs);
    case FormulaBinOp::Compare:
      // = and <> are the formula language's equality; the orderings go by
      // compare_values.
      if (compare == CompareOp::Eq) return Value::boolean(operator_equal(lhs, rhs));
      if (compare == CompareOp::Ne) return Value::boolean(!operator_equal(lhs, rhs));
      // An array has no place in the order, as a range written in its
      // place has none: an ordering with one on either side is #VALUE!.
      if (is_list_of_values(lhs) || is_list_of_values(rhs)) return Value::error(ErrorKind::Value);
      return Value::boolean(satisfies(compare, compare_values(lhs, rhs)));
    case FormulaBinOp::Concat: {
      std::string text = concat_text(lhs);
      const std::string tail = concat_text(rhs);
      FormulaTextBudget budget;
      if (!budget.take(text) || !budget.take(tail)) return Value::error(ErrorKind::Value);
      text += tail;
      return Value::str(std::move(text));
    }
  }
  return Value::error(ErrorKind::Value);
}

EvalResult eval_unchecked(const FormulaExpr& node, const EvalContext& ctx);

// A chain of binary operators is evaluated bottom-up along its left spine
// with a loop, so long operator chains cost no stack. (Out of line, like the
// other bulky steps below: evaluation recurses once per nesting level, so the
// recursive frames are kept small.)
[[gnu::noinline]] EvalResult eval_binary(const FormulaExpr& node, const EvalContext& ctx) {
  constexpr std::size_t kInline = 32;
  std::array<const FormulaExpr*, kInline> inline_spine{};
  std::vector<const FormulaExpr*> heap_spine;
  std::size_t count = 0;
  const FormulaExpr* leaf = &node;
  while (leaf->kind == Kind::Binary) {
    if (count < kInline) {
      inline_spine[count] = leaf;
    } else {
      if (heap_spine.empty()) heap_spine.assign(inline_spine.begin(), inline_spine.end());
      heap_spine.push_back(leaf);
    }
    ++count;
    leaf = &leaf->children[0];
  }
  auto at = [&](std::size_t i) { return count <= kInline ? inline_spine[i] : heap_spine[i]; };
  auto acc = eval_unchecked(*leaf, ctx);
  if (!acc) return acc;
  // A run of "&" grows one text in place instead of copying the whole text
  // at every step, so long concatenation chains stay linear. Its length is
  // counted as it grows: past the text limit the run is #VALUE!.
  std::string text;
  FormulaTextBudget budget;
  bool in_text = false;
  for (std::size_t i = count; i-- > 0;) {
    const FormulaExpr* bin = at(i);
    auto rhs = eval_unchecked(bin->children[1], ctx);
    if (!rhs) return rhs;
    if (bin->op == FormulaBinOp::Concat && (in_text || !acc->is_error())) {
      if (rhs->is_error()) {
        acc = std::move(*rhs);
        in_text = false;
        continue;
      }
      if (!in_text) {
        text = concat_text(*acc);
        budget = FormulaTextBudget{};
        in_text = budget.take(text);
        if (!in_text) {
          acc = Value::error(ErrorKind::Value);
          continue;
        }
      }
      const std::string piece = concat_text(*rhs);
      if (!budget.take(piece)) {
        acc = Value::error(ErrorKind::Value);
        in_text = false;
        continue;
      }
      text += piece;
      continue;
    }
    if (in_text) {
      acc = Value::str(std::move(text));
      in_text = false;
    }
    acc = apply_binary(bin->op, bin->compare, std::move(*acc), std::move(*rhs));
    if (!acc) return acc;
  }
  if (in_text) acc = Value::str(std::move(text));
  return acc;
}

[[gnu::noinline]] EvalResult eval_neg(const FormulaExpr& node, const EvalContext& ctx) {
  auto operand = eval_unchecked(node.children[0], ctx);
  if (!operand) return operand;
  if (operand->is_integer()) {
    const std::int64_t n = operand->as_integer();
    return Value::integer(n == std::numeric_limits<std::int64_t>::min() ? n : -n);
  }
  if (operand->is_float()) return Value::floating(-operand->as_float());
  // Anything else negates as a number: an error passes itself on, a text
  // that is no number gives #VALUE!.
  auto x = operand_number(*operand);
  if (!x) return *error_value_of(x.error());
  return normalize_number(-*x);
}

EvalResult bound_value(const NameBinding& bound, const EvalContext& ctx);

[[gnu::noinline]] EvalResult eval_call(const FormulaExpr& node, const EvalContext& ctx) {
  if (node.children.empty()) {
    if (const NameBinding* bound = lookup_scoped_name(node.text)) return bound_value(*bound, ctx);
  }
  return call_function(node.text, FunctionArgs(node.children), ctx);
}

EvalResult eval_unchecked(const FormulaExpr& node, const EvalContext& ctx) {
  switch (node.kind) {
    case Kind::Number: return normalize_number(node.number);
    case Kind::Text: return Value::str(node.text);
    case Kind::Bool: return Value::boolean(node.boolean);
    case Kind::CellRef: return ctx.sheet.value_at(node.row1, node.col1);
    // A range where one value is needed: #VALUE! (a formula has no current
    // cell to intersect the range with).
    case Kind::RangeRef: return Value::error(ErrorKind::Value);
    case Kind::Binary: return eval_binary(node, ctx);
    case Kind::Neg: return eval_neg(node, ctx);
    case Kind::Call: return eval_call(node, ctx);
  }
  return fail("unknown formula node");
}

__extension__ typedef unsigned __int128 CellCount;

std::string count_text(CellCount n) {
  if (n == 0) return "0";
  std::string digits;
  while (n > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

[[gnu::noinline]] Result<std::vector<Value>> range_values(const CellRange& cells, const EvalContext& ctx) {
  const std::uint32_t r1 = cells.r1, c1 = cells.c1;
  const std::uint64_t rows = static_cast<std::uint64_t>(cells.r2) - r1 + 1;
  const std::uint64_t columns = static_cast<std::uint64_t>(cells.c2) - c1 + 1;
  const CellCount count = static_cast<CellCount>(rows) * columns;
  if (count > 1'000'000) {
    return fail_too_large("Range too large (" + count_text(count) + " cells); maximum is 1,000,000");
  }
  QV_TRY(interrupt_before(static_cast<std::uint64_t>(count)));
  std::vector<Value> out(static_cast<std::size_t>(count));
  ctx.sheet.for_each_in(cells, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    out[static_cast<std::size_t>((r - r1) * columns + (c - c1))] = cell.value;
  });
  return out;
}

// A name that holds a reference, where a reference is taken: that
// reference, its cells reported read (when it was built at run time) as
// call_reference reports those of a reference a call builds.
ArgReference bound_reference(const NameBinding& bound, const EvalContext& ctx, bool reads_cells) {
  if (!bound.rect) return ArgReference{std::nullopt, bound.value};
  if (bound.built && ctx.run_time_reads != nullptr) {
    ctx.run_time_reads->count_built_reference();
    if (reads_cells) ctx.run_time_reads->read_rect(*bound.rect);
  }
  return ArgReference{bound.rect, Value()};
}

// What a name holds, where one value is wanted: a reference's cells read
// now, as written in its place would be (one cell's value, a larger
// rectangle's values as an array).
[[gnu::noinline]] EvalResult bound_value(const NameBinding& bound, const EvalContext& ctx) {
  ArgReference ref = bound_reference(bound, ctx, true);
  if (!ref.rect) return std::move(ref.value);
  if (ref.rect->is_single_cell()) return ctx.sheet.value_at(ref.rect->r1, ref.rect->c1);
  QV_ASSIGN_OR_RETURN(auto cells, range_values(*ref.rect, ctx));
  return Value::array(std::move(cells));
}

// A call served by a reference body: what that body refers to, its failure
// standing for an error value turned into that value as the dispatcher
// turns a value body's. During a recalculation that watches its reads, a
// reference built at run time (by this call, or by one it read to find its
// own: INDEX of an OFFSET) is read, unless only its bounds are wanted.
[[gnu::noinline]] Result<ArgReference> call_reference(ReferenceBody body, const FormulaExpr& node,
                                                      const EvalContext& ctx, bool reads_cells) {
  RunTimeReads* reads = ctx.run_time_reads;
  const std::uint64_t built_before = reads != nullptr ? reads->built_references() : 0;
  auto ref = body(FunctionArgs(node.children), ctx);
  if (ref) {
    if (reads != nullptr && ref->rect &&
        (reads->built_references() != built_before || builds_reference_at_run_time(node))) {
      reads->count_built_reference();
      if (reads_cells) reads->read_rect(*ref->rect);
    }
    return ref;
  }
  if (auto error = error_value_of(ref.error())) return ArgReference{std::nullopt, std::move(*error)};
  return std::unexpected(std::move(ref.error()));
}

// eval_reference and eval_reference_bounds; inlined into each, so that the
// common path costs no extra call.
[[gnu::always_inline]] inline Result<ArgReference> reference_of(const FormulaExpr& node, const EvalContext& ctx,
                                                                bool reads_cells) {
  if (node.kind == Kind::CellRef || node.kind == Kind::RangeRef) {
    if (node.sheet) return fail(kCrossSheetRefused);
    return ArgReference{written_rect(node), Value()};
  }
  // A bare name may be bound by LET or LAMBDA; no reference body takes no
  // arguments.
  if (node.kind == Kind::Call) {
    if (node.children.empty()) {
      if (const NameBinding* bound = lookup_scoped_name(node.text))
        return bound_reference(*bound, ctx, reads_cells);
    } else if (const ReferenceBody body = ctx.functions.find_reference(node.text)) {
      return call_reference(body, node, ctx, reads_cells);
    }
  }
  ArgReference out;
  QV_ASSIGN_OR_RETURN(out.value, eval_node(node, ctx));
  return out;
}

}  // namespace

EvalResult eval_node(const FormulaExpr& node, const EvalContext& ctx) {
  QV_TRY(check_within_sheet(node));
  return eval_unchecked(node, ctx);
}

Result<std::vector<Value>> eval_arg_values(const FormulaExpr& node, const EvalContext& ctx) {
  if (node.kind == Kind::RangeRef) return range_values(written_rect(node), ctx);
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  return reference_list(std::move(ref), ctx);
}

Result<ArgReference> eval_reference(const FormulaExpr& node, const EvalContext& ctx) {
  return reference_of(node, ctx, true);
}

Result<ArgReference> eval_reference_bounds(const FormulaExpr& node, const EvalContext& ctx) {
  return reference_of(node, ctx, false);
}

void spread_array_cell(ArgReference& ref, const EvalContext& ctx) {
  if (!ref.rect || !ref.rect->is_single_cell()) return;
  const Value& held = ctx.sheet.value_ref(ref.rect->r1, ref.rect->c1);
  if (!held.is_array()) return;
  ref.value = held;
  ref.rect.reset();
}

Result<std::vector<Value>> reference_list(ArgReference ref, const EvalContext& ctx) {
  spread_array_cell(ref, ctx);
  if (ref.rect) return range_values(*ref.rect, ctx);
  std::vector<Value> out;
  if (ref.value.is_array()) {
    // An array result is spread into its elements, as a range would be.
    out = std::move(ref.value.as_array());
  } else {
    out.push_back(std::move(ref.value));
  }
  return out;
}

const Value& cell_value_ref(const EvalContext& ctx, std::uint32_t row, std::uint32_t col) {
  if (ctx.run_time_reads == nullptr) return ctx.sheet.value_ref(row, col);
  const Cell* cell = ctx.sheet.find(row, col);
  if (cell == nullptr) return ctx.sheet.value_ref(row, col);
  // Only a formula cell may need computing first.
  if (cell->has_formula()) ctx.run_time_reads->read_cell(row, col);
  return cell->value;
}

Value get_cell_value(const EvalContext& ctx, std::uint32_t row, std::uint32_t col) {
  return cell_value_ref(ctx, row, col);
}

bool refers_other_sheet(const FormulaExpr& node) {
  // Parsed trees are at most kMaxFormulaDepth deep, so recursion is bounded.
  if (node.kind == Kind::CellRef || node.kind == Kind::RangeRef) return node.sheet.has_value();
  for (const FormulaExpr& child : node.children)
    if (refers_other_sheet(child)) return true;
  return false;
}

Status check_within_sheet(const FormulaExpr& node) {
  if (refers_other_sheet(node)) return fail(kCrossSheetRefused);
  return {};
}

}  // namespace quarvid
