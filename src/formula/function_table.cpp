#include "formula/function_table.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "types/result.h"

namespace quarvid {

FunctionTable::FunctionTable(std::span<const std::string_view> names) : names_(names) {
  if (!std::is_sorted(names.begin(), names.end()))
    throw InternalError("function names must be sorted: they are searched by bisection");
  for (const std::string_view name : names) longest_name_ = std::max(longest_name_, name.size());
}

void FunctionTable::add(std::string_view name, FunctionBody body) {
  const auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) throw InternalError("not a worksheet function name: " + std::string(name));
  if (!bodies_.emplace(*it, body).second) {
    throw InternalError("worksheet function registered twice: " + std::string(name));
  }
  Slot& slot = slots_[slot_of(*it)];
  if (slot.name.empty()) slot = Slot{*it, body, nullptr};
}

FunctionBody FunctionTable::find_in_table(std::string_view name) const {
  const auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : it->second;
}

void FunctionTable::add_reference(std::string_view name, ReferenceBody body) {
  const auto it = bodies_.find(name);
  if (it == bodies_.end()) throw InternalError("a reference body without a function: " + std::string(name));
  if (!reference_bodies_.emplace(it->first, body).second) {
    throw InternalError("reference body registered twice: " + std::string(name));
  }
  if (Slot& slot = slots_[slot_of(it->first)]; slot.name == it->first) slot.reference = body;
}

ReferenceBody FunctionTable::find_reference_in_table(std::string_view name) const {
  const auto it = reference_bodies_.find(name);
  return it == reference_bodies_.end() ? nullptr : it->second;
}

namespace {

// Out of line so that the hash lookup's temporaries stay off the recursive
// path: the dispatcher's frame sits on the stack once per nesting level of a
// formula.
[[gnu::noinline]] FunctionBody find_function_body(const FunctionTable& table, std::string_view name) {
  if (name.empty() || name.size() > table.longest_name()) return nullptr;
  return table.find(name);
}

// A body's outcome as the formula sees it: a failure that stands for an
// error value becomes that value, and a result no cell can hold (NaN, an
// infinity) becomes #NUM!. Failures that end the formula pass on.
[[gnu::noinline]] EvalResult settle(EvalResult r) {
  if (r) return storable_result(std::move(*r));
  if (auto error = error_value_of(r.error())) return std::move(*error);
  return r;
}

}  // namespace

EvalResult call_function(std::string_view name, FunctionArgs args, const EvalContext& ctx) {
  const FunctionBody body = find_function_body(ctx.functions, name);
  if (body == nullptr) return Value::error(ErrorKind::Name);
  EvalResult r = body(args, ctx);
  // A number any cell can hold, the common outcome, is settled as it is.
  if (r && (r->is_integer() || (r->is_float() && std::isfinite(r->as_float())))) return r;
  return settle(std::move(r));
}

}  // namespace quarvid
