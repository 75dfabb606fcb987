// The table of worksheet functions the evaluator calls through. The formula
// layer defines its shape and never fills one: formula/functions builds the
// table of built-in functions (worksheet_functions()), and whoever evaluates
// a formula hands a table over in the EvalContext.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "types/flat_map.h"

#include "formula/eval.h"
#include "formula/formula_expr.h"

namespace quarvid {

using FunctionArgs = std::span<const FormulaExpr>;
using FunctionBody = EvalResult (*)(FunctionArgs args, const EvalContext& ctx);
// What a call of a function that gives back a reference refers to
// (eval_reference); its value body gives the cells' values.
using ReferenceBody = Result<ArgReference> (*)(FunctionArgs args, const EvalContext& ctx);

class FunctionTable {
 public:
  // `names` lists every name the table may serve, upper case exactly as the
  // parser produces them, sorted; the table keeps viewing them, so they must
  // outlive it.
  explicit FunctionTable(std::span<const std::string_view> names);

  // Registers one name. The name must be one of the table's names and
  // registered only once; anything else is an internal error caught by the
  // first evaluation.
  void add(std::string_view name, FunctionBody body);
  FunctionBody find(std::string_view name) const {
    const Slot& slot = slots_[slot_of(name)];
    if (slot.name.size() == name.size() && slot.name == name) return slot.body;
    return find_in_table(name);
  }
  // The reference body of a function registered with add() whose result may
  // be a reference; registered once at most.
  void add_reference(std::string_view name, ReferenceBody body);
  ReferenceBody find_reference(std::string_view name) const {
    if (reference_bodies_.empty()) return nullptr;
    const Slot& slot = slots_[slot_of(name)];
    if (slot.name.size() == name.size() && slot.name == name) return slot.reference;
    return find_reference_in_table(name);
  }
  std::size_t size() const { return bodies_.size(); }
  std::span<const std::string_view> names() const { return names_; }
  std::size_t longest_name() const { return longest_name_; }

 private:
  // A name is looked up at every call a formula makes: most names are
  // found in a slot picked by a few of their characters, each holding the
  // first name registered that picked it, and compared whole; the others
  // in the hash tables.
  struct Slot {
    std::string_view name;
    FunctionBody body = nullptr;
    ReferenceBody reference = nullptr;
  };
  static constexpr std::size_t kSlots = 1024;
  static std::size_t slot_of(std::string_view name) {
    if (name.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 131 + at(0) * 31 + at(name.size() / 2) * 7 + at(name.size() - 1)) % kSlots;
  }
  FunctionBody find_in_table(std::string_view name) const;
  ReferenceBody find_reference_in_table(std::string_view name) const;

  std::array<Slot, kSlots> slots_{};
  std::span<const std::string_view> names_;
  std::size_t longest_name_ = 0;
  FlatMap<std::string_view, FunctionBody> bodies_;  // keys view `names_`
  FlatMap<std::string_view, ReferenceBody> reference_bodies_;
};

// Runs the named function of the context's table; a name the table does not
// serve (or whose body is not built) gives the value #NAME? without
// evaluating anything.
EvalResult call_function(std::string_view name, FunctionArgs args, const EvalContext& ctx);

}  // namespace quarvid
