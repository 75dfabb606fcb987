#include "formula/defined_name_uses.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "types/unicode.h"

namespace quarvid {
namespace {

constexpr std::string_view kBuiltInPrefix = "_xlnm.";

// The key of the sheet a name belongs to, at load, for a sheet loaded from
// the file; none for a sheet created or copied since.
std::optional<std::string> loaded_sheet_key(const Vm& vm, std::string_view sheet_key) {
  const SheetEntry* entry = vm.entry(sheet_key);
  if (entry == nullptr || !entry->source || !entry->source->loaded_name) return std::nullopt;
  return Vm::sheet_key(*entry->source->loaded_name);
}

class NameUses {
 public:
  NameUses(const FunctionTable& functions, DefinedNameLookup lookup) : functions_(functions), lookup_(lookup) {}

  const SourceDefinedName* first(const FormulaExpr& node) {
    if (node.kind != FormulaExpr::Kind::Call) return first_among(node.children);
    const auto& args = node.children;
    if (node.text == "LET" && args.size() >= 3 && args.size() % 2 == 1) return in_let(node);
    if (node.text == "LAMBDA" && args.size() >= 2) return in_lambda(node);
    // Without parentheses a name is the name, whatever function is so
    // called; with them, a call of a function the table has.
    if (!bound(node.text) && (node.name_only || functions_.find(node.text) == nullptr))
      if (const SourceDefinedName* found = lookup_(node.text)) return found;
    return first_among(args);
  }

 private:
  static bool is_name(const FormulaExpr& node) {
    return node.kind == FormulaExpr::Kind::Call && node.children.empty();
  }
  bool bound(std::string_view name) const { return std::find(bound_.begin(), bound_.end(), name) != bound_.end(); }

  const SourceDefinedName* first_among(const std::vector<FormulaExpr>& nodes) {
    for (const FormulaExpr& child : nodes)
      if (const SourceDefinedName* found = first(child)) return found;
    return nullptr;
  }

  // Each value sees the names bound before it, the result all of them. An
  // argument in a name's place that is no name makes the LET fail before it
  // evaluates anything.
  const SourceDefinedName* in_let(const FormulaExpr& let) {
    const std::size_t mark = bound_.size();
    const auto& args = let.children;
    const SourceDefinedName* found = nullptr;
    for (std::size_t i = 0; i + 1 < args.size() && found == nullptr; i += 2) {
      found = first(args[i + 1]);
      if (is_name(args[i])) bound_.push_back(args[i].text);
    }
    if (found == nullptr) found = first(args.back());
    bound_.resize(mark);
    return found;
  }

  const SourceDefinedName* in_lambda(const FormulaExpr& lambda) {
    const std::size_t mark = bound_.size();
    const auto& args = lambda.children;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (is_name(args[i])) bound_.push_back(args[i].text);
    const SourceDefinedName* found = first(args.back());
    bound_.resize(mark);
    return found;
  }

  const FunctionTable& functions_;
  DefinedNameLookup lookup_;
  // The names the LETs and LAMBDAs around the node bind, outermost first.
  std::vector<std::string_view> bound_;
};

// The names a sheet holds, as names in its scope; none for a sheet that
// holds none (every sheet but a copy of one with names of its own).
SourceDefinedNames held_names(const Vm& vm, std::string_view sheet_key) {
  const SheetEntry* entry = vm.entry(sheet_key);
  if (entry == nullptr || entry->defined_names.empty()) return {};
  std::vector<SourceDefinedName> names;
  names.reserve(entry->defined_names.size());
  for (const SheetDefinedName& held : entry->defined_names) names.push_back({held.name, std::nullopt});
  return names;
}

}  // namespace

DefinedNamesInScope::DefinedNamesInScope(const Vm& vm, std::string_view sheet_key)
    : names_(vm.source_defined_names),
      own_(names_.empty() ? std::nullopt : loaded_sheet_key(vm, sheet_key)),
      held_(held_names(vm, sheet_key)) {}

const SourceDefinedName* DefinedNamesInScope::find(std::string_view name) const {
  const auto in_scope = [&](std::string_view written) -> const SourceDefinedName* {
    if (const auto held = held_.named(written); !held.empty()) return &held.front();
    for (const SourceDefinedName& defined : names_.named(written))
      if (!defined.sheet || (own_ && Vm::sheet_key(*defined.sheet) == *own_)) return &defined;
    return nullptr;
  };
  if (const SourceDefinedName* found = in_scope(name)) return found;
  return in_scope(std::string(kBuiltInPrefix).append(name));
}

std::optional<std::string> first_defined_name_used(const FormulaExpr& tree, const FunctionTable& functions,
                                                   DefinedNameLookup lookup) {
  NameUses uses(functions, lookup);
  const SourceDefinedName* found = uses.first(tree);
  if (found == nullptr) return std::nullopt;
  return shown_defined_name(*found);
}

std::string shown_defined_name(const SourceDefinedName& defined) {
  const std::string_view name = defined.name;
  const bool built_in = name.size() > kBuiltInPrefix.size() && ascii_istarts_with(name, kBuiltInPrefix);
  return std::string(built_in ? name.substr(kBuiltInPrefix.size()) : name);
}

std::string defined_name_refusal(std::string_view formula, std::string_view name) {
  return "Defined names are not supported in formulas: '" + std::string(formula) + "' uses the defined name '" +
         std::string(name) + "'";
}

std::string defined_name_reason(std::string_view name) { return "it uses the defined name " + std::string(name); }

std::string indirect_defined_name_reason(std::string_view name) {
  return "INDIRECT reads the defined name " + std::string(name);
}

}  // namespace quarvid
