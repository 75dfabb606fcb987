// Sums, counts, averages and extremes over the positions that criteria
// select, and the aggregations chosen by number (SUBTOTAL, AGGREGATE).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/arg_reading.h"
#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/indexed_selection.h"
#include "formula/functions/list_view.h"
#include "formula/range_index/column_reads.h"
#include "formula/functions/running_criteria.h"
#include "formula/functions/stat_helpers.h"
#include "formula/run_time_reads.h"
#include "formula/written_references.h"
#include "types/interrupt_watch.h"
#include "types/merge_sort.h"

namespace quarvid {

namespace {

Result<Criterion> eval_criterion(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto v, eval_node(node, ctx));
  return parse_criterion(v);
}

// Clears the mark of every position (below the mask's length) whose value in
// the pair's range does not meet the pair's criterion. Positions beyond a
// shorter range keep their mark. Only the stored cells are tested: the other
// positions hold Empty, decided once. A long range is tested between
// interrupt points (types/interrupt_watch.h).
Status filter_mask(const ListView& range, const Criterion& criterion, std::vector<char>& mask) {
  const std::size_t n = std::min(range.size(), mask.size());
  const bool empty_matches = criterion_matches(Value::empty(), criterion);
  std::size_t next = 0;  // the first position not visited yet
  InterruptibleWalk walk;
  range.for_each_stored([&](std::size_t i, const Value& v) {
    if (i >= n || !walk.turn()) return false;
    if (!empty_matches) std::fill(mask.begin() + static_cast<std::ptrdiff_t>(next), mask.begin() + static_cast<std::ptrdiff_t>(i), 0);
    if (mask[i] && !criterion_matches(v, criterion)) mask[i] = 0;
    next = i + 1;
    return true;
  });
  QV_TRY(walk.status());
  if (!empty_matches && next < n)
    std::fill(mask.begin() + static_cast<std::ptrdiff_t>(next), mask.begin() + static_cast<std::ptrdiff_t>(n), 0);
  return interrupt_seen();
}

// The numbers (and Dates) of `values` at the marked positions, in order; the
// first error among them is the outcome.
Result<std::vector<double>> selected_numbers(const ListView& values, const std::vector<char>& mask) {
  std::vector<double> out;
  QV_TRY(append_numbers(values, out, &mask));
  return out;
}

// What SUMIF and AVERAGEIF need of the selected numbers (a scan's).
Totals totals_of(const std::vector<double>& xs) { return Totals{sum_of(xs), xs.size()}; }

// ---- Shapes ------------------------------------------------------------------

// Rows and columns of a list: its rectangle's, or one column for a held list.
std::pair<std::uint64_t, std::uint64_t> shape_of(const ListView& list) {
  if (!list.is_rect()) return {list.size(), 1};
  const CellRange& r = list.rect();
  return {std::uint64_t{r.r2} - r.r1 + 1, std::uint64_t{r.c2} - r.c1 + 1};
}

// ---- Reading the pairs -------------------------------------------------------

// The (range, criteria) pairs from `first` on, read in order.
Result<std::vector<CriteriaPair>> read_pairs(FunctionArgs args, std::size_t first, const EvalContext& ctx) {
  std::vector<CriteriaPair> pairs;
  for (std::size_t p = first; p + 1 < args.size(); p += 2) {
    QV_ASSIGN_OR_RETURN(auto range, ListView::of_range(args[p], ctx));
    QV_ASSIGN_OR_RETURN(auto criterion, eval_criterion(args[p + 1], ctx));
    pairs.push_back(CriteriaPair{std::move(range), std::move(criterion)});
  }
  return pairs;
}

// The marks of the positions below `limit` that every pair selects.
Result<std::vector<char>> scanned_selection(std::size_t limit, const std::vector<CriteriaPair>& pairs) {
  std::vector<char> mask(limit, 1);
  for (const CriteriaPair& pair : pairs) QV_TRY(filter_mask(pair.range, pair.criterion, mask));
  return mask;
}

// Every range of a SUMIFS-like call has one shape, or the call is #VALUE!.
Status check_same_shape(const std::pair<std::uint64_t, std::uint64_t>& shape, const std::vector<CriteriaPair>& pairs) {
  for (const CriteriaPair& pair : pairs)
    if (shape_of(pair.range) != shape) return fail_cell(ErrorKind::Value, "ranges of different shapes");
  return {};
}

// The values of a SUMIFS-like call (SUMIFS, AVERAGEIFS, MAXIFS, MINIFS)
// and what a running window answers for them (running_criteria.h), or else
// the positions its pairs choose through their indexes, if they serve.
struct ValuesWhereAll {
  ListView values;
  std::vector<CriteriaPair> pairs;
  std::optional<RunningWindows::Answer> running;
  std::optional<IndexedChoice> chosen;
};
Result<ValuesWhereAll> values_where_all(FunctionArgs args, const EvalContext& ctx, RunningWindows::Kept kept) {
  QV_ASSIGN_OR_RETURN(auto values, ListView::of_range(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto pairs, read_pairs(args, 1, ctx));
  QV_TRY(check_same_shape(shape_of(values), pairs));
  auto running = running_answer(pairs, &values, kept, ctx);
  std::optional<IndexedChoice> chosen;
  if (!running) {
    QV_ASSIGN_OR_RETURN(chosen, indexed_choice(values.size(), pairs, ctx));
  }
  return ValuesWhereAll{std::move(values), std::move(pairs), std::move(running), std::move(chosen)};
}

// The totals a running window gives, or the error at the first position
// it selects with one beside.
Result<Totals> running_totals(const RunningWindows::Answer& answer, const ListView& values) {
  if (answer.first_error) return fail_with_error(values.at(static_cast<std::size_t>(*answer.first_error)));
  return Totals{answer.sum, static_cast<std::size_t>(answer.numbers)};
}

// The numbers of the values where every pair is met, scanned.
Result<std::vector<double>> scanned_numbers(const ValuesWhereAll& call) {
  QV_ASSIGN_OR_RETURN(auto mask, scanned_selection(call.values.size(), call.pairs));
  return selected_numbers(call.values, mask);
}

// The totals of SUMIFS and AVERAGEIFS.
Result<Totals> totals_where_all(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(const auto call, values_where_all(args, ctx, RunningWindows::Kept::Totals));
  if (call.running) return running_totals(*call.running, call.values);
  if (call.chosen) return selected_totals(*call.chosen, call.values, call.values.size(), ctx);
  QV_ASSIGN_OR_RETURN(auto xs, scanned_numbers(call));
  return totals_of(xs);
}

// Whether `node` is a reference written as exactly `rect`: the order knows
// its cells, and a formula reading its own cell that way reads its previous
// value, as the order has it.
bool written_as(const FormulaExpr& node, const CellRange& rect) {
  return is_written_reference(node) && written_rect(node) == rect;
}

// SUMIF's and AVERAGEIF's own values: a reference of another shape than the
// criteria range stands for the cells of the criteria range's shape from its
// top-left cell, as spreadsheets read it (SUMIF(A1:A5,"x",B1) sums B1:B5).
// Where the text alone does not say which cells those are, they are read
// as cells reached at run time (formula/written_references.h).
Result<ListView> values_like(FunctionArgs args, const ListView& range, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(args[2], ctx));
  if (!ref.rect || !range.is_rect()) return ListView::of_range(std::move(ref), ctx);
  const CellRange at = *ref.rect;
  const auto [rows, columns] = shape_of(range);
  const std::uint64_t last_row = at.r1 + rows - 1, last_col = at.c1 + columns - 1;
  if (last_row > UINT32_MAX || last_col > UINT32_MAX) return fail_cell(ErrorKind::Ref, "beyond the sheet");
  ref.rect = CellRange{at.r1, at.c1, static_cast<std::uint32_t>(last_row), static_cast<std::uint32_t>(last_col)};
  if (ctx.run_time_reads != nullptr && sum_range_shaped_at_run_time(args) && !written_as(args[2], *ref.rect))
    ctx.run_time_reads->read_rect(*ref.rect);
  return ListView::of(std::move(ref), ctx);
}

// The totals of the values where the range meets the criterion, its cells
// tested one by one; `terms` takes the numbers added.
Result<Totals> scanned_totals(const ListView& range, const Criterion& criterion, const ListView& values,
                              ExactSum* terms = nullptr) {
  std::vector<char> mask(range.size(), 1);
  QV_TRY(filter_mask(range, criterion, mask));
  QV_ASSIGN_OR_RETURN(auto xs, selected_numbers(values, mask));
  if (terms != nullptr)
    for (const double x : xs) terms->add(x);
  return totals_of(xs);
}

// SUMIF's and AVERAGEIF's totals over a range read in pieces (a line its
// own formulas fill), each piece through its index or by its cells. Their
// sums add up to the bits a sum in position order gives only when the
// values' numbers of every piece, taken together, add up exactly in any
// order: nothing otherwise (the caller scans the range whole), and nothing
// where the values cannot be cut alike.
Result<std::optional<Totals>> totals_in_pieces(const ListView& range, const Criterion& criterion,
                                               const ListView& values, const std::vector<RangePiece>& pieces,
                                               const EvalContext& ctx) {
  // Values of another shape, or another rectangle of the same line, whose
  // windows could make the line's parts anew under those of the pieces.
  const CellRange& r = range.rect();
  if (!values.is_rect() || values.size() != range.size()) return std::optional<Totals>();
  const CellRange& v = values.rect();
  const bool column = r.c1 == r.c2;
  if ((column ? v.c1 != v.c2 : v.r1 != v.r2) || ((column ? v.c1 == r.c1 : v.r1 == r.r1) && !(v == r)))
    return std::optional<Totals>();
  ExactSum terms;
  std::vector<double> sums;
  Totals all;
  for (const RangePiece& piece : pieces) {
    const ListView part = range.stretch(piece.first, piece.count);
    const ListView part_values = values.stretch(piece.first, piece.count);
    std::optional<Totals> totals;
    if (piece.kind == RangePiece::Kind::Indexed) {
      QV_ASSIGN_OR_RETURN(auto selection, selection_of(piece.window, criterion));
      if (selection) {
        // The values' own index bounds the numbers summed.
        const auto w = part_values.window(ctx);
        const auto numbers = w ? w->index->number_totals() : std::nullopt;
        if (!numbers) return std::optional<Totals>();
        terms.merge(numbers->terms);
        QV_ASSIGN_OR_RETURN(totals, selected_totals(IndexedChoice{piece.window, std::move(*selection)}, part_values,
                                                    static_cast<std::size_t>(piece.count), ctx));
      }
    }
    if (!totals) {
      QV_ASSIGN_OR_RETURN(totals, scanned_totals(part, criterion, part_values, &terms));
    }
    sums.push_back(totals->sum);
    all.count += totals->count;
  }
  if (!terms.exact()) return std::optional<Totals>();
  // Every sum is exact, and so is every sum of them.
  for (const double x : sums) all.sum += x;
  return std::optional(all);
}

// The totals a one-criterion function (SUMIF, AVERAGEIF) takes: of the
// numbers of the third argument, or of the range itself, where the range
// meets the criterion.
Result<Totals> totals_where(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto range_read, ListView::of_range(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto criterion_read, eval_criterion(args[1], ctx));
  const CriteriaPair pair{std::move(range_read), std::move(criterion_read)};
  const ListView& range = pair.range;
  const Criterion& criterion = pair.criterion;
  std::optional<ListView> own_values;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(own_values, values_like(args, range, ctx));
  }
  const ListView& values = own_values ? *own_values : range;
  if (const auto running = running_answer({&pair, 1}, &values, RunningWindows::Kept::Totals, ctx))
    return running_totals(*running, values);
  std::vector<RangePiece> pieces;
  pieces.reserve(16);
  if (range.pieces(ctx, pieces)) {
    if (pieces.size() == 1 && pieces.front().kind == RangePiece::Kind::Indexed) {
      const IndexWindow& window = pieces.front().window;
      QV_ASSIGN_OR_RETURN(auto selection, selection_of(window, criterion));
      if (selection)
        return selected_totals(IndexedChoice{window, std::move(*selection)}, values,
                               std::min(range.size(), values.size()), ctx);
    } else if (std::any_of(pieces.begin(), pieces.end(),
                           [](const RangePiece& p) { return p.kind == RangePiece::Kind::Indexed; })) {
      QV_ASSIGN_OR_RETURN(auto totals, totals_in_pieces(range, criterion, values, pieces, ctx));
      if (totals) return *totals;
    }
  }
  return scanned_totals(range, criterion, values);
}

// ---- SUMIF, SUMIFS ---------------------------------------------------------

EvalResult ws_sumif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("SUMIF requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto totals, totals_where(args, ctx));
  return normalize_number(totals.sum);
}

EvalResult ws_sumifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() % 2 == 0)
    return fail_arity("SUMIFS requires sum_range then pairs of (range,criteria)");
  QV_ASSIGN_OR_RETURN(auto totals, totals_where_all(args, ctx));
  return normalize_number(totals.sum);
}

// ---- COUNTIF, COUNTIFS -----------------------------------------------------

// How many positions of `range` meet the criterion, its cells tested one by one.
Result<std::int64_t> scanned_count(const ListView& range, const Criterion& criterion, bool empty_matches) {
  // Every position without a stored value holds Empty.
  std::int64_t matching = 0;
  InterruptibleWalk walk;
  range.for_each_stored([&](std::size_t, const Value& v) {
    if (!walk.turn()) return false;
    matching += criterion_matches(v, criterion) ? 1 : 0;
    return true;
  });
  QV_TRY(walk.status());
  QV_TRY(interrupt_seen());
  // Every turn met a stored value.
  const auto blanks = static_cast<std::int64_t>(range.size()) - static_cast<std::int64_t>(walk.turns());
  return matching + (empty_matches ? blanks : 0);
}

EvalResult ws_countif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("COUNTIF requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto range_read, ListView::of_range(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto criterion_read, eval_criterion(args[1], ctx));
  const CriteriaPair pair{std::move(range_read), std::move(criterion_read)};
  if (const auto running = running_answer({&pair, 1}, nullptr, RunningWindows::Kept::Count, ctx))
    return Value::integer(static_cast<std::int64_t>(running->selected));
  const ListView& range = pair.range;
  const Criterion& criterion = pair.criterion;
  const bool empty_matches = criterion_matches(Value::empty(), criterion);
  // A count adds up piece by piece: a range of a line its own formulas
  // fill reads the stretches its indexes hold through them, and the rest
  // cell by cell.
  std::vector<RangePiece> pieces;
  pieces.reserve(16);  // a line's head, a few parts of each size and its tail
  if (!range.pieces(ctx, pieces)) {
    QV_ASSIGN_OR_RETURN(const auto n, scanned_count(range, criterion, empty_matches));
    return Value::integer(n);
  }
  std::int64_t n = 0;
  for (const RangePiece& piece : pieces) {
    const auto count = static_cast<std::int64_t>(piece.count);
    if (piece.kind == RangePiece::Kind::Blank) {
      n += empty_matches ? count : 0;
      continue;
    }
    if (piece.kind == RangePiece::Kind::Indexed) {
      QV_ASSIGN_OR_RETURN(const auto selection, selection_of(piece.window, criterion));
      if (selection) {
        n += static_cast<std::int64_t>(selection->count());
        continue;
      }
    }
    QV_ASSIGN_OR_RETURN(const auto m, scanned_count(range.stretch(piece.first, piece.count), criterion, empty_matches));
    n += m;
  }
  return Value::integer(n);
}

// How many positions below `limit` every pair selects.
Result<std::int64_t> count_where_all(std::size_t limit, const std::vector<CriteriaPair>& pairs, const EvalContext& ctx,
                                     const std::vector<std::optional<IndexWindow>>* windows = nullptr) {
  QV_ASSIGN_OR_RETURN(const auto counted, indexed_count(limit, pairs, ctx, windows));
  if (counted) return static_cast<std::int64_t>(*counted);
  QV_ASSIGN_OR_RETURN(const auto mask, scanned_selection(limit, pairs));
  std::int64_t n = 0;
  for (char m : mask) n += m ? 1 : 0;
  return n;
}

// COUNTIFS where a range reads a line its own formulas fill in pieces
// (RangeCache::pieces): the count adds up over the stretches within which
// each range reads one index, or its cells. Nothing when no range does.
Result<std::optional<std::int64_t>> count_in_pieces(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                    const EvalContext& ctx) {
  if (ctx.ranges == nullptr) return std::optional<std::int64_t>();
  const auto pieced = [&](const ListView& range) {
    return range.is_rect() && range.size() == limit && ctx.ranges->in_pieces(range.rect());
  };
  // A range of the same line read beside one in pieces could make the
  // line's parts anew under the windows taken from them: such calls read
  // their ranges whole.
  const auto same_line = [](const CellRange& a, const CellRange& b) {
    return (a.c1 == a.c2 && b.c1 == b.c2 && a.c1 == b.c1) || (a.r1 == a.r2 && b.r1 == b.r2 && a.r1 == b.r1);
  };
  for (std::size_t d = 0; d < pairs.size(); ++d) {
    if (!pieced(pairs[d].range)) continue;
    for (std::size_t e = 0; e < pairs.size(); ++e)
      if (e != d && pairs[e].range.is_rect() && same_line(pairs[d].range.rect(), pairs[e].range.rect()))
        return std::optional<std::int64_t>();
  }
  std::vector<std::vector<RangePiece>> pieces(pairs.size());
  std::vector<std::uint64_t> cuts;
  for (std::size_t d = 0; d < pairs.size(); ++d) {
    if (!pieced(pairs[d].range)) continue;
    pairs[d].range.pieces(ctx, pieces[d]);
    for (const RangePiece& piece : pieces[d]) cuts.push_back(piece.first);
  }
  if (cuts.empty()) return std::optional<std::int64_t>();
  cuts.push_back(limit);
  merge_sort(cuts, [](std::uint64_t a, std::uint64_t b) { return a < b; });
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::int64_t n = 0;
  std::vector<CriteriaPair> part;
  std::vector<std::optional<IndexWindow>> windows;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::uint64_t from = cuts[c], count = cuts[c + 1] - from;
    part.clear();
    windows.clear();
    for (std::size_t d = 0; d < pairs.size(); ++d) {
      part.push_back(CriteriaPair{pairs[d].range.stretch(from, count), pairs[d].criterion});
      if (pieces[d].empty()) {
        windows.push_back(part.back().range.window(ctx));
        continue;
      }
      // The piece holding the stretch: its window cut to it, or none (its
      // cells are tested).
      const auto piece = std::find_if(pieces[d].begin(), pieces[d].end(),
                                      [&](const RangePiece& p) { return from < p.first + p.count; });
      std::optional<IndexWindow> window;
      if (piece->kind == RangePiece::Kind::Indexed) {
        const IndexWindow& w = piece->window;
        const std::uint64_t skip = from - piece->first;
        window = IndexWindow{w.index, w.base + skip, w.covered > skip ? std::min(count, w.covered - skip) : 0, count};
      }
      windows.push_back(window);
    }
    QV_ASSIGN_OR_RETURN(const auto m, count_where_all(static_cast<std::size_t>(count), part, ctx, &windows));
    n += m;
  }
  return std::optional(n);
}

EvalResult ws_countifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() % 2 != 0) return fail_arity("COUNTIFS requires pairs of (range,criteria)");
  QV_ASSIGN_OR_RETURN(auto pairs, read_pairs(args, 0, ctx));
  QV_TRY(check_same_shape(shape_of(pairs.front().range), pairs));
  if (const auto running = running_answer(pairs, nullptr, RunningWindows::Kept::Count, ctx))
    return Value::integer(static_cast<std::int64_t>(running->selected));
  const std::size_t limit = pairs.front().range.size();
  QV_ASSIGN_OR_RETURN(const auto pieced, count_in_pieces(limit, pairs, ctx));
  if (pieced) return Value::integer(*pieced);
  QV_ASSIGN_OR_RETURN(const auto n, count_where_all(limit, pairs, ctx));
  return Value::integer(n);
}

// ---- AVERAGEIF, AVERAGEIFS -------------------------------------------------

EvalResult ws_averageif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) return fail_arity("AVERAGEIF requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto totals, totals_where(args, ctx));
  if (totals.count == 0) return fail_cell(ErrorKind::DivZero, "AVERAGEIF: no matching values");
  return Value::floating(totals.sum / static_cast<double>(totals.count));
}

EvalResult ws_averageifs(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() % 2 == 0) return fail_arity("AVERAGEIFS requires avg_range then pairs");
  QV_ASSIGN_OR_RETURN(auto totals, totals_where_all(args, ctx));
  if (totals.count == 0) return fail_cell(ErrorKind::DivZero, "AVERAGEIFS: no matching values");
  // The mean of the numbers: their sum in order over their count.
  return Value::floating(totals.sum / static_cast<double>(totals.count));
}

// ---- MAXIFS, MINIFS --------------------------------------------------------

// The largest (or smallest) number, NaN passed over; nullopt without numbers.
std::optional<double> extreme_of(const std::vector<double>& xs, bool largest) {
  std::optional<double> best;
  for (double x : xs) {
    if (std::isnan(x)) continue;
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  if (!best && !xs.empty()) best = xs.front();  // only NaN values
  return best;
}


EvalResult extreme_ifs(FunctionArgs args, const EvalContext& ctx, bool largest) {
  const std::string name = largest ? "MAXIFS" : "MINIFS";
  if (args.size() < 3 || args.size() % 2 == 0)
    return fail_arity(name + (largest ? " requires max_range then pairs" : " requires min_range then pairs"));
  QV_ASSIGN_OR_RETURN(const auto call, values_where_all(args, ctx, RunningWindows::Kept::Extremes));
  std::optional<double> extreme;
  if (call.running) {
    if (call.running->first_error)
      return fail_with_error(call.values.at(static_cast<std::size_t>(*call.running->first_error)));
    // NaN passed over; only NaN: NaN.
    if (call.running->numbers > 0) extreme = largest ? call.running->largest : call.running->smallest;
  } else if (call.chosen) {
    QV_ASSIGN_OR_RETURN(extreme, selected_extreme(*call.chosen, call.values, call.values.size(), largest, ctx));
  } else {
    QV_ASSIGN_OR_RETURN(auto xs, scanned_numbers(call));
    extreme = extreme_of(xs, largest);
  }
  // Without a selected number the result is 0.
  return normalize_number(extreme.value_or(0.0));
}

EvalResult ws_maxifs(FunctionArgs a, const EvalContext& c) { return extreme_ifs(a, c, true); }
EvalResult ws_minifs(FunctionArgs a, const EvalContext& c) { return extreme_ifs(a, c, false); }

// ---- SUMPRODUCT ------------------------------------------------------------

EvalResult ws_sumproduct(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty()) return fail_arity("SUMPRODUCT requires at least 1 argument");
  QV_ASSIGN_OR_RETURN(auto lists, eval_args_as_numbers(args, ctx));
  const std::size_t len = lists.front().size();
  // Arrays of different sizes cannot be multiplied position by position.
  for (const auto& list : lists)
    if (list.size() != len) return fail_cell(ErrorKind::Value, "SUMPRODUCT: arrays of different sizes");
  double sum = -0.0;
  for (std::size_t i = 0; i < len; ++i) {
    double product = 1;
    for (const auto& list : lists) product *= list[i];
    sum += product;
  }
  return normalize_number(sum);
}

// ---- SUBTOTAL, AGGREGATE ---------------------------------------------------

// The function number: clamped to 32 bits unsigned, truncated.
std::uint64_t function_number(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 4294967295.0) return 4294967295ULL;
  return static_cast<std::uint64_t>(x);
}

// SUBTOTAL's functions over lists from which hidden rows (as asked) and the
// cells of other subtotals were left out; the same rules as the functions
// themselves.
EvalResult subtotal_visible(std::uint64_t remainder, FunctionArgs data, const EvalContext& ctx,
                            const HiddenRows& hidden) {
  std::vector<Value> values;
  for (const FormulaExpr& arg : data) {
    QV_ASSIGN_OR_RETURN(auto list, visible_arg_values(arg, ctx, hidden, true));
    for (Value& v : list) values.push_back(std::move(v));
  }
  if (remainder == 2) return Value::integer(static_cast<std::int64_t>(numbers_skipping_errors(values).size()));
  if (remainder == 3) {
    std::int64_t n = 0;
    for (const Value& v : values) n += v.is_empty() ? 0 : 1;
    return Value::integer(n);
  }
  QV_ASSIGN_OR_RETURN(const std::vector<double> xs, numbers_of(values));
  switch (remainder) {
    case 1:
      if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AVERAGE: no numeric values");
      return Value::floating(mean_of(xs));
    case 4:
    case 5: return normalize_number(extreme_of(xs, remainder == 4).value_or(0.0));
    case 6: {
      double p = 1;
      for (double x : xs) p *= x;
      return normalize_number(p);
    }
    default: return normalize_number(sum_of(xs));  // 9
  }
}

EvalResult ws_subtotal(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("SUBTOTAL requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto fn, eval_number(args[0], ctx));
  const std::uint64_t number = function_number(fn);
  // 1 to 11 count every row, 101 to 111 the shown ones; no other number
  // names a function.
  if (number > 111 || (number > 11 && number < 101))
    return fail_cell(ErrorKind::Value, "SUBTOTAL: function_num must be 1 to 11 or 101 to 111");
  const std::uint64_t remainder = number % 100;
  const char* name = nullptr;
  switch (remainder) {
    case 1: name = "AVERAGE"; break;
    case 2: name = "COUNT"; break;
    case 3: name = "COUNTA"; break;
    case 4: name = "MAX"; break;
    case 5: name = "MIN"; break;
    case 6: name = "PRODUCT"; break;
    case 9: name = "SUM"; break;
    default: return fail("SUBTOTAL: unsupported function_num " + std::to_string(remainder));
  }
  const FunctionArgs data = args.subspan(1);
  // 101 to 109 leave out the rows the sheet holds as hidden; every number
  // leaves out the cells of other subtotals.
  const HiddenRows hidden = number >= 100 ? HiddenRows(ctx) : HiddenRows();
  const bool over_subtotals =
      std::any_of(data.begin(), data.end(), [&](const FormulaExpr& arg) { return covers_subtotals(arg, ctx); });
  if (hidden.any() || over_subtotals) return subtotal_visible(remainder, data, ctx, hidden);
  return call_function(name, data, ctx);
}


EvalResult ws_aggregate(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3) return fail_arity("AGGREGATE requires at least 3 arguments");
  QV_ASSIGN_OR_RETURN(auto fn, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto options, eval_number(args[1], ctx));
  // Function numbers run from 1 to 19 and options from 0 to 7: any other
  // names nothing.
  const std::uint64_t remainder = function_number(fn);
  if (remainder > 19) return fail_cell(ErrorKind::Value, "AGGREGATE: function_num must be 1 to 19");
  if (!(std::trunc(options) >= 0 && std::trunc(options) <= 7))
    return fail_cell(ErrorKind::Value, "AGGREGATE: options must be 0 to 7");
  // Options 1, 3, 5 and 7 leave out hidden rows.
  const std::uint64_t option = function_number(options);
  const HiddenRows hidden = (option % 2 == 1 && option <= 7) ? HiddenRows(ctx) : HiddenRows();
  // Options 0 to 3 leave out the cells of other subtotals.
  const bool skip_subtotals = option <= 3;
  const FunctionArgs data = args.subspan(2);
  // Options 2, 3, 6 and 7 pass over error values; the others give the first.
  const bool skip_errors = option <= 7 && (option & 2) != 0;
  // Leaving nothing out, the functions that take the numbers of a range
  // read a long column as the plain aggregates do (through its kept
  // numbers): its numbers in row order, its first error the outcome, kept
  // here until the arguments before it are read.
  const bool reads_numbers = option == 4 && remainder != 2 && remainder != 3;
  std::vector<std::vector<Value>> lists;
  std::vector<std::optional<Result<std::vector<double>>>> column_numbers(data.size());
  lists.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (reads_numbers && !(remainder >= 14 && i > 0)) {
      QV_ASSIGN_OR_RETURN(auto ref, eval_reference(data[i], ctx));
      spread_array_cell(ref, ctx);
      if (ref.rect && ref.rect->c1 == ref.rect->c2 && std::uint64_t{ref.rect->r2} - ref.rect->r1 < 1'000'000) {
        QV_TRY(interrupt_before(std::uint64_t{ref.rect->r2} - ref.rect->r1 + 1));
        if (const auto column = ColumnRead::of(ctx.sheet, *ref.rect)) {
          std::vector<double> numbers;
          if (const auto error = column->first_error()) {
            column_numbers[i] = fail_with_error(Value::error(error->second));
          } else {
            column->append_numbers(numbers);
            column_numbers[i] = std::move(numbers);
          }
          lists.emplace_back();
          continue;
        }
      }
      QV_ASSIGN_OR_RETURN(auto list, reference_list(std::move(ref), ctx));
      lists.push_back(std::move(list));
      continue;
    }
    QV_ASSIGN_OR_RETURN(auto list, visible_arg_values(data[i], ctx, hidden, skip_subtotals));
    lists.push_back(std::move(list));
  }
  std::vector<double> xs;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (column_numbers[i]) {
      if (!*column_numbers[i]) return std::unexpected(std::move(column_numbers[i]->error()));
      xs.insert(xs.end(), (*column_numbers[i])->begin(), (*column_numbers[i])->end());
    } else if (skip_errors || remainder == 2 || remainder == 3) {
      const std::vector<double> more = numbers_skipping_errors(lists[i]);
      xs.insert(xs.end(), more.begin(), more.end());
    } else {
      QV_TRY(append_numbers(lists[i], xs));
    }
  }
  switch (remainder) {
    case 1:
      if (xs.empty()) return fail_cell(ErrorKind::DivZero, "AGGREGATE: no values");
      return Value::floating(mean_of(xs));
    case 2: return Value::integer(static_cast<std::int64_t>(xs.size()));
    case 3: {
      std::int64_t n = 0;
      for (const auto& list : lists)
        for (const Value& v : list) n += (v.is_empty() || (skip_errors && v.is_error())) ? 0 : 1;
      return Value::integer(n);
    }
    case 4:
    case 5: return normalize_number(extreme_of(xs, remainder == 4).value_or(0.0));
    case 6: {
      double p = 1;
      for (double x : xs) p *= x;
      return normalize_number(p);
    }
    case 9: return normalize_number(sum_of(xs));
    case 12:
      if (xs.empty()) return fail_cell(ErrorKind::Num, "AGGREGATE: no values");
      return normalize_number(median_of(std::move(xs)));
    case 14:
    case 15:
    case 16: {
      // The array form: one array and its k, as LARGE, SMALL and PERCENTILE take them.
      const char* count_message = remainder == 14   ? "LARGE requires 2 arguments"
                                  : remainder == 15 ? "SMALL requires 2 arguments"
                                                    : "PERCENTILE requires 2 arguments";
      if (data.size() != 2) return fail_arity(count_message);
      QV_ASSIGN_OR_RETURN(auto k, eval_number(data[1], ctx));
      std::vector<double> array;
      if (column_numbers[0]) {
        array = std::move(**column_numbers[0]);  // its error returned above
      } else if (skip_errors) {
        array = numbers_skipping_errors(lists[0]);
      } else {
        QV_ASSIGN_OR_RETURN(array, numbers_of(lists[0]));
      }
      QV_ASSIGN_OR_RETURN(auto x, remainder == 16 ? percentile_of(std::move(array), k)
                                                  : kth_number(std::move(array), k, remainder == 14,
                                                               remainder == 14 ? "LARGE" : "SMALL"));
      return normalize_number(x);
    }
    default: return fail("AGGREGATE: unsupported function_num " + std::to_string(remainder));
  }
}

}  // namespace

void register_conditional_functions(FunctionTable& table) {
  table.add("SUMIF", ws_sumif);
  table.add("SUMIFS", ws_sumifs);
  table.add("COUNTIF", ws_countif);
  table.add("COUNTIFS", ws_countifs);
  table.add("AVERAGEIF", ws_averageif);
  table.add("AVERAGEIFS", ws_averageifs);
  table.add("MAXIFS", ws_maxifs);
  table.add("MINIFS", ws_minifs);
  table.add("SUMPRODUCT", ws_sumproduct);
  table.add("SUBTOTAL", ws_subtotal);
  table.add("AGGREGATE", ws_aggregate);
}

}  // namespace quarvid
