/*
 * Keeps a stack of scopes for each thread, pushed and popped at the back and searched from the
 * back, so an inner binding hides an outer one of the same name until its scope is popped.
 */
#include "formula/name_scope.h"

#include <stdexcept>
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

void bind_scoped_name(std::string_view name, NameBinding binding) {
  auto& stack = scope_stack();
  if (stack.empty()) throw std::logic_error("bind_scoped_name without an open scope");
  NameScope& scope = stack.back();
  // Searched with the string_view first, so a std::string key is built only for a name new to this
  // scope.
  if (auto found = scope.find(name); found != scope.end()) found->second = std::move(binding);
  else scope.insert_or_assign(std::string(name), std::move(binding));
}

const NameBinding* lookup_scoped_name(std::string_view name) {
  const auto& stack = scope_stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->empty()) continue;
    if (auto found = it->find(name); found != it->end()) return &found->second;
  }
  return nullptr;
}

std::size_t name_scope_depth() { return scope_stack().size(); }

}  // namespace quarvid
