// Storing one formula, and recalculating the active sheet in dependency order.
//
// A recalculation evaluates the formulas the workbook keeps parsed and
// ordered from its last run on the sheet (formula/recalc_cache.h), rebuilt
// only when a formula of the sheet changed since.
#include "formula/recalc.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formula/defined_name_uses.h"
#include "formula/eval.h"
#include "formula/parser.h"
#include "formula/range_index/range_cache.h"
#include "formula/recalc_cache.h"
#include "formula/run_time_keep.h"
#include "formula/run_time_reads.h"
#include "formula/unsupported_syntax.h"
#include "types/cell_range.h"
#include "types/interrupt_watch.h"

namespace quarvid {

Result<Cell> formula_cell(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                          const std::string& text, RangeCache* ranges) {
  QV_ASSIGN_OR_RETURN(const FormulaExpr tree, parse_entered_formula(text));
  return formula_cell(vm, functions, row, col, tree, text, ranges);
}

Result<Cell> formula_cell(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                          const FormulaExpr& tree, const std::string& text, RangeCache* ranges) {
  // The names in scope are found only when the formula names something a
  // defined name could be: a batch of formulas that name none pays nothing.
  std::optional<DefinedNamesInScope> names;
  const auto lookup = [&](std::string_view name) {
    if (!names) names.emplace(vm, vm.active_sheet_key());
    return names->find(name);
  };
  if (!vm.source_defined_names.empty() || !vm.active_entry().defined_names.empty())
    if (const auto used = first_defined_name_used(tree, functions, lookup))
      return fail(defined_name_refusal(text, *used));
  SheetEntry& entry = vm.active_entry();
  QV_TRY(check_array_overwrite(entry.array_formulas, CellRange{row, col, row, col}, ""));
  QV_ASSIGN_OR_RETURN(Value value, eval_node(tree, EvalContext{entry.cells, &entry, functions, ranges, row, col}));
  Cell cell(formula_cell_value(std::move(value)), text);
  cell.mark_formula_entered();
  return cell;
}

Status set_cell_formula(Vm& vm, const FunctionTable& functions, std::uint32_t row, std::uint32_t col,
                        const std::string& text, RangeCache* ranges) {
  QV_ASSIGN_OR_RETURN(Cell cell, formula_cell(vm, functions, row, col, text, ranges));
  // An array formula of this one cell becomes a plain formula.
  QV_TRY(vm.put_cell(vm.active_sheet_key(), row, col, std::move(cell)));
  if (ranges != nullptr) ranges->cell_changed(row, col);
  return {};
}

namespace {

// What a run does with a formula's outcome: stores it, or #VALUE! for one
// that cannot be evaluated (an entered formula whose evaluation reaches a
// wrong argument count) or that reads or asks for more values than a
// formula may. One cell's failure is that cell's value: it never stops the
// run. A stop the host asked for during the evaluation does: the cell keeps
// its value, those computed before keep theirs. So does a loaded cell whose
// evaluation noted that it keeps its value, or reached a function given an
// argument count it does not take (formula/run_time_keep.h), which the
// report names with the reason: it shows the value its file stored, which
// a run since may have replaced; `may_keep` says the formula could be kept
// so, and then a value computed for it keeps the file's beside it first.
// An entered one takes what the evaluation gave, as when it was entered.
[[gnu::always_inline]] inline Status store_result(Result<Value>& value, CellPos f, bool may_keep, Sheet& sheet,
                                                  RangeCache& ranges, RecalcReport& report, RunTimeKeep& keep) {
  if (!value && value.error().code == ErrorCode::Interrupted) return std::unexpected(std::move(value.error()));
  const bool refused = !value && value.error().code == ErrorCode::FormulaRefused;
  if (keep.kept() || refused) {
    // The refusal's own message ("FLOOR requires 1 or 2 arguments") is the
    // reason; a keep noted before it stands first.
    std::string why = keep.kept() ? *keep.take() : value.error().message;
    const Cell* cell = sheet.find(f.row, f.col);
    if (cell == nullptr || !cell->formula_entered()) {
      report.outside_language.add(f.row, f.col, [&] { return std::move(why); });
      if (cell != nullptr && cell->holds_file_value()) {
        Value file = *cell->file_value();
        if (!(file == cell->value)) {
          sheet.replace_value(f.row, f.col, std::move(file));
          ranges.cell_changed(f.row, f.col);
        }
      }
      return {};
    }
  }
  if (!value) {
    (value.error().code == ErrorCode::Memory ? report.too_large : report.failed).add(f.row, f.col);
    value = Value::error(ErrorKind::Value);
  }
  Value result = formula_cell_value(std::move(*value));
  if (may_keep) {
    const Cell* cell = sheet.find(f.row, f.col);
    if (cell != nullptr && !cell->formula_entered() && !cell->holds_file_value() && !(cell->value == result))
      sheet.keep_file_value(f.row, f.col);
  }
  sheet.replace_value(f.row, f.col, std::move(result));
  ranges.cell_changed(f.row, f.col);
  return {};
}

// The cells a formula reads are mostly in its own row: loading that row
// while earlier formulas are evaluated keeps a long sheet from waiting on
// memory at every formula.
[[gnu::always_inline]] inline void prefetch_ahead(const SheetFormulas& formulas, std::span<const std::uint32_t> order,
                                                 std::size_t done, const Sheet& sheet) {
  constexpr std::size_t kRowAhead = 16, kCellsAhead = 8;
  if (done + kRowAhead < order.size()) sheet.prefetch_row(formulas.cell(order[done + kRowAhead]).row);
  if (done + kCellsAhead < order.size()) sheet.prefetch_row_cells(formulas.cell(order[done + kCellsAhead]).row);
}

// A formula waiting on the work list of a run that watches its reads.
struct Work {
  std::uint32_t formula;
  bool named_read;  // what its text names is known to be computed, or has been read
};

// The work list: a stack, the formula to take next on top. A formula goes
// on it once per try that missed it, so on a sheet where many formulas each
// miss the same long run of cells (each reads a column of formulas through
// INDIRECT, and the next one down) it would hold their product. Once it
// grows past twice what it held after the last compaction (at first, past
// the formula count), it is compacted: a formula keeps only its topmost
// entry, the one taken first (those below would find it computed), and the
// computed ones go, the rest in order. So it holds at most two entries per
// formula, and a compaction costs no more than the pushes since the last.
class WorkList {
 public:
  explicit WorkList(std::size_t formulas) : formulas_(formulas), limit_(formulas + kSlack) { items_.reserve(64); }

  bool empty() const { return items_.empty(); }
  Work& top() { return items_.back(); }
  void pop() { items_.pop_back(); }
  void push(Work w, const RunTimeReads& reads) {
    items_.push_back(w);
    if (items_.size() > limit_) compact(reads);
  }
  // The formulas the last try missed, the first met on top.
  void push_misses(const RunTimeReads& reads) {
    const auto misses = reads.misses();
    for (auto it = misses.rbegin(); it != misses.rend(); ++it) push(Work{*it, false}, reads);
  }

 private:
  static constexpr std::size_t kSlack = 64;

  void compact(const RunTimeReads& reads) {
    if (kept_.empty()) kept_.assign(formulas_, 0);
    // From the top down, the first entry met of a formula is its topmost;
    // kept entries move up over the dropped ones, never over one not read.
    std::size_t out = items_.size();
    for (std::size_t i = items_.size(); i-- > 0;) {
      const Work w = items_[i];
      if (reads.computed(w.formula) || kept_[w.formula]) continue;
      kept_[w.formula] = 1;
      items_[--out] = w;
    }
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(out));
    for (const Work& w : items_) kept_[w.formula] = 0;
    limit_ = 2 * items_.size() + kSlack;
  }

  std::size_t formulas_;
  std::size_t limit_;
  std::vector<Work> items_;
  std::vector<std::uint8_t> kept_;  // per formula, during a compaction
};

// The run over a sheet whose formulas build references at run time: the
// kept order, with the formula cells such references reach computed when
// they are first read (formula/run_time_reads.h). A formula waits on the
// work list while what it missed is computed. One taken in its turn finds
// everything its text names computed (all before it in the order is); one
// taken early, because a formula missed it, is first checked for that.
Status run_watching_reads(SheetFormulas& formulas, Sheet& sheet, EvalContext& ctx, RangeCache& ranges,
                            RecalcReport& report) {
  RunTimeReads reads(formulas.positions(), formulas.on_cycle());
  ctx.run_time_reads = &reads;
  WorkList work(formulas.size());
  // Steps taken (tries, and formulas checked for what their text names):
  // a chain of waiting formulas may take many per formula of the order.
  std::size_t steps = 0;
  // One try at a formula: stored, or waiting for the cells it missed.
  enum class Try { Stored, Missed };
  const auto attempt = [&](std::uint32_t formula) -> Result<Try> {
    const CellPos at = formulas.cell(formula);
    ctx.row = at.row;
    ctx.col = at.col;
    auto value = eval_node(formulas.tree(formula, sheet), ctx);
    if (reads.missed() && (value || value.error().code != ErrorCode::Interrupted)) {
      // Whatever this try gave is dropped: it read cells not computed yet,
      // so even a keep it noted may rest on a value about to change.
      ctx.keep->take();
      reads.wait();
      return Try::Missed;
    }
    QV_TRY(store_result(value, at, formulas.may_keep(formula), sheet, ranges, report, *ctx.keep));
    reads.finish();
    return Try::Stored;
  };
  const auto order = formulas.order();
  for (std::size_t done = 0; done < order.size(); ++done) {
    prefetch_ahead(formulas, order, done, sheet);
    const std::uint32_t next = order[done];
    if (reads.computed(next)) continue;
    QV_TRY(interrupt_at_formula(steps++));
    // Most formulas read nothing uncomputed: stored at once, off the list.
    reads.begin(next);
    QV_ASSIGN_OR_RETURN(Try outcome, attempt(next));
    if (outcome == Try::Missed) {
      work.push(Work{next, true}, reads);
      work.push_misses(reads);
    }
    while (!work.empty()) {
      const Work top = work.top();
      if (reads.computed(top.formula)) {
        work.pop();
        continue;
      }
      QV_TRY(interrupt_at_formula(steps++));
      reads.begin(top.formula);
      if (!top.named_read) {
        work.top().named_read = true;
        reads.read_named(formulas.tree(top.formula, sheet));
        if (reads.missed()) {
          reads.wait();
          work.push_misses(reads);
          continue;
        }
      }
      QV_ASSIGN_OR_RETURN(outcome, attempt(top.formula));
      if (outcome == Try::Stored) work.pop();
      else work.push_misses(reads);
    }
  }
  for (const std::uint32_t formula : reads.circular()) {
    const CellPos at = formulas.cell(formula);
    report.circular.add(at.row, at.col);
  }
  return {};
}

}  // namespace

Result<RecalcReport> recalculate(Vm& vm, const FunctionTable& functions) {
  QV_ASSIGN_OR_RETURN(SheetFormulas* kept, active_sheet_formulas(vm, functions));
  SheetFormulas& formulas = *kept;
  SheetEntry& entry = vm.active_entry();
  Sheet& sheet = entry.cells;
  RecalcReport report = formulas.report();
  // Data tables are counted on each run, not kept with the formulas: no cell
  // of one holds a formula, so the formulas' stamp does not see one go (values
  // written over it whole remove it).
  for (const ArrayFormula& a : entry.array_formulas.items())
    if (a.data_table()) report.data_tables.add(a.ref.r1, a.ref.c1);
  if (formulas.size() == 0) return report;
  RangeCache ranges(sheet);
  // Every run carries a keep: any formula may ask CELL for what the library
  // cannot know; only a sheet with names in its scope has INDIRECTs to keep.
  RunTimeKeep keep(formulas.names());
  EvalContext ctx{sheet, &entry, functions, &ranges};
  ctx.keep = &keep;
  // The formulas kept name no sheet: those that do are left with their values.
  ctx.names_no_sheet = true;
  // Each result is stored as it is computed, and the results stored before
  // whatever ends a run part way (a size limit, memory running out) stay:
  // the index of occupied cells learns of them before the first.
  vm.mark_cells_changed();
  if (formulas.builds_references()) {
    QV_TRY(run_watching_reads(formulas, sheet, ctx, ranges, report));
    return report;
  }
  const auto order = formulas.order();
  for (std::size_t done = 0; done < order.size(); ++done) {
    QV_TRY(interrupt_at_formula(done));
    prefetch_ahead(formulas, order, done, sheet);
    const CellPos f = formulas.cell(order[done]);
    ctx.row = f.row;
    ctx.col = f.col;
    auto value = eval_node(formulas.tree(order[done], sheet), ctx);
    QV_TRY(store_result(value, f, formulas.may_keep(order[done]), sheet, ranges, report, keep));
  }
  return report;
}

std::size_t RecalcReport::Kind::add(std::uint32_t row, std::uint32_t col) {
  ++count;
  // Keep the first cells in (row, column) order, whatever order they come in.
  const std::pair cell{row, col};
  if (first.size() == kShownCells && !(cell < first.back())) return kShownCells;
  const auto at = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), cell) - first.begin());
  first.insert(first.begin() + static_cast<std::ptrdiff_t>(at), cell);
  if (first.size() > kShownCells) first.pop_back();
  return at;
}

namespace {

// "3 formula cells (A1, B2, C3)" with the cells kept, "..." when there are more.
std::string counted_cells(const RecalcReport::Kind& kind) {
  std::string out = std::to_string(kind.count) + (kind.count == 1 ? " formula cell (" : " formula cells (");
  for (std::size_t i = 0; i < kind.first.size(); ++i) {
    if (i > 0) out += ", ";
    out += a1_cell_text(kind.first[i].first, kind.first[i].second);
  }
  if (kind.count > kind.first.size()) out += ", ...";
  return out + ")";
}

// " (A1, B2: the operator '^' is not supported; C3: ...)": the reasons of
// the cells kept, each once, with its cells; empty when the kind tells none.
std::string told_reasons(const RecalcReport::Kind& kind) {
  if (kind.why.empty()) return {};
  std::string out;
  std::vector<bool> told(kind.why.size(), false);
  for (std::size_t i = 0; i < kind.why.size(); ++i) {
    if (told[i]) continue;
    out += out.empty() ? " (" : "; ";
    for (std::size_t j = i; j < kind.why.size(); ++j) {
      if (told[j] || kind.why[j] != kind.why[i]) continue;
      told[j] = true;
      if (j > i) out += ", ";
      out += a1_cell_text(kind.first[j].first, kind.first[j].second);
    }
    out += ": " + kind.why[i];
  }
  return out + ")";
}

}  // namespace

std::string RecalcReport::message() const {
  auto said = [](const Kind& kind, const char* one, const char* many) {
    return counted_cells(kind) + (kind.count == 1 ? one : many);
  };
  std::vector<std::string> parts;
  if (other_sheet.count > 0)
    parts.push_back(said(other_sheet, " kept its previous value: it refers to another sheet",
                         " kept their previous values: they refer to another sheet") +
                    ", and formulas are evaluated within one sheet");
  if (outside_language.count > 0)
    parts.push_back(said(outside_language, " kept its previous value: its syntax",
                         " kept their previous values: their syntax") +
                    " is outside the evaluated formula language" + told_reasons(outside_language));
  if (array_formulas.count > 0)
    parts.push_back(said(array_formulas, " kept its previous value: it is an array formula",
                         " kept their previous values: they are array formulas") +
                    ", which are not evaluated");
  if (data_tables.count > 0)
    parts.push_back(said(data_tables, " kept its previous value: it is a data table",
                         " kept their previous values: they are data tables") +
                    ", which are not evaluated");
  if (failed.count > 0)
    parts.push_back(said(failed, " could not be evaluated and shows #VALUE!",
                         " could not be evaluated and show #VALUE!") +
                    " (such as a wrong argument count)");
  if (too_large.count > 0)
    parts.push_back(said(too_large, " reads or makes more than 1,000,000 values and shows #VALUE!",
                         " read or make more than 1,000,000 values and show #VALUE!") +
                    ", more than a formula may");
  if (circular.count > 0)
    parts.push_back(said(circular, " lies on a circular reference and was", " lie on a circular reference and were") +
                    " evaluated once, each reading the values its cycle held then");
  if (parts.empty()) return {};
  std::string out = "recalculate() did not compute every formula of the sheet: ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out + ".";
}

}  // namespace quarvid
