// The formulas a recalculation keeps for what only their evaluation tells.
//
// Most formulas outside the evaluated language are known from their text
// (another sheet, syntax, a defined name), and the kept formulas leave them
// out of the run (formula/recalc_cache.h). Some are known only while they
// run, as the values decide whether the evaluation reaches them: an INDIRECT
// whose text spells a defined name in the cell's scope (INDIRECT("TaxRate")),
// which the applications read as the name's cells where the evaluator knows
// no names, and a CELL asking for what the model does not hold (a cell's
// format, width, colour, prefix, protection or parentheses, or the file's
// name: CELL("filename") in the common idiom for the sheet's name). Their
// results would be #REF! or #VALUE! where the application that wrote the
// file stored the right value.
//
// So such an evaluation notes the keep here, in its context, and goes on;
// the run then drops its result, leaves the cell's value as it is and names
// the cell in its report, as it does a formula naming a defined name, and
// the cells reading it read that value; a formula entered here
// (Cell::formula_entered) holds no application's value, so the run stores
// what its evaluation gave, as on entry (#REF! where nothing absorbs it).
// Neither an error value (it would
// replace the stored one, and IFERROR and the like would absorb it before
// the run saw it) nor a failure (any function passing failures on would end
// the formula with it, and a run turns failures into #VALUE!). Which cells
// are kept belongs to the run, not to the kept formulas: the text does not
// decide it, and the values may change between runs.
//
// A function given an argument count it does not take (FLOOR(A1,1,2), which
// entry refuses; INDEX with an area number, which the applications take) is
// kept alike, where the evaluation reaches the call; that refusal ends the
// formula (fail_arity) whatever would absorb an error, so the run sees it in
// the outcome itself and needs no note here.
//
// A kept value is the file's value. Whether a run reaches what it cannot
// compute depends on the values (=IF(A1>0,CELL("filename"),"no")), so a run
// may compute a formula that a later run keeps; the value it showed then is
// the one computed, not the file's. So a run that replaces the value of a
// loaded formula that could be kept keeps the file's value beside its text
// first (Cell::keep_file_value), and a run that keeps the formula shows that
// value again. Which formulas could be kept the text tells
// (may_keep_at_run_time): those calling CELL or INDIRECT, or calling a
// function with an argument count it refuses. Every other formula either
// is kept on every run (it is left out of the run) or never is, and keeps
// nothing beside its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "formula/defined_name_uses.h"
#include "formula/formula_expr.h"
#include "formula/function_table.h"
#include "types/flat_map.h"

namespace quarvid {

// Which argument counts the functions of a table refuse, found out once for
// each name and count a sheet's formulas give: the function is called with
// that many arguments that fail as soon as they are read, so a count it
// refuses is refused (every function checks its count before it reads an
// argument) and any other count ends at the first argument it reads.
class ArgumentCountRefusals {
 public:
  explicit ArgumentCountRefusals(const FunctionTable& functions) : functions_(functions) {}
  bool refuses(const std::string& name, std::size_t count);

 private:
  const FunctionTable& functions_;
  FlatMap<std::pair<std::string, std::size_t>, bool> known_;
};

// Whether a loaded formula could be kept at run time (see above).
bool may_keep_at_run_time(const FormulaExpr& tree, ArgumentCountRefusals& refusals);

class RunTimeKeep {
 public:
  // `names` are those in scope of the sheet computed; they must outlive this.
  explicit RunTimeKeep(const DefinedNamesInScope& names) : names_(names) {}

  const DefinedNamesInScope& names() const { return names_; }
  // The formula being evaluated keeps its value, for `reason` ("INDIRECT
  // reads the defined name TaxRate", 'CELL("filename") is not known to the
  // library'); the first reason of an evaluation stands.
  void keep(std::string reason) {
    if (!reason_) reason_ = std::move(reason);
  }
  bool kept() const { return reason_.has_value(); }
  // Why the evaluation that just ended keeps its cell's value (none: it
  // does not); the next evaluation starts afresh.
  std::optional<std::string> take() { return std::exchange(reason_, std::nullopt); }

 private:
  const DefinedNamesInScope& names_;
  std::optional<std::string> reason_;
};

}  // namespace quarvid
