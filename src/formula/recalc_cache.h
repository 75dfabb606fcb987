// What recalculation keeps of a sheet between runs: its formula cells in
// (row, column) order with their parsed trees, the order of evaluation, and
// what the report says of the formulas it cannot compute whatever the values
// (another sheet, outside the language, on a cycle). When some formula builds
// a reference at run time (formula/run_time_reads.h), also the formulas by
// position and those on a cycle the order knows of, which a run needs to
// compute the cells such references reach.
//
// All of it follows from the sheet's formulas alone (their positions and
// texts), never from values, and from the defined names they may name
// (formula/defined_name_uses.h) and the function table, which tells names
// from functions and says which functions a formula calls that it lacks
// (formula/missing_functions.h). So it is right exactly while the sheet's
// FormulaStamp (vm/sheet.h) is the one it was built from, and those names
// and that table are the same: every edit that stores, replaces, erases,
// moves or rewrites a formula changes the stamp, and so do a structural
// edit, a sort and a copy of the sheet; the names are compared before each
// use. It lives on the workbook (Vm::recalc_cache), one sheet at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "formula/defined_name_uses.h"
#include "formula/formula_expr.h"
#include "formula/formula_positions.h"
#include "formula/formula_shapes.h"
#include "formula/function_table.h"
#include "formula/recalc.h"
#include "types/cell_range.h"
#include "vm/cache_slot.h"
#include "vm/sheet.h"
#include "vm/vm.h"

namespace quarvid {

class SheetFormulas final : public CachedState {
 public:
  // Parses every formula of `sheet` and orders them. Shapes met once or a
  // few times cost a tree node each (a couple of hundred bytes): once the
  // trees kept hold `node_budget` nodes (by default a fixed allowance and
  // half a node per formula), a new shape keeps none and its formulas are
  // parsed again on each run, so a sheet of formulas that all differ keeps a
  // bounded cache. Fails Interrupted when the host stops it
  // (types/interrupt_watch.h); throws std::bad_alloc when memory runs out
  // (the sheet is only read either way).
  // The array formulas of `arrays` are not computed (the report counts
  // them): the evaluated language has no array evaluation, so their stored
  // values stay. The stamp covers them: the ranges change only with their
  // anchors' formulas. Nor are the formulas that name one of `names`, or
  // that were loaded (not entered: Cell::formula_entered) and call a
  // function `functions` lacks, which keep their values too (with no table
  // given, the formulas name none and call none).
  static Result<std::unique_ptr<SheetFormulas>> build(const Sheet& sheet, const ArrayFormulas& arrays = {},
                                                      std::optional<std::size_t> node_budget = std::nullopt,
                                                      DefinedNamesInScope names = {},
                                                      const FunctionTable* functions = nullptr);

  FormulaStamp stamp() const { return stamp_; }
  // An edit changed the sheet's formulas and then put every one back as
  // it was when the sheet's stamp was `before` (the edit was refused or
  // stopped): when this was built for that state, it holds again, under the
  // stamp the sheet has now. The stamps themselves never go back, so
  // nothing made for the states in between can match later.
  void follow_undone_edit(FormulaStamp before, const Sheet& sheet) noexcept {
    if (stamp_ == before) stamp_ = sheet.formula_stamp();
  }
  // Whether this was built for the sheet as it is now, with these names
  // and this table.
  bool matches(const Sheet& sheet, const DefinedNamesInScope& names, const FunctionTable& functions) const;
  // The formulas recalculation computes, in (row, column) order.
  std::size_t size() const { return cells_.size(); }
  CellPos cell(std::uint32_t i) const { return cells_[i]; }
  // Their indexes in the order of evaluation.
  std::span<const std::uint32_t> order() const { return order_; }
  // The parsed tree of formula i; it stays as given until the next call.
  // `sheet` is the one this was built from, unchanged since.
  const FormulaExpr& tree(std::uint32_t i, const Sheet& sheet);
  // The report of a run before any evaluation: the formulas left with their
  // values and those the order finds on a circular reference.
  const RecalcReport& report() const { return report_; }
  // Whether some formula builds a reference at run time, so that a run must
  // watch what evaluation reads; then the formulas by position and, per
  // formula, 1 for those the order counts on a circular reference (empty
  // when none is).
  bool builds_references() const { return builds_references_; }
  const FormulaPositions& positions() const { return positions_; }
  std::span<const std::uint8_t> on_cycle() const { return on_cycle_; }

  // Whether formula i was loaded and could be kept at run time, so that a
  // run replacing its value keeps the file's beside it
  // (formula/run_time_keep.h).
  bool may_keep(std::uint32_t i) const { return !may_keep_.empty() && may_keep_[i]; }

  // The defined names in scope of the sheet, by which it was built.
  const DefinedNamesInScope& names() const { return names_; }

  // Tree nodes kept in all.
  std::size_t kept_nodes() const { return shapes_.nodes(); }

 private:
  // A formula whose shape did not fit the budget keeps no tree: it is
  // parsed again each time it is asked for.
  static constexpr std::uint32_t kUnshaped = UINT32_MAX;

  SheetFormulas(const Sheet& sheet, DefinedNamesInScope names, const FunctionTable* functions)
      : stamp_(sheet.formula_stamp()), names_(std::move(names)), functions_(functions) {}
  Status parse_and_order(const Sheet& sheet, const ArrayFormulas& arrays, std::optional<std::size_t> node_budget);

  FormulaStamp stamp_;
  DefinedNamesInScope names_;
  const FunctionTable* functions_;
  std::vector<CellPos> cells_;
  std::vector<ShapeTable::Use> uses_;
  std::vector<bool> may_keep_;  // empty when no formula may keep
  std::vector<std::uint32_t> order_;
  bool builds_references_ = false;
  FormulaPositions positions_;
  std::vector<std::uint8_t> on_cycle_;
  ShapeTable shapes_;
  RecalcReport report_;
  std::optional<FormulaExpr> reparsed_;
};

// The kept formulas of the workbook's active sheet: those kept from the last
// run when they still match it, its defined names and `functions`, otherwise
// new ones, which replace them. Fails Interrupted, or throws std::bad_alloc
// when memory runs out, leaving nothing kept.
Result<SheetFormulas*> active_sheet_formulas(Vm& vm, const FunctionTable& functions);

}  // namespace quarvid
