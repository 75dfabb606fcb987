// The per-thread stack of LET and LAMBDA name scopes. Scoping is dynamic: a
// body sees every scope open around its evaluation, innermost first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/flat_map.h"
#include <absl/hash/hash.h>

#include "types/value.h"

namespace quarvid {

// Hashing that lets a scope be searched with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return absl::Hash<std::string_view>{}(s); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Names exactly as the parser stores them (upper case), compared byte-wise.
using NameScope = FlatMap<std::string, Value, NameHash, NameEq>;

void push_name_scope(NameScope scope);
// Drops the innermost scope; nothing when the stack is empty.
void pop_name_scope();
// A copy of the innermost binding of `name`, or nothing.
std::optional<Value> lookup_scoped_name(std::string_view name);
// Number of open scopes on this thread.
std::size_t name_scope_depth();

// Pushes a scope for its own lifetime, so the pop happens on every path.
class NameScopeGuard {
 public:
  explicit NameScopeGuard(NameScope scope) { push_name_scope(std::move(scope)); }
  ~NameScopeGuard() { pop_name_scope(); }
  NameScopeGuard(const NameScopeGuard&) = delete;
  NameScopeGuard& operator=(const NameScopeGuard&) = delete;
};

}  // namespace quarvid
