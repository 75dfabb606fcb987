/*
 * Reads the arguments of worksheet functions, evaluating each expression and reducing it to a
 * number, a list of values or the place of a reference. An aggregate's arguments go through
 * arg_numbers to append_arg_numbers, which evaluates one to an ArgReference and then applies
 * either the list rule or the single-value rule. The append functions add to a vector their caller
 * owns, so several arguments can share one output. For totals that leave cells out, HiddenRows is
 * built from the context first and handed to visible_arg_values, which finds subtotal cells by
 * scanning formula texts.
 */
#include "formula/functions/arg_helpers.h"

#include "formula/formula_lexer.h"
#include "formula/functions/list_view.h"
#include "formula/name_scope.h"
#include "formula/range_index/column_reads.h"
#include "formula/written_references.h"
#include "types/interrupt_watch.h"

#include <algorithm>
#include <cmath>

#include "types/cell_range.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace quarvid {

Result<double> eval_number(const FormulaExpr& node, const EvalContext& ctx) {
  // The quick path answers without building a Value; when it has no answer, the node is evaluated
  // in full.
  if (const auto x = eval_quick_number(node, ctx)) return *x;
  QV_ASSIGN_OR_RETURN(auto v, eval_node(node, ctx));
  return to_number(v);
}

EvalResult eval_scalar(const FormulaExpr& node, const EvalContext& ctx) {
  auto v = eval_node(node, ctx);
  // A failed evaluation already is a failure and passes through; only an error held as a
  // successful value needs converting.
  if (v && v->is_error()) return fail_with_error(*v);
  return v;
}

Result<std::vector<Value>> all_arg_values(FunctionArgs args, const EvalContext& ctx) {
  std::vector<Value> out;
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(arg, ctx));
    // The first list that has values is taken over whole, so a call with one argument moves no
    // single elements.
    if (out.empty()) {
      out = std::move(list);
    } else {
      out.reserve(out.size() + list.size());
      for (Value& v : list) out.push_back(std::move(v));
    }
  }
  return out;
}

Result<std::vector<std::vector<double>>> eval_args_as_numbers(FunctionArgs args, const EvalContext& ctx) {
  std::vector<std::vector<double>> out;
  out.reserve(args.size());
  for (const FormulaExpr& arg : args) {
    if (arg.kind == FormulaExpr::Kind::RangeRef) {
      // A long written column, within the cell limit, through its column's
      // numbers: each row's number or 0, the first error the outcome.
      const CellRange rect = written_rect(arg);
      // The difference is one less than the row count, so exactly 1,000,000 rows still pass.
      // Widening to 64 bits first keeps the + 1 below from wrapping.
      if (rect.c1 == rect.c2 && std::uint64_t{rect.r2} - rect.r1 < 1'000'000) {
        QV_TRY(interrupt_before(std::uint64_t{rect.r2} - rect.r1 + 1));
        // Without a column read, control falls through to the general path below.
        if (const auto column = ColumnRead::of(ctx.sheet, rect)) {
          if (const auto error = column->first_error()) return fail_with_error(Value::error(error->second));
          std::vector<double> numbers;
          column->append_zero_filled(numbers);
          out.push_back(std::move(numbers));
          continue;
        }
      }
    }
    QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(arg, ctx));
    std::vector<double> numbers;
    numbers.reserve(list.size());
    for (const Value& v : list) {
      if (v.is_error()) return fail_with_error(v);
      // A value that is no number must still fill its place, so that positions match across the
      // arguments: 2, "a", 3 gives 2, 0, 3, where append_numbers would give 2, 3.
      numbers.push_back(is_list_number(v) ? list_number(v) : 0.0);
    }
    out.push_back(std::move(numbers));
  }
  return out;
}

bool is_list_number(const Value& v) { return v.is_number() || v.is_date(); }
double list_number(const Value& v) { return v.is_date() ? static_cast<double>(v.as_date()) : v.as_number(); }

// On an error, `out` keeps the numbers appended before it; numbers_of drops them with its local
// vector.
Status append_numbers(const std::vector<Value>& values, std::vector<double>& out) {
  for (const Value& v : values) {
    if (is_list_number(v)) out.push_back(list_number(v));
    else if (v.is_error()) return fail_with_error(v);
  }
  return {};
}

Result<std::vector<double>> numbers_of(const std::vector<Value>& values) {
  std::vector<double> out;
  QV_TRY(append_numbers(values, out));
  return out;
}

std::vector<double> numbers_skipping_errors(const std::vector<Value>& values) {
  std::vector<double> out;
  for (const Value& v : values)
    if (is_list_number(v)) out.push_back(list_number(v));
  return out;
}

// Judges the node by its form, without evaluating it: IF(A1>0,5,B1) counts as a reference even
// when it picks 5.
bool reads_as_reference(const FormulaExpr& node) {
  using Kind = FormulaExpr::Kind;
  if (node.kind == Kind::CellRef || node.kind == Kind::RangeRef) return true;
  if (node.kind != Kind::Call) return false;
  // A call without arguments may be a LET name. A bound name is settled by its binding and does
  // not reach the list below.
  if (node.children.empty()) {
    if (const NameBinding* bound = lookup_scoped_name(node.text)) return bound->reads_as_reference;
  }
  static constexpr std::string_view kGivesReference[] = {"INDEX", "OFFSET", "INDIRECT", "CHOOSE", "IF",
                                                         "IFS", "SWITCH", "IFERROR", "XLOOKUP", "LET"};
  for (std::string_view name : kGivesReference)
    if (node.text == name) return true;
  return false;
}

Result<std::optional<CellRange>> reference_place(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference_bounds(node, ctx));
  if (ref.rect) return ref.rect;
  // #REF! becomes a failure only when the node reads as a reference; any other value without a
  // rectangle, other errors included, gives nothing.
  if (ref.value.is_error() && ref.value.as_error() == ErrorKind::Ref && reads_as_reference(node))
    return fail_with_error(ref.value);
  return std::nullopt;
}

Status append_numbers(const ListView& list, std::vector<double>& out, const std::vector<char>* mask) {
  // A mask selects by position in the list, so the column shortcut is taken only without one.
  if (mask == nullptr && list.is_rect()) {
    if (const auto column = ColumnRead::of(list.sheet(), list.rect())) {
      if (const auto error = column->first_error()) return fail_with_error(Value::error(error->second));
      column->append_numbers(out);
      return {};
    }
  }
  // Read after the walk has ended, so the visited values must outlive their callback.
  const Value* error = nullptr;
  list.for_each_stored([&](std::size_t i, const Value& v) {
    if (mask != nullptr) {
      // Returning false ends the walk, which relies on positions arriving in rising order. This
      // test and the next come before the error check, so an error outside the mask is passed
      // over.
      if (i >= mask->size()) return false;
      if (!(*mask)[i]) return true;
    }
    if (is_list_number(v)) {
      out.push_back(list_number(v));
    } else if (v.is_error()) {
      error = &v;
      return false;
    }
    return true;
  });
  if (error != nullptr) return fail_with_error(*error);
  return {};
}

Result<std::vector<double>> numbers_of(const ListView& list) {
  std::vector<double> out;
  QV_TRY(append_numbers(list, out));
  return out;
}

Status append_arg_numbers(const FormulaExpr& arg, ArgReference ref, const EvalContext& ctx,
                          std::vector<double>& out) {
  // The second condition covers a call such as INDEX that gave a value without a rectangle: a text
  // "5" from it is passed over by the list rule, while a "5" written directly counts as 5.
  if (ref.rect || reads_as_reference(arg)) {
    // A range is read from its stored cells, without listing the blanks.
    QV_ASSIGN_OR_RETURN(auto list, ListView::of(std::move(ref), ctx));
    return append_numbers(list, out);
  }
  const Value& v = ref.value;
  if (v.is_array()) return append_numbers(v.as_array(), out);
  // A blank adds no element rather than a 0, which would change an average or a minimum.
  if (v.is_empty()) return {};
  QV_ASSIGN_OR_RETURN(double x, to_number(v));
  out.push_back(x);
  return {};
}

Status append_arg_numbers(const FormulaExpr& arg, const EvalContext& ctx, std::vector<double>& out) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(arg, ctx));
  return append_arg_numbers(arg, std::move(ref), ctx, out);
}

Result<std::vector<double>> arg_numbers(FunctionArgs args, const EvalContext& ctx) {
  std::vector<double> out;
  // The first failing argument ends the loop, so later ones are not evaluated.
  for (const FormulaExpr& arg : args) QV_TRY(append_arg_numbers(arg, ctx, out));
  return out;
}

double sum_of(const std::vector<double>& xs) {
  // -0 is the neutral start: -0 + -0 stays -0, while starting from +0 would give +0. An empty list
  // therefore sums to -0.
  double s = -0.0;
  for (double x : xs) s += x;
  return s;
}

HiddenRows::HiddenRows(const EvalContext& ctx) {
  if (ctx.entry == nullptr) return;
  // A span may be given with its ends reversed; ordering them first lets the sort and merge
  // compare starts.
  for (const Span& s : ctx.entry->hidden.rows)
    spans_.emplace_back(std::min(s.first, s.last), std::max(s.first, s.last));
  merge_sort(spans_, [](const auto& a, const auto& b) { return a < b; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& s : spans_) {
    // Sorted spans need comparing only with the last merged one: 3-5, 4-8, 9-9 become 3-8, 9-9.
    // Touching spans stay apart, which the lookup allows.
    if (!merged.empty() && s.first <= merged.back().second) {
      // The larger end is kept because a span can lie inside the previous one: 1-10 then 2-3 stays
      // 1-10.
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  spans_ = std::move(merged);
}

bool HiddenRows::hidden(std::uint32_t row) const {
  // Finds the first span starting after `row`; as spans are disjoint, only the one before it can
  // hold the row. With 3-8 and 12-14, row 8 steps back to 3-8 and is hidden, row 10 is not, and
  // row 2 has no span before it.
  auto it = std::upper_bound(spans_.begin(), spans_.end(), row,
                             [](std::uint32_t r, const auto& s) { return r < s.first; });
  if (it == spans_.begin()) return false;
  --it;
  return row >= it->first && row <= it->second;
}

bool calls_subtotal(std::string_view formula) {
  // Taking the longest run of these characters keeps MYSUBTOTAL( from matching by its ending.
  auto name_char = [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.'; };
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      // A text literal or a quoted sheet name; a doubled quote stays inside.
      for (++i; i < formula.size(); ++i) {
        if (formula[i] != c) continue;
        if (i + 1 < formula.size() && formula[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      // Steps past the closing quote; an unclosed literal has already reached the end, which stops
      // the outer loop.
      ++i;
      continue;
    }
    if (!name_char(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < formula.size() && name_char(formula[i])) ++i;
    std::string_view name = formula.substr(start, i - start);
    // A prefix as long as the whole name is left on, so the name does not become empty.
    if (const std::size_t prefix = file_name_prefix_length(name); prefix < name.size()) name.remove_prefix(prefix);
    std::size_t next = i;
    while (next < formula.size() && (formula[next] == ' ' || formula[next] == '\t')) ++next;
    // The name counts only as a call, in either case and with blanks before the parenthesis:
    // "subtotal (" matches, a bare SUBTOTAL does not.
    if (next < formula.size() && formula[next] == '(' &&
        (ascii_iequals(name, "SUBTOTAL") || ascii_iequals(name, "AGGREGATE")))
      return true;
  }
  return false;
}

namespace {

bool is_subtotal_cell(const Cell& cell) { return cell.has_formula() && calls_subtotal(cell.formula()); }

// Whether a rectangle holds a cell whose formula calls SUBTOTAL or AGGREGATE.
bool cells_cover_subtotals(const CellRange& cells, const EvalContext& ctx) {
  bool found = false;
  ctx.sheet.for_each_in(cells, [&](std::uint32_t, std::uint32_t, const Cell& cell) {
    // The walk stops at the first hit, so a later cell cannot overwrite a true result.
    found = is_subtotal_cell(cell);
    return !found;
  });
  return found;
}

}  // namespace

bool covers_subtotals(const FormulaExpr& node, const EvalContext& ctx) {
  using Kind = FormulaExpr::Kind;
  // The cell walk reads the context's own sheet, so a reference that names a sheet is answered
  // with false.
  if (node.sheet != std::nullopt) return false;
  const bool written = node.kind == Kind::CellRef || node.kind == Kind::RangeRef;
  if (!written && node.kind == Kind::Call && node.children.empty()) {
    // A LET name that holds a reference.
    const NameBinding* bound = lookup_scoped_name(node.text);
    return bound != nullptr && bound->rect && cells_cover_subtotals(*bound->rect, ctx);
  }
  // A function without a reference body is turned away before anything is evaluated.
  if (!written && (node.kind != Kind::Call || ctx.functions.find_reference(node.text) == nullptr)) return false;
  // A reference a function gives back is found by evaluating the call.
  auto ref = eval_reference(node, ctx);
  // A failed evaluation counts as covering no subtotals; its error is not reported here.
  return ref && ref->rect && cells_cover_subtotals(*ref->rect, ctx);
}

Result<std::vector<Value>> visible_arg_values(const FormulaExpr& node, const EvalContext& ctx,
                                              const HiddenRows& hidden, bool skip_subtotals) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
  spread_array_cell(ref, ctx);
  // Copied before `ref` is moved from on the next line.
  const std::optional<CellRange> cells = ref.rect;
  auto list = reference_list(std::move(ref), ctx);
  if (!list || !cells) return list;
  // Cleared when the rectangle holds no subtotal, so that with no hidden rows either, the list
  // returns unfiltered.
  skip_subtotals = skip_subtotals && cells_cover_subtotals(*cells, ctx);
  if (!hidden.any() && !skip_subtotals) return list;
  const std::uint32_t r1 = cells->r1, c1 = cells->c1;
  const std::uint64_t width = std::uint64_t{cells->c2} - c1 + 1;
  // One flag per list position, row by row: in a rectangle two columns wide, position 5 is the
  // third row's second cell, since 5 / 2 = 2 and 2 * 2 + 1 = 5.
  std::vector<char> left_out(list->size(), 0);
  for (std::size_t i = 0; i < list->size(); ++i)
    left_out[i] = hidden.hidden(static_cast<std::uint32_t>(r1 + i / width)) ? 1 : 0;
  if (skip_subtotals) {
    ctx.sheet.for_each_in(*cells, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (is_subtotal_cell(cell)) left_out[(row - r1) * width + (col - c1)] = 1;
    });
  }
  std::vector<Value> out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i)
    if (!left_out[i]) out.push_back(std::move((*list)[i]));
  return out;
}

}  // namespace quarvid
