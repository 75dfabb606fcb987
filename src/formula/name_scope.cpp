#include "formula/name_scope.h"

#include <vector>

namespace quarvid {
namespace {

std::vector<NameScope>& scope_stack() {
  thread_local std::vector<NameScope> stack;
  return stack;
}

}  // namespace

void push_name_scope(NameScope scope) { scope_stack().push_back(std::move(scope)); }

void pop_name_scope() {
  auto& stack = scope_stack();
  if (!stack.empty()) stack.pop_back();
}

std::optional<Value> lookup_scoped_name(std::string_view name) {
  const auto& stack = scope_stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->empty()) continue;
    if (auto found = it->find(name); found != it->end()) return found->second;
  }
  return std::nullopt;
}

std::size_t name_scope_depth() { return scope_stack().size(); }

}  // namespace quarvid
