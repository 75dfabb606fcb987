// Which of the workbook's defined names a formula names.
//
// Formulas do not resolve defined names: a formula that names one is outside
// the evaluated language, as one that names another sheet is, so
// recalculation keeps the value it holds and says why, and a formula entered
// that names one is refused. Evaluating it would give #NAME? (or, for a name
// spelled like a function, that function's result) where the application that
// wrote the file stored the name's value.
//
// A formula on a sheet can name the workbook's names and those belonging to
// its own sheet (SourceDefinedName::sheet, followed through renames; a
// deleted sheet's names go with it; a copied sheet's are those it holds,
// SheetEntry::defined_names). It names one
//   - where the name stands without parentheses ("TaxRate"; "Rate" too,
//     which is not the function RATE: "RATE(...)" and "RATE()" are), or with
//     parentheses where no function of the table has the name (a name
//     holding a LAMBDA, called);
//   - outside every LET and LAMBDA around it that binds the same name (a
//     LET's value sees the names bound before it).
// Names compare without regard to ASCII letter case, as the parser writes
// them (upper case). A built-in name, which a file writes with the prefix
// "_xlnm." ("_xlnm.Print_Area"), is named by the name after the prefix as
// the applications show it, and as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <absl/functional/function_ref.h>

#include "formula/formula_expr.h"
#include "formula/function_table.h"
#include "vm/vm.h"

namespace quarvid {

// The defined names a formula on one sheet can name. Cheap to make: it
// shares the workbook's list and looks a name up there.
class DefinedNamesInScope {
 public:
  DefinedNamesInScope() = default;
  // Those of the workbook and of the sheet keyed `sheet_key`: a loaded
  // sheet's own from the package, a copied sheet's those it holds, a new
  // sheet's none.
  DefinedNamesInScope(const Vm& vm, std::string_view sheet_key);

  // The defined name in scope the parser reads as `name` (any letter case):
  // one the sheet holds before the package's, and of those the first in
  // document order when several are; null when there is none.
  const SourceDefinedName* find(std::string_view name) const;
  // Whether no name is in scope: the workbook defines none and the sheet
  // holds none.
  bool empty() const { return names_.empty() && held_.empty(); }
  bool operator==(const DefinedNamesInScope&) const = default;

 private:
  SourceDefinedNames names_;
  std::optional<std::string> own_;  // the key, at load, of the sheet
  SourceDefinedNames held_;         // the names the sheet holds, by name only
};

// The defined name in scope the parser reads as the given name, or null
// (DefinedNamesInScope::find, or one that finds the names only when first
// asked).
using DefinedNameLookup = absl::FunctionRef<const SourceDefinedName*(std::string_view name)>;

// The first defined name `tree` names, spelled as the applications show it
// (a built-in one by the name after its prefix); none when it names none.
// `functions` says which calls with parentheses are functions. Each name is
// looked up only where it could be a defined name, so a formula that names
// none looks up nothing. Parsed trees are at most
// kMaxFormulaDepth deep, so the recursion is bounded.
std::optional<std::string> first_defined_name_used(const FormulaExpr& tree, const FunctionTable& functions,
                                                   DefinedNameLookup lookup);
// A defined name as the applications show it: a built-in one by the name
// after its prefix ("Print_Area"), any other as written.
std::string shown_defined_name(const SourceDefinedName& name);

// Why a formula entered is refused: "Defined names are not supported in
// formulas: '=A1*TaxRate' uses the defined name 'TaxRate'".
std::string defined_name_refusal(std::string_view formula, std::string_view name);

// Why recalculation keeps a formula's value: "it uses the defined name TaxRate".
std::string defined_name_reason(std::string_view name);
// Why recalculation keeps a formula whose INDIRECT met a defined name's text
// (formula/run_time_keep.h): "INDIRECT reads the defined name TaxRate".
std::string indirect_defined_name_reason(std::string_view name);

}  // namespace quarvid
