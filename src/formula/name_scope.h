// The per-thread stack of LET and LAMBDA name scopes. Scoping is dynamic: a
// body sees every scope open around its evaluation, innermost first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/flat_map.h"
#include <absl/hash/hash.h>

#include "types/cell_range.h"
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

// What a name holds. A LAMBDA parameter, and a LET name bound to a computed
// value, hold a value. A LET name whose value expression is a reference (a
// cell, a range, or what OFFSET, INDEX, INDIRECT, IF and their kind give
// back) holds the reference itself: a function that takes a reference sees
// it as if written in the name's place, and its cells are read where the
// name is used, never when it is bound.
struct NameBinding {
  Value value;                    // when `rect` is empty
  std::optional<CellRange> rect;  // corners ordered
  // The reference was built at run time (INDIRECT, an OFFSET of computed
  // shifts): whoever reads its cells reports them (formula/run_time_reads.h).
  bool built = false;
  // The value expression reads like a reference even where it gave a value
  // (an OFFSET past the sheet's edge gives #REF!), as arg_helpers.h's
  // reads_as_reference has it.
  bool reads_as_reference = false;
};

// Names exactly as the parser stores them (upper case), compared byte-wise.
using NameScope = FlatMap<std::string, NameBinding, NameHash, NameEq>;

void push_name_scope(NameScope scope);
// Drops the innermost scope; nothing when the stack is empty.
void pop_name_scope();
// Binds `name` in the innermost scope, replacing what it held there; there
// must be a scope open.
void bind_scoped_name(std::string_view name, NameBinding binding);
// The innermost binding of `name`, or null. Valid until the next push, pop
// or bind on this thread.
const NameBinding* lookup_scoped_name(std::string_view name);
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
