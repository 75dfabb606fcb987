// LAMBDA and the functions that apply one: BYROW, BYCOL, REDUCE, MAP, SCAN.
// A LAMBDA is never a value: the consuming function reads its LAMBDA argument
// as a syntax tree and applies it on the spot, binding the parameters in a
// scope of the per-thread name stack for the evaluation of the body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/functions/registry.h"
#include "formula/name_scope.h"
#include "types/interrupt_watch.h"

namespace quarvid {
namespace {

// Applies the LAMBDA written at `node` to `values`, one per parameter. The
// node is checked afresh on every application and the scope is popped on
// every path, so the stack is the same afterwards as before. Each
// application is an interrupt point: a MAP over a long list applies its
// LAMBDA once per value, and the point costs little beside the scope each
// application builds.
EvalResult apply_lambda(const FormulaExpr& node, std::vector<Value> values,
                        const EvalContext& ctx) {
  QV_TRY(interrupt_point());
  if (node.kind != FormulaExpr::Kind::Call || node.text != "LAMBDA")
    return fail("expected a LAMBDA expression");
  const std::size_t argc = node.children.size();
  // A LAMBDA without a body computes nothing: #VALUE!, like every other
  // LAMBDA that cannot be applied.
  if (argc < 2) return fail_cell(ErrorKind::Value, "LAMBDA without a body");
  const std::size_t params = argc - 1;
  for (std::size_t i = 0; i < params; ++i) {
    const FormulaExpr& p = node.children[i];
    if (p.kind != FormulaExpr::Kind::Call || !p.children.empty())
      return fail("LAMBDA: parameter names must be identifiers");
  }
  if (params != values.size())
    return fail("LAMBDA: expected " + std::to_string(params) + " args, got " +
                std::to_string(values.size()));
  NameScope scope;
  scope.reserve(params);
  for (std::size_t i = 0; i < params; ++i)
    scope.insert_or_assign(node.children[i].text, NameBinding{std::move(values[i])});  // later duplicates win
  NameScopeGuard guard(std::move(scope));
  return eval_node(node.children.back(), ctx);
}

EvalResult apply_lambda1(const FormulaExpr& node, Value v, const EvalContext& ctx) {
  std::vector<Value> values;
  values.push_back(std::move(v));
  return apply_lambda(node, std::move(values), ctx);
}

EvalResult apply_lambda2(const FormulaExpr& node, Value a, Value b, const EvalContext& ctx) {
  std::vector<Value> values;
  values.reserve(2);
  values.push_back(std::move(a));
  values.push_back(std::move(b));
  return apply_lambda(node, std::move(values), ctx);
}

// A LAMBDA written anywhere but in a consuming function is applied to
// nothing: in a cell, an operator or another function's argument it is
// #VALUE!, never a value that could pass for a result (a text would be
// joined, compared and counted as one).
EvalResult ws_lambda(FunctionArgs, const EvalContext&) { return Value::error(ErrorKind::Value); }

// BYROW and BYCOL: one application per row (column) of a range, the row's
// (column's) cells passed together as one argument, so LAMBDA(r, SUM(r))
// works; a one-cell row is passed as its value. The range may be one a
// function gives back; any other first argument is one application with its
// value.
EvalResult apply_by_line(FunctionArgs args, const EvalContext& ctx, bool by_row) {
  const std::string_view name = by_row ? "BYROW" : "BYCOL";
  if (args.size() != 2) return fail_arity(std::string(name) + " requires 2 arguments");
  const FormulaExpr& lambda = args[1];
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(args[0], ctx));
  if (!ref.rect) return apply_lambda1(lambda, std::move(ref.value), ctx);
  const NodeRect t = node_rect(*ref.rect);
  QV_TRY(check_range_cells(t));
  const std::uint64_t lines = by_row ? t.rows() : t.columns();
  const std::uint64_t width = by_row ? t.columns() : t.rows();
  std::vector<Value> results;
  results.reserve(lines);
  for (std::uint64_t i = 0; i < lines; ++i) {
    std::vector<Value> line;
    line.reserve(width);
    for (std::uint64_t j = 0; j < width; ++j) {
      const std::uint64_t r = t.r1 + (by_row ? i : j);
      const std::uint64_t c = t.c1 + (by_row ? j : i);
      line.push_back(get_cell_value(ctx, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
    }
    auto out = apply_lambda1(lambda, list_result(std::move(line)), ctx);
    if (!out) return out;
    results.push_back(std::move(*out));
  }
  return list_result(std::move(results));
}

EvalResult ws_byrow(FunctionArgs args, const EvalContext& ctx) { return apply_by_line(args, ctx, true); }
EvalResult ws_bycol(FunctionArgs args, const EvalContext& ctx) { return apply_by_line(args, ctx, false); }

// REDUCE and SCAN: the accumulator (the first argument) is replaced by the
// LAMBDA's result for each element in turn; REDUCE gives the last one, SCAN
// every one.
EvalResult fold(FunctionArgs args, const EvalContext& ctx, bool keep_each) {
  if (args.size() != 3)
    return fail_arity(std::string(keep_each ? "SCAN" : "REDUCE") + " requires 3 arguments: " +
                (keep_each ? "SCAN" : "REDUCE") + "(initial, array, LAMBDA(acc,x,body))");
  auto acc = eval_node(args[0], ctx);
  if (!acc) return acc;
  QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(args[1], ctx));
  Value current = std::move(*acc);
  std::vector<Value> results;
  if (keep_each) results.reserve(list.size());
  for (Value& x : list) {
    auto next = apply_lambda2(args[2], std::move(current), std::move(x), ctx);
    if (!next) return next;
    if (keep_each) results.push_back(*next);
    current = std::move(*next);
  }
  return keep_each ? list_result(std::move(results)) : current;
}

EvalResult ws_reduce(FunctionArgs args, const EvalContext& ctx) { return fold(args, ctx, false); }
EvalResult ws_scan(FunctionArgs args, const EvalContext& ctx) { return fold(args, ctx, true); }

// MAP(array1, ..., arrayN, LAMBDA(a1, ..., aN, body)): one application per
// position, with the values at that position of every array.
EvalResult ws_map(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("MAP requires at least 2 arguments");
  const std::size_t arrays = args.size() - 1;
  std::vector<std::vector<Value>> lists;
  lists.reserve(arrays);
  for (std::size_t k = 0; k < arrays; ++k) {
    QV_ASSIGN_OR_RETURN(auto list, eval_arg_values(args[k], ctx));
    lists.push_back(std::move(list));
  }
  const std::size_t n = lists.front().size();
  for (const auto& list : lists)
    if (list.size() != n) return fail("MAP: all array arguments must have equal length");
  std::vector<Value> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Value> values;
    values.reserve(arrays);
    for (auto& list : lists) values.push_back(std::move(list[i]));
    auto out = apply_lambda(args.back(), std::move(values), ctx);
    if (!out) return out;
    results.push_back(std::move(*out));
  }
  return list_result(std::move(results));
}

}  // namespace

void register_lambda_functions(FunctionTable& table) {
  table.add("LAMBDA", ws_lambda);
  table.add("BYROW", ws_byrow);
  table.add("BYCOL", ws_bycol);
  table.add("REDUCE", ws_reduce);
  table.add("MAP", ws_map);
  table.add("SCAN", ws_scan);
}

}  // namespace quarvid
