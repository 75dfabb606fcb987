#include "formula/defined_name_uses.h"

#include <vector>

#include "formula/calls_in_scope.h"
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
  const SourceDefinedName* found = nullptr;
  // Without parentheses a name is the name, whatever function is so called;
  // with them, a call of a function the table has.
  first_call_where(tree, [&](const FormulaExpr& call, const BoundNames& bound) {
    if (bound.contains(call.text) || (!call.name_only && functions.find(call.text) != nullptr)) return false;
    found = lookup(call.text);
    return found != nullptr;
  });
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
