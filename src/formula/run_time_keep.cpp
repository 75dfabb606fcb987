/*
 * Decides whether a loaded formula could ever keep its stored value, by walking its calls until
 * one qualifies. CELL and INDIRECT qualify by name; other calls are tried out against the function
 * table, and the refusals object passed in remembers each answer for later formulas.
 */
#include "formula/run_time_keep.h"

#include <vector>

#include "formula/calls_in_scope.h"
#include "formula/eval.h"
#include "vm/sheet.h"

namespace quarvid {

bool ArgumentCountRefusals::refuses(const std::string& name, std::size_t count) {
  std::pair<std::string, std::size_t> key(name, count);
  if (const auto it = known_.find(key); it != known_.end()) return it->second;
  bool refused = false;
  // A name the table lacks is remembered as not refused.
  if (const FunctionBody body = functions_.find(name)) {
    // A reference naming a sheet fails wherever it is read, as a value or
    // as a reference, and never as a refusal.
    FormulaExpr unreadable;
    unreadable.kind = FormulaExpr::Kind::CellRef;
    unreadable.sheet = SheetRef{};
    unreadable.row1 = unreadable.col1 = 1;
    const std::vector<FormulaExpr> args(count, unreadable);
    static const Sheet kNoCells;
    const EvalContext ctx{kNoCells, nullptr, functions_};
    const EvalResult outcome = body(FunctionArgs(args), ctx);
    // FLOOR with three arguments ends in FormulaRefused, giving true; with two, reading an
    // argument fails with another code, giving false.
    refused = !outcome && outcome.error().code == ErrorCode::FormulaRefused;
  }
  known_.emplace(std::move(key), refused);
  return refused;
}

bool may_keep_at_run_time(const FormulaExpr& tree, ArgumentCountRefusals& refusals) {
  return first_call_where(tree, [&](const FormulaExpr& call, const BoundNames& bound) {
           if (call.name_only || bound.contains(call.text)) return false;
           if (call.text == "CELL" || call.text == "INDIRECT") return true;
           return refusals.refuses(call.text, call.children.size());
         }) != nullptr;
}

}  // namespace quarvid
