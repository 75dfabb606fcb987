#include "formula/defined_name_uses.h"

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

}  // namespace

DefinedNamesInScope::DefinedNamesInScope(const Vm& vm, std::string_view sheet_key)
    : names_(vm.source_defined_names), own_(names_.empty() ? std::nullopt : loaded_sheet_key(vm, sheet_key)) {}

const SourceDefinedName* DefinedNamesInScope::find(std::string_view name) const {
  const auto in_scope = [&](std::string_view written) -> const SourceDefinedName* {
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
  const std::string_view name = found->name;
  const bool built_in = name.size() > kBuiltInPrefix.size() && ascii_istarts_with(name, kBuiltInPrefix);
  return std::string(built_in ? name.substr(kBuiltInPrefix.size()) : name);
}

std::string defined_name_refusal(std::string_view formula, std::string_view name) {
  return "Defined names are not supported in formulas: '" + std::string(formula) + "' uses the defined name '" +
         std::string(name) + "'";
}

std::string defined_name_reason(std::string_view name) { return "it uses the defined name " + std::string(name); }

}  // namespace quarvid
