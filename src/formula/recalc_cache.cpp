#include "formula/recalc_cache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formula/dependency_graph.h"
#include "formula/eval.h"
#include "formula/missing_functions.h"
#include "formula/parser.h"
#include "formula/run_time_keep.h"
#include "formula/unsupported_syntax.h"
#include "types/interrupt_watch.h"
#include "types/merge_sort.h"
#include "types/result.h"

namespace quarvid {
namespace {

// The tree nodes a cache keeps by default: this many, and half a node per formula.
constexpr std::size_t kBaseNodeBudget = std::size_t{1} << 16;

// The tree of a formula kept without one. It parsed when the cache was built
// and its text has not changed since (the stamp says so).
FormulaExpr parse_again(const Sheet& sheet, CellPos at) {
  const Cell* cell = sheet.find(at.row, at.col);
  if (cell == nullptr || !cell->has_formula()) throw InternalError("a kept formula cell is gone");
  auto tree = parse_formula(cell->formula());
  if (!tree) {
    if (tree.error().code == ErrorCode::Memory) throw std::bad_alloc();
    throw InternalError("a kept formula no longer parses");
  }
  return std::move(*tree);
}

}  // namespace

Result<std::unique_ptr<SheetFormulas>> SheetFormulas::build(const Sheet& sheet, const ArrayFormulas& arrays,
                                                             std::optional<std::size_t> node_budget,
                                                             DefinedNamesInScope names,
                                                             const FunctionTable* functions) {
  std::unique_ptr<SheetFormulas> made(new SheetFormulas(sheet, std::move(names), functions));
  QV_TRY(made->parse_and_order(sheet, arrays, node_budget));
  return made;
}

bool SheetFormulas::matches(const Sheet& sheet, const DefinedNamesInScope& names,
                            const FunctionTable& functions) const {
  return stamp_ == sheet.formula_stamp() && names_ == names && functions_ == &functions;
}

Status SheetFormulas::parse_and_order(const Sheet& sheet, const ArrayFormulas& arrays,
                                      std::optional<std::size_t> node_budget) {
  // Positions with their formula texts, so the cells are not looked up
  // again. Formula cells are few: finding them in any order and sorting just
  // them beats an ordered walk of every cell.
  struct Found {
    std::uint32_t row, col;
    std::string_view text;
    bool entered;
  };
  std::vector<Found> found;
  InterruptibleWalk walk;
  sheet.for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (!walk.turn()) return false;
    if (cell.has_formula()) found.push_back(Found{row, col, cell.formula(), cell.formula_entered()});
    return true;
  });
  QV_TRY(walk.status());
  // The sort is one step: a tenth of a second for a million formulas.
  QV_TRY(interrupt_before(found.size()));
  merge_sort(found, [](const Found& a, const Found& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  cells_.reserve(found.size());
  uses_.reserve(found.size());
  const std::size_t budget = node_budget ? *node_budget : kBaseNodeBudget + found.size() / 2;
  // Which loaded formulas could be kept at run time is asked once per shape:
  // the formulas of one call the same functions with the same counts.
  std::optional<ArgumentCountRefusals> refusals;
  if (functions_ != nullptr) refusals.emplace(*functions_);
  std::vector<std::int8_t> shape_may_keep;  // per shape: -1 while not asked
  const auto could_keep = [&](const std::optional<ShapeTable::Use>& use, const FormulaExpr& own, CellPos at) {
    if (!use) return may_keep_at_run_time(own, *refusals);
    if (use->shape >= shape_may_keep.size()) shape_may_keep.resize(use->shape + 1, -1);
    std::int8_t& known = shape_may_keep[use->shape];
    if (known < 0) known = may_keep_at_run_time(shapes_.tree(*use, at), *refusals) ? 1 : 0;
    return known == 1;
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    QV_TRY(interrupt_every(i));
    const Found& f = found[i];
    if (const ArrayFormula* array = arrays.empty() ? nullptr : arrays.at_anchor(f.row, f.col)) {
      if (!array->unreadable_shared()) {
        report_.array_formulas.add(f.row, f.col);
        continue;
      }
      // A shared formula that cannot be read: its followers, which hold
      // values only, keep them with it.
      const auto why = [&] {
        std::string out = "its shared formula cannot be read";
        if (array->shared) out += ": " + array->shared->reason;
        return out;
      };
      report_.outside_language.add(f.row, f.col, why);
      sheet.for_each_in(array->ref, [&](std::uint32_t row, std::uint32_t col, const Cell&) {
        if (array->is_shared_follower(row, col)) report_.outside_language.add(row, col, why);
        return true;
      });
      continue;
    }
    auto tree = parse_formula(f.text);
    // A formula that does not parse, or names a sheet, keeps its value.
    if (!tree) {
      report_.outside_language.add(f.row, f.col, [&] { return refused_formula_reason(f.text, tree.error()); });
      continue;
    }
    if (refers_other_sheet(*tree)) {
      report_.other_sheet.add(f.row, f.col);
      continue;
    }
    if (!names_.empty() && functions_ != nullptr) {
      const auto lookup = [&](std::string_view name) { return names_.find(name); };
      if (const auto used = first_defined_name_used(*tree, *functions_, lookup)) {
        report_.outside_language.add(f.row, f.col, [&] { return defined_name_reason(*used); });
        continue;
      }
    }
    // A formula entered here is evaluated like any other: #NAME? where the
    // evaluation reaches the function. Only a loaded one holds a value the
    // library could not have computed.
    if (functions_ != nullptr && !f.entered)
      if (const FormulaExpr* call = first_missing_function(*tree, *functions_)) {
        report_.outside_language.add(f.row, f.col, [&] { return missing_function_reason(f.text, *call); });
        continue;
      }
    const CellPos at{f.row, f.col};
    const auto use = shapes_.add(std::move(*tree), at, budget);
    if (refusals && !f.entered && could_keep(use, *tree, at)) {
      may_keep_.resize(found.size());
      may_keep_[cells_.size()] = true;
    }
    cells_.push_back(at);
    uses_.push_back(use ? *use : ShapeTable::Use{kUnshaped, 0});
  }
  shapes_.seal();
  if (!may_keep_.empty()) may_keep_.resize(cells_.size());
  FormulaPositions positions(cells_);
  const auto tree_of = [&](std::uint32_t i) -> const FormulaExpr& { return tree(i, sheet); };
  QV_ASSIGN_OR_RETURN(EvaluationOrder ordering, evaluation_order(cells_, positions, tree_of));
  order_ = std::move(ordering.order);
  if (!ordering.on_cycle.empty())
    for (std::uint32_t i = 0; i < cells_.size(); ++i)
      if (ordering.on_cycle[i]) report_.circular.add(cells_[i].row, cells_[i].col);
  // What only a run that watches its reads needs is kept only then.
  builds_references_ = ordering.builds_references;
  if (builds_references_) {
    positions_ = std::move(positions);
    on_cycle_ = std::move(ordering.on_cycle);
  }
  return {};
}

const FormulaExpr& SheetFormulas::tree(std::uint32_t i, const Sheet& sheet) {
  if (uses_[i].shape != kUnshaped) return shapes_.tree(uses_[i], cells_[i]);
  reparsed_ = parse_again(sheet, cells_[i]);
  return *reparsed_;
}

Result<SheetFormulas*> active_sheet_formulas(Vm& vm, const FunctionTable& functions) {
  const Sheet& sheet = vm.active_sheet();
  DefinedNamesInScope names(vm, vm.active_sheet_key());
  if (auto* kept = vm.recalc_cache.get<SheetFormulas>(); kept != nullptr && kept->matches(sheet, names, functions))
    return kept;
  // The old object goes first, so the two are never held at once.
  vm.recalc_cache.reset();
  QV_ASSIGN_OR_RETURN(auto made, SheetFormulas::build(sheet, vm.active_entry().array_formulas, std::nullopt,
                                                      std::move(names), &functions));
  SheetFormulas* out = made.get();
  vm.recalc_cache.reset(std::move(made));
  return out;
}

}  // namespace quarvid
