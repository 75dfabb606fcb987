#include "formula/functions/indexed_selection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "formula/functions/arg_helpers.h"
#include "types/interrupt_watch.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {

void Selection::add_owned(std::vector<std::uint32_t> part, bool ascending) {
  if (part.empty()) return;
  owned_.push_back(std::move(part));
  add(owned_.back(), ascending);
}

std::uint64_t Selection::in_parts() const {
  std::uint64_t n = 0;
  for (const auto part : parts_) n += part.size();
  return n;
}

namespace {

// ---- What one criterion selects --------------------------------------------

// Every stored value that is not Empty; `texts` stands for the texts' part.
Selection not_empty(const RangeIndex& index, std::span<const std::uint32_t> texts) {
  Selection s(index.size());
  s.add(index.number_positions(), false);  // grouped by number
  s.add(texts);
  s.add(index.other_positions());
  for (const bool b : {false, true}) s.add(index.boolean_candidates(b));
  for (std::size_t e = 0; e < kErrorKindCount; ++e) s.add(index.error_candidates(static_cast<ErrorKind>(e)));
  return s;
}

// The distinct texts that pass `test` (given the A-Z-folded text).
template <typename Test>
std::optional<Selection> texts_where(const RangeIndex& index, Test&& test) {
  Selection s(index.size());
  if (index.text_positions().empty()) return s;
  if (!index.for_each_text([&](std::string_view key, std::span<const std::uint32_t> positions) {
        if (test(key)) s.add(positions);
      }))
    return std::nullopt;
  return s;
}

// What the criterion selects taken as "=" (or with no operator): "<>"
// selects the rest.
std::optional<Selection> equal_selection(const RangeIndex& index, const Criterion& c) {
  using K = Criterion::Kind;
  Selection s(index.size());
  switch (c.kind) {
    case K::Blank: {
      s = not_empty(index, index.text_positions());
      s.complement();
      return s;
    }
    case K::Number: {
      // The numbers equal to it and the texts that read as it.
      const auto texts = index.number_text_candidates(c.number);
      if (!texts) return std::nullopt;
      s.add(index.number_candidates(c.number));
      s.add(*texts);
      return s;
    }
    case K::Boolean: s.add(index.boolean_candidates(c.value.as_boolean())); return s;
    case K::Error: s.add(index.error_candidates(c.value.as_error())); return s;
    case K::Text: {
      const auto equal = index.text_candidates(c.text);
      if (!equal) return std::nullopt;
      if (!c.text.empty()) {
        s.add(*equal);
        return s;
      }
      // The empty text also selects blanks: every position but the values
      // that are not Empty, the empty texts left out of those.
      std::vector<std::uint32_t> other_texts;
      const auto texts = index.text_positions();
      std::set_difference(texts.begin(), texts.end(), equal->begin(), equal->end(), std::back_inserter(other_texts));
      s = not_empty(index, {});
      s.add_owned(std::move(other_texts));
      s.complement();
      return s;
    }
    case K::Wildcard:
      return texts_where(index, [&](std::string_view key) { return pattern_matches(key, c); });
    case K::Prefix:
      return texts_where(index, [&](std::string_view key) { return ascii_istarts_with(key, c.text); });
    case K::Other: return std::nullopt;
  }
  return std::nullopt;
}

// [first, last) of ascending keys that an ordering against `x` selects.
template <typename Keys, typename X>
std::pair<std::size_t, std::size_t> ordered_slice(const Keys& keys, const X& x, CompareOp op) {
  const auto below =
      static_cast<std::size_t>(std::partition_point(keys.begin(), keys.end(), [&](const auto& k) { return k < x; }) -
                               keys.begin());
  const auto not_above =
      static_cast<std::size_t>(std::partition_point(keys.begin(), keys.end(), [&](const auto& k) { return k <= x; }) -
                               keys.begin());
  switch (op) {
    case CompareOp::Lt: return {0, below};
    case CompareOp::Le: return {0, not_above};
    case CompareOp::Gt: return {not_above, keys.size()};
    default: return {below, keys.size()};
  }
}

// The run of sorted numbers [first, last) as a selection.
Selection number_run(const RangeIndex& index, const SortedNumbers& sorted, std::size_t first, std::size_t last) {
  Selection s(index.size());
  s.add(std::span<const std::uint32_t>(sorted.position).subspan(first, last - first), false);
  s.set_run(first, last);
  return s;
}

// What "<", "<=", ">" or ">=" selects.
std::optional<Selection> ordered_selection(const RangeIndex& index, const Criterion& c) {
  using K = Criterion::Kind;
  Selection s(index.size());
  switch (c.kind) {
    case K::Number: {
      // Numbers only; a NaN operand orders nothing.
      if (std::isnan(c.number)) return s;
      const SortedNumbers* sorted = index.sorted_numbers();
      if (sorted == nullptr) return std::nullopt;
      const auto [first, last] = ordered_slice(sorted->key, c.number, c.op);
      return number_run(index, *sorted, first, last);
    }
    case K::Text: {
      // Texts only, A to Z folded; an empty operand orders nothing.
      if (c.text.empty() || index.text_positions().empty()) return s;
      const std::vector<std::string_view>* keys = index.sorted_texts();
      if (keys == nullptr) return std::nullopt;
      const std::string folded = ascii_lower(c.text);
      const auto [first, last] = ordered_slice(*keys, std::string_view(folded), c.op);
      for (std::size_t k = first; k < last; ++k) s.add(index.sorted_text_positions(k));
      return s;
    }
    case K::Boolean:
      for (const bool b : {false, true})
        if (criterion_matches(Value::boolean(b), c)) s.add(index.boolean_candidates(b));
      return s;
    case K::Error: return s;  // errors have no order
    default: return std::nullopt;
  }
}

// ---- Walking a selection ------------------------------------------------------

// The positions of the parts in increasing order (sorted here when they
// are not one ascending part).
Result<std::span<const std::uint32_t>> ascending_parts(const Selection& s, std::vector<std::uint32_t>& storage) {
  if (s.parts().empty()) return std::span<const std::uint32_t>();
  if (s.ascending()) return s.parts().front();
  storage.clear();
  storage.reserve(s.in_parts());
  for (const auto part : s.parts()) storage.insert(storage.end(), part.begin(), part.end());
  QV_TRY(interrupt_before(storage.size()));
  merge_sort(storage, [](std::uint32_t a, std::uint32_t b) { return a < b; });
  return std::span<const std::uint32_t>(storage);
}

// Whether an ascending list holds p.
bool holds(std::span<const std::uint32_t> ascending, std::uint32_t p) {
  return std::binary_search(ascending.begin(), ascending.end(), p);
}

// f(p) for each selected position below `limit`: in the order of the parts,
// or ascending for a complement.
template <typename F>
Status for_each_selected(const Selection& s, std::size_t limit, F&& f) {
  std::uint64_t turn = 0;
  if (!s.is_complement()) {
    for (const auto part : s.parts())
      for (const std::uint32_t p : part) {
        QV_TRY(interrupt_every(turn++));
        if (p < limit) f(p);
      }
    return {};
  }
  std::vector<std::uint32_t> storage;
  QV_ASSIGN_OR_RETURN(const auto left_out, ascending_parts(s, storage));
  std::size_t next = 0;
  const std::size_t end = std::min<std::uint64_t>(limit, s.size_of_range());
  for (std::size_t p = 0; p < end; ++p) {
    QV_TRY(interrupt_every(turn++));
    if (next < left_out.size() && left_out[next] == p) {
      ++next;
      continue;
    }
    f(static_cast<std::uint32_t>(p));
  }
  return {};
}

// What the values at some positions hold, gathered in no particular order.
struct Gathered {
  std::size_t count = 0;
  std::optional<std::uint32_t> first_error;  // the lowest position of an error
  std::optional<double> largest, smallest;   // NaN passed over
  bool nan = false;

  void add(std::uint32_t p, const Value& v) {
    if (is_list_number(v)) {
      const double x = list_number(v);
      ++count;
      if (std::isnan(x)) {
        nan = true;
        return;
      }
      if (!largest || x > *largest) largest = x;
      if (!smallest || x < *smallest) smallest = x;
    } else if (v.is_error() && (!first_error || p < *first_error)) {
      first_error = p;
    }
  }
  std::optional<double> extreme(bool largest_one) const {
    const auto& best = largest_one ? largest : smallest;
    if (!best && nan) return std::numeric_limits<double>::quiet_NaN();
    return best;
  }
};

// A cell read at a random position costs about as much as this many
// positions marked in a bit set; a read of a number's rank, this many.
constexpr std::uint64_t kCellReadCost = 64;
constexpr std::uint64_t kRankReadCost = 8;

// One bit per position below `limit`, set where the selection holds it.
Result<std::vector<std::uint64_t>> marks_of(const Selection& s, std::size_t limit) {
  const std::uint64_t fill = s.is_complement() ? ~std::uint64_t{0} : 0;
  std::vector<std::uint64_t> marks((limit + 63) / 64, fill);
  if (fill != 0 && limit % 64 != 0) marks.back() = (std::uint64_t{1} << (limit % 64)) - 1;
  std::uint64_t turn = 0;
  for (const auto part : s.parts())
    for (const std::uint32_t p : part) {
      QV_TRY(interrupt_every(turn++));
      if (p >= limit) continue;
      const std::uint64_t bit = std::uint64_t{1} << (p % 64);
      if (fill != 0) marks[p / 64] &= ~bit;
      else marks[p / 64] |= bit;
    }
  return marks;
}

// The selected positions below `limit` in increasing order.
Result<std::vector<std::uint32_t>> positions_in_order(const Selection& s, std::size_t limit) {
  std::vector<std::uint32_t> out;
  QV_TRY(for_each_selected(s, limit, [&](std::uint32_t p) { out.push_back(p); }));
  if (!s.is_complement() && !s.ascending()) {
    QV_TRY(interrupt_before(out.size()));
    merge_sort(out, [](std::uint32_t a, std::uint32_t b) { return a < b; });
  }
  return out;
}

// Whether a selection holds so few of the positions below `limit` that
// reading its values one by one costs less than marking its positions and
// reading the values' numbers laid out by position.
bool few(const Selection& s, std::size_t limit) { return !s.is_complement() && s.count() <= limit / 1024; }

// Whether a selection holds so large a share of the positions below
// `limit` that walking the values in order costs less than reading them
// at its positions one by one.
bool walks_values(const Selection& s, std::size_t limit) {
  return s.is_complement() || s.count() > limit / 16;
}

// f(p, v) for the stored values of `values` at the selected positions
// below `limit`: ascending when `ordered` or when the values are walked,
// in the order of the parts otherwise.
template <typename F>
Status for_each_selected_value(const Selection& s, const ListView& values, std::size_t limit, bool ordered,
                               F&& f) {
  limit = std::min(limit, values.size());
  if (!walks_values(s, limit)) {
    if (!ordered || s.ascending())
      return for_each_selected(s, limit, [&](std::uint32_t p) { f(p, values.at(p)); });
    QV_ASSIGN_OR_RETURN(const auto positions, positions_in_order(s, limit));
    std::uint64_t turn = 0;
    for (const std::uint32_t p : positions) {
      QV_TRY(interrupt_every(turn++));
      f(p, values.at(p));
    }
    return {};
  }
  QV_ASSIGN_OR_RETURN(const auto marks, marks_of(s, limit));
  InterruptibleWalk walk;
  values.for_each_stored([&](std::size_t p, const Value& v) {
    if (p >= limit || !walk.turn()) return false;
    if ((marks[p / 64] >> (p % 64)) & 1) f(static_cast<std::uint32_t>(p), v);
    return true;
  });
  return walk.status();
}

Result<Gathered> gather(const Selection& s, const ListView& values, std::size_t limit) {
  Gathered g;
  QV_TRY(for_each_selected_value(s, values, limit, false, [&](std::uint32_t p, const Value& v) { g.add(p, v); }));
  return g;
}

// The lowest position of an error in the values' index outside an
// ascending list of positions.
std::optional<std::uint32_t> first_error_outside(const RangeIndex& values, std::span<const std::uint32_t> left_out) {
  std::optional<std::uint32_t> first;
  for (std::size_t e = 0; e < kErrorKindCount; ++e)
    for (const std::uint32_t p : values.error_candidates(static_cast<ErrorKind>(e))) {
      if (first && p > *first) break;
      if (!holds(left_out, p)) {
        first = p;
        break;
      }
    }
  return first;
}

// The index of a values list that stands for exactly the selection's range
// positions, when the recalculation keeps one: what a complement's answers
// come from.
const RangeIndex* values_index(const Selection& s, const ListView& values, std::size_t limit,
                               const EvalContext& ctx) {
  if (!values.is_rect() || values.size() != s.size_of_range() || limit != values.size()) return nullptr;
  return values.index(ctx);
}

// f(p) for the marked positions, ascending.
template <typename F>
Status for_each_marked(const std::vector<std::uint64_t>& marks, F&& f) {
  for (std::size_t w = 0; w < marks.size(); ++w) {
    QV_TRY(interrupt_every(w));
    for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1)
      f(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
  }
  return {};
}

// The values' numbers laid out by position, and the index they come from.
struct DenseValues {
  const RangeIndex* index;
  const std::vector<double>* numbers;
};
std::optional<DenseValues> dense_values(const Selection& s, const ListView& values, std::size_t limit,
                                        const EvalContext& ctx) {
  const RangeIndex* index = values_index(s, values, limit, ctx);
  const std::vector<double>* numbers = index != nullptr ? index->dense_numbers() : nullptr;
  if (numbers == nullptr) return std::nullopt;
  return DenseValues{index, numbers};
}

// What the values at the selected positions hold, read from their numbers
// by position: marks of the selection, then the marked numbers ascending,
// added in that order (`in_order`, from -0 as a scan adds them); the
// lowest marked error position from the values' error buckets.
Result<Gathered> dense_gather(const Selection& s, const DenseValues& d, std::size_t limit, double& in_order) {
  QV_ASSIGN_OR_RETURN(const auto marks, marks_of(s, limit));
  Gathered g;
  for (std::size_t e = 0; e < kErrorKindCount; ++e)
    for (const std::uint32_t p : d.index->error_candidates(static_cast<ErrorKind>(e))) {
      if (p >= limit || (g.first_error && p > *g.first_error)) break;
      if ((marks[p / 64] >> (p % 64)) & 1) {
        g.first_error = p;
        break;
      }
    }
  if (g.first_error) return g;
  const std::vector<double>& numbers = *d.numbers;
  QV_TRY(for_each_marked(marks, [&](std::uint32_t p) {
    const double x = numbers[p];
    if (std::isnan(x)) return;  // no number here: there are no NaN numbers
    ++g.count;
    in_order += x;
    if (!g.largest || x > *g.largest) g.largest = x;
    if (!g.smallest || x < *g.smallest) g.smallest = x;
  }));
  return g;
}

// A complement's totals: the values' totals less those at the positions
// left out. Nothing when the values' numbers do not add up exactly in any
// order.
Result<std::optional<Totals>> complement_totals(const Selection& s, const ListView& values, std::size_t limit,
                                                const EvalContext& ctx) {
  const RangeIndex* index = values_index(s, values, limit, ctx);
  if (index == nullptr) return std::optional<Totals>();
  const auto all = index->number_totals();
  if (!all || !all->exact) return std::optional<Totals>();
  std::vector<std::uint32_t> storage;
  QV_ASSIGN_OR_RETURN(const auto left_out, ascending_parts(s, storage));
  if (const auto error = first_error_outside(*index, left_out)) return fail_with_error(values.at(*error));
  ExactSum out;
  std::uint64_t out_count = 0;
  std::uint64_t turn = 0;
  for (const std::uint32_t p : left_out) {
    QV_TRY(interrupt_every(turn++));
    const Value& v = values.at(p);
    if (!is_list_number(v)) continue;
    out.add(list_number(v));
    ++out_count;
  }
  const std::uint64_t count = all->count - out_count;
  // Both sums are exact, and so is their difference: the sum of the rest.
  if (count == 0) return std::optional(Totals{});
  return std::optional(Totals{all->sum - out.sum(), static_cast<std::size_t>(count)});
}

// The totals of a run of `index`'s sorted numbers, from the sums of the
// values along them; nothing when its values do not allow it.
std::optional<Result<Totals>> run_totals(const RangeIndex& index, std::pair<std::size_t, std::size_t> run,
                                         const ListView& values) {
  if (!values.is_rect()) return std::nullopt;
  const SortedSums* sums = index.sorted_sums(values.rect());
  if (sums == nullptr) return std::nullopt;
  const auto [first, last] = run;
  std::optional<std::uint32_t> error;
  const auto from = std::partition_point(sums->errors.begin(), sums->errors.end(),
                                         [&](const auto& e) { return e.first < first; });
  for (auto it = from; it != sums->errors.end() && it->first < last; ++it)
    if (!error || it->second < *error) error = it->second;
  if (error) return Result<Totals>(fail_with_error(values.at(*error)));
  const std::uint32_t count = sums->count[last] - sums->count[first];
  // An empty selection sums to -0, as a sum in order from -0 does.
  if (count == 0) return Result<Totals>(Totals{});
  return Result<Totals>(Totals{sums->sum[last] - sums->sum[first], count});
}


}  // namespace

// ---- Selections --------------------------------------------------------------

Result<std::optional<Selection>> selection_of(const RangeIndex& index, const Criterion& criterion) {
  std::optional<Selection> s;
  switch (criterion.op) {
    case CompareOp::Eq: s = equal_selection(index, criterion); break;
    case CompareOp::Ne:
      // "<>x" selects exactly what "x" does not, but for a number, which
      // leaves out the equal numbers only (criteria.h).
      if (criterion.kind == Criterion::Kind::Number) {
        s = Selection(index.size());
        s->add(index.number_candidates(criterion.number));
      } else {
        s = equal_selection(index, criterion);
      }
      if (s) s->complement();
      break;
    default: s = ordered_selection(index, criterion); break;
  }
  // A pattern tested against the distinct texts gives up when stopped.
  QV_TRY(interrupt_seen());
  return s;
}

Result<std::optional<IndexedChoice>> indexed_choice(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                    const EvalContext& ctx) {
  // The criteria an index serves, each further ordering on a range that has
  // a run already narrowing that run: a window is one criterion, and so is
  // any number of bounds on one range (which also keeps a range to one run,
  // so the one run whose marks its index keeps is asked for once).
  struct Option {
    const RangeIndex* index;
    Selection selection;
    std::vector<std::size_t> pairs;  // the pairs it stands for
  };
  std::vector<Option> options;
  std::uint64_t fewest = UINT64_MAX;  // positions of the most selective so far
  for (std::size_t d = 0; d < pairs.size(); ++d) {
    const CriteriaPair& pair = pairs[d];
    if (pair.range.size() != limit) continue;
    // Once a criterion selects so few positions that reading the other
    // ranges' cells there costs less than reading a range once, the other
    // ranges are not asked for an index (which would be built for them).
    const bool index_of_same_range = std::any_of(options.begin(), options.end(), [&](const Option& o) {
      return o.index->rect() == pair.range.rect();
    });
    if (!index_of_same_range && fewest <= limit / kCellReadCost) continue;
    const RangeIndex* index = pair.range.index(ctx);
    if (index == nullptr) continue;
    QV_ASSIGN_OR_RETURN(auto selection, selection_of(*index, pair.criterion));
    if (!selection) continue;
    const auto window = std::find_if(options.begin(), options.end(), [&](const Option& o) {
      return o.index == index && o.selection.run() && selection->run();
    });
    if (window == options.end()) {
      fewest = std::min(fewest, selection->count());
      options.push_back(Option{index, std::move(*selection), {d}});
      continue;
    }
    const auto [a, b] = *window->selection.run();
    const auto [c, e] = *selection->run();
    const std::size_t first = std::max(a, c);
    const std::size_t last = std::max(first, std::min(b, e));
    window->selection = number_run(*index, *index->sorted_numbers(), first, last);
    window->pairs.push_back(d);
    fewest = std::min(fewest, window->selection.count());
  }
  if (options.empty()) return std::optional<IndexedChoice>();
  auto driver = std::min_element(options.begin(), options.end(), [](const Option& x, const Option& y) {
    return x.selection.count() < y.selection.count();
  });
  if (driver->pairs.size() == pairs.size())
    return std::optional(IndexedChoice{driver->index, std::move(driver->selection)});
  // The others are tested at the driver's positions only: by marks of the
  // positions a selection holds, where making them costs less than the
  // tests (or its index kept them for a run); a run otherwise by the ranks
  // of its range's numbers; the rest by their cells.
  const std::uint64_t tests = driver->selection.count();
  struct RankTest {
    const std::vector<std::uint32_t>* ranks;
    std::size_t first, last;
  };
  std::vector<RankTest> rank_tests;
  std::vector<std::vector<std::uint64_t>> made_marks;
  made_marks.reserve(options.size());
  std::vector<const std::vector<std::uint64_t>*> marks;
  std::vector<char> tested(pairs.size(), 0);
  for (const std::size_t d : driver->pairs) tested[d] = 1;
  for (const Option& o : options) {
    if (&o == &*driver) continue;
    const Selection& s = o.selection;
    const std::uint64_t cost = s.in_parts() + (s.is_complement() ? limit / 64 : 0);
    if (const auto run = s.run()) {
      // A miss in a run's marks kept by the index costs about a cache miss.
      const auto* kept = o.index->run_marks(run->first, run->second, cost <= tests * kRankReadCost);
      const auto* ranks = kept == nullptr ? o.index->number_ranks() : nullptr;
      if (kept != nullptr) marks.push_back(kept);
      else if (ranks != nullptr) rank_tests.push_back(RankTest{ranks, run->first, run->second});
      else continue;
    } else {
      if (cost / kCellReadCost > tests) continue;
      QV_ASSIGN_OR_RETURN(auto m, marks_of(s, limit));
      made_marks.push_back(std::move(m));
      marks.push_back(&made_marks.back());
    }
    for (const std::size_t d : o.pairs) tested[d] = 1;
  }
  // A position beyond a shorter range is not tested against that range's
  // criterion.
  std::vector<const CriteriaPair*> by_cells;
  for (std::size_t d = 0; d < pairs.size(); ++d)
    if (!tested[d]) by_cells.push_back(&pairs[d]);
  std::vector<std::uint32_t> kept;
  kept.reserve(tests);
  QV_TRY(for_each_selected(driver->selection, limit, [&](std::uint32_t p) {
    for (const auto* m : marks)
      if (!(((*m)[p / 64] >> (p % 64)) & 1)) return;
    for (const RankTest& t : rank_tests) {
      const std::uint32_t rank = (*t.ranks)[p];
      if (rank < t.first || rank >= t.last) return;
    }
    for (const CriteriaPair* pair : by_cells)
      if (p < pair->range.size() && !criterion_matches(pair->range.at(p), pair->criterion)) return;
    kept.push_back(p);
  }));
  // The other criteria may be patterns.
  QV_TRY(interrupt_seen());
  const bool ascending = driver->selection.is_complement() || driver->selection.ascending();
  IndexedChoice chosen;
  chosen.selection = Selection(limit);
  chosen.selection.add_owned(std::move(kept), ascending);
  return std::optional(std::move(chosen));
}

// ---- Answers -----------------------------------------------------------------

Result<Totals> selected_totals(const IndexedChoice& chosen, const ListView& values, std::size_t limit,
                               const EvalContext& ctx) {
  const Selection& s = chosen.selection;
  if (chosen.index != nullptr && s.run() && !s.is_complement())
    if (auto totals = run_totals(*chosen.index, *s.run(), values)) return std::move(*totals);
  if (s.is_complement()) {
    QV_ASSIGN_OR_RETURN(const auto totals, complement_totals(s, values, limit, ctx));
    if (totals) return *totals;
  }
  if (!few(s, std::min(limit, values.size())))
    if (const auto dense = dense_values(s, values, limit, ctx)) {
      double sum = -0.0;
      QV_ASSIGN_OR_RETURN(const Gathered g, dense_gather(s, *dense, limit, sum));
      if (g.first_error) return fail_with_error(values.at(*g.first_error));
      return Totals{sum, g.count};
    }
  // Added in position order, as a scan adds them.
  std::vector<double> xs;
  std::optional<std::uint32_t> error;
  QV_TRY(for_each_selected_value(s, values, limit, true, [&](std::uint32_t p, const Value& v) {
    if (error) return;
    if (is_list_number(v)) xs.push_back(list_number(v));
    else if (v.is_error()) error = p;
  }));
  if (error) return fail_with_error(values.at(*error));
  return Totals{sum_of(xs), xs.size()};
}

Result<std::optional<double>> selected_extreme(const IndexedChoice& chosen, const ListView& values,
                                               std::size_t limit, bool largest, const EvalContext& ctx) {
  const Selection& s = chosen.selection;
  if (s.is_complement()) {
    // The values' sorted numbers from the end asked for: the first one the
    // complement holds.
    const RangeIndex* index = values_index(s, values, limit, ctx);
    const SortedNumbers* sorted = index != nullptr && index->other_positions().empty() ? index->sorted_numbers()
                                                                                       : nullptr;
    if (sorted != nullptr) {
      std::vector<std::uint32_t> storage;
      QV_ASSIGN_OR_RETURN(const auto left_out, ascending_parts(s, storage));
      if (const auto error = first_error_outside(*index, left_out)) return fail_with_error(values.at(*error));
      const std::size_t m = sorted->position.size();
      for (std::size_t k = 0; k < m; ++k) {
        QV_TRY(interrupt_every(k));
        const std::size_t at = largest ? m - 1 - k : k;
        if (!holds(left_out, sorted->position[at])) return std::optional(sorted->key[at]);
      }
      return std::optional<double>();
    }
  }
  std::optional<Gathered> gathered;
  if (!few(s, std::min(limit, values.size())))
    if (const auto dense = dense_values(s, values, limit, ctx)) {
      double sum = -0.0;
      QV_ASSIGN_OR_RETURN(gathered, dense_gather(s, *dense, limit, sum));
    }
  if (!gathered) {
    QV_ASSIGN_OR_RETURN(gathered, gather(s, values, limit));
  }
  if (gathered->first_error) return fail_with_error(values.at(*gathered->first_error));
  return gathered->extreme(largest);
}

}  // namespace quarvid
