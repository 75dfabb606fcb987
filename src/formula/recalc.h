// Storing one formula, and recalculating the active sheet in dependency order.
// Both evaluate with the worksheet functions of the table they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formula/formula_expr.h"
#include "formula/function_table.h"
#include "formula/range_index/range_cache.h"
#include "types/interrupt_watch.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

// Parses `text`, evaluates it once against the active sheet and stores it,
// exactly as written, with its value at (row, col). Cells that depend on it
// are not re-evaluated. A text that does not parse or evaluate stores
// nothing and fails with the parser's or evaluator's message; one that names
// a defined name of the workbook (formula/defined_name_uses.h) fails with
// defined_name_refusal's (an INDIRECT of a name's text, which only the
// evaluation meets, is #REF!, as the evaluator knows no names); so does a cell
// that is part of an array formula over several cells (an array formula of
// that one cell becomes a plain formula). A caller that
// stores many formulas on the active sheet may pass one RangeCache over it
// for all of them (formula/range_index/range_cache.h): ranges they read again and again
// get an index, and each stored cell drops the indexes that read it.
Status set_cell_formula(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                        const std::string& text, RangeCache* ranges = nullptr);

// Formulas evaluated between two interrupt points of a loop over many (a
// run, a batch). A formula's large reads have points of their own
// (interrupt_before), so this bounds only a stretch of formulas that each
// do little, and a point at every formula would cost a cheap formula a
// measurable share of its time.
inline constexpr std::size_t kFormulasPerInterruptPoint = 16;

// The interrupt point of the count-th formula of such a loop.
[[gnu::always_inline]] inline Status interrupt_at_formula(std::size_t count) {
  if (count % kFormulasPerInterruptPoint != 0) return {};
  return interrupt_point();
}
// The cell set_cell_formula would store, with the same checks and
// evaluation; nothing changes.
Result<Cell> formula_cell(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                          const std::string& text, RangeCache* ranges = nullptr);
// The same for a text already parsed into `tree`.
Result<Cell> formula_cell(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                          const FormulaExpr& tree, const std::string& text, RangeCache* ranges = nullptr);

// What a recalculation did not compute, for the caller to tell: the formula
// cells that kept their previous value (naming another sheet, outside the
// evaluated language, defined names and functions the table lacks among it,
// array formulas, data tables),
// those whose evaluation failed (they show #VALUE!), and
// those on a circular reference (evaluated in a fixed order, each reading
// what its cycle holds at that moment). Cells are counted in full;
// `kShownCells` of each kind are kept, in (row, column) order.
struct RecalcReport {
  struct Kind {
    std::size_t count = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first;  // (row, col)
    // Why each cell of `first` is counted, for a kind that tells it per
    // cell (outside_language); empty for the others.
    std::vector<std::string> why;
    // Counts the cell; gives its place in `first`, or kShownCells when it
    // is not among them.
    std::size_t add(std::uint32_t row, std::uint32_t col);
    // The same, with the reason make_why() gives, asked for only when the
    // cell is among `first`.
    template <typename MakeWhy>
    void add(std::uint32_t row, std::uint32_t col, MakeWhy&& make_why) {
      const std::size_t at = add(row, col);
      if (at >= first.size()) return;
      why.insert(why.begin() + static_cast<std::ptrdiff_t>(at), make_why());
      if (why.size() > first.size()) why.pop_back();
    }
  };
  static constexpr std::size_t kShownCells = 5;
  Kind other_sheet;
  Kind outside_language;
  Kind array_formulas;  // kept: arrays are not evaluated
  Kind data_tables;     // kept, by their anchors: data tables are not evaluated
  Kind failed;
  Kind too_large;  // read or made more than 1,000,000 values: #VALUE!
  Kind circular;

  bool everything_computed() const {
    return other_sheet.count == 0 && outside_language.count == 0 && array_formulas.count == 0 &&
           data_tables.count == 0 && failed.count == 0 && too_large.count == 0 && circular.count == 0;
  }
  // One sentence per kind, e.g. "recalculate() left 2 formula cells with
  // their previous values: they refer to another sheet (B1, B2)."; empty
  // when everything was computed.
  std::string message() const;
};

// Re-parses every formula of the active sheet, orders the formula cells by
// their dependencies and stores each result at once. Formulas that do not
// parse, name another sheet or name a defined name of the workbook keep
// their values (a formula reading one reads that value), as do loaded ones
// whose evaluation in this run reaches an INDIRECT of a defined name's text,
// a CELL asking for what the model does not hold (a cell's format, the
// file's name) or a function given an argument count it does not take (an
// entered one gets #REF!, #VALUE! and #VALUE!: set_cell_formula gives the
// first two and refuses the third), and so do array
// formulas and data tables (every cell of their ranges); every other formula gets a
// value (#VALUE! for one that cannot be evaluated, or that reads or makes
// more values than a formula may). One cell's failure never stops it; it
// fails only when memory runs out (std::bad_alloc) or when the host stops it
// (Interrupted, through an InterruptWatch on the thread: within a few
// milliseconds, wherever the run is), the results stored before staying; a
// later run completes the sheet. A loaded formula that calls a function
// `functions` lacks is kept as one naming a defined name is
// (formula/missing_functions.h); an entered one is evaluated like any other
// (Cell::formula_entered), #NAME? where the evaluation reaches the call.
Result<RecalcReport> recalculate(Vm& vm, const FunctionTable& functions);

}  // namespace quarvid
