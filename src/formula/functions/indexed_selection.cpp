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

Selection::Selection(Selection&&) noexcept = default;
Selection& Selection::operator=(Selection&&) noexcept = default;
Selection::~Selection() = default;

void Selection::add_owned(std::vector<std::uint32_t> part, bool ascending) {
  if (part.empty()) return;
  owned_.push_back(std::move(part));
  add(owned_.back(), ascending);
}

std::uint64_t Selection::in_parts() const {
  if (run_index_ != nullptr) {
    if (!run_count_) {
      const NumberOrder& order = *run_index_->number_order();
      const auto [a, b] = run_numbers_;
      const auto [first, last] = *run_;
      // A bound at either end of the sorted numbers needs no count.
      const auto below = [&](std::size_t place) -> std::uint64_t {
        if (place == 0) return 0;
        if (place == order.positions.size()) return b - a;
        return order.places.count_below(a, b, static_cast<std::uint32_t>(place));
      };
      run_count_ = below(last) - below(first);
    }
    return *run_count_;
  }
  if (text_runs_) return *run_count_;
  std::uint64_t n = 0;
  for (const auto part : parts()) n += part.size();
  return n;
}

namespace {

// ---- What one criterion selects --------------------------------------------

// A criterion's sets as the window's range reads them: the index's
// ascending position lists cut to the window.
class Windowed {
 public:
  explicit Windowed(const IndexWindow& w) : w_(w), index_(*w.index) {}
  const RangeIndex& index() const { return index_; }
  bool whole() const { return w_.whole(); }
  std::uint64_t covered() const { return w_.covered; }
  Selection selection() const { return Selection(w_.size, w_.base); }
  // The positions of an ascending list within the window.
  std::span<const std::uint32_t> cut(std::span<const std::uint32_t> ascending) const {
    if (whole()) return ascending;
    const auto from = std::lower_bound(ascending.begin(), ascending.end(), w_.first());
    const auto to = std::lower_bound(from, ascending.end(), w_.end());
    return ascending.subspan(static_cast<std::size_t>(from - ascending.begin()), static_cast<std::size_t>(to - from));
  }
  // The stretch of the line's texts by position the window holds.
  std::pair<std::size_t, std::size_t> texts() const { return index_.text_stretch(w_.first(), w_.end()); }
  // The stretch of the line's numbers by position the window holds.
  std::optional<std::pair<std::size_t, std::size_t>> numbers(const NumberOrder*& order) const {
    order = index_.number_order();
    if (order == nullptr) return std::nullopt;
    return order->stretch(w_.first(), w_.end());
  }

 private:
  const IndexWindow& w_;
  const RangeIndex& index_;
};

// Every stored value that is not Empty; `texts` stands for the texts' part.
std::optional<Selection> not_empty(const Windowed& w, std::span<const std::uint32_t> texts) {
  const RangeIndex& index = w.index();
  Selection s = w.selection();
  if (w.whole()) {
    s.add(index.number_positions(), false);  // grouped by number
  } else {
    const NumberOrder* order = nullptr;
    const auto numbers = w.numbers(order);
    if (!numbers) return std::nullopt;
    s.add(std::span<const std::uint32_t>(order->positions).subspan(numbers->first, numbers->second - numbers->first));
  }
  s.add(texts);
  s.add(w.cut(index.other_positions()));
  for (const bool b : {false, true}) s.add(w.cut(index.boolean_candidates(b)));
  for (std::size_t e = 0; e < kErrorKindCount; ++e) s.add(w.cut(index.error_candidates(static_cast<ErrorKind>(e))));
  return s;
}

// The distinct texts that pass `test` (given the A-Z-folded text). A
// window holding fewer positions than the index has distinct texts is
// scanned instead.
template <typename Test>
std::optional<Selection> texts_where(const Windowed& w, Test&& test) {
  const RangeIndex& index = w.index();
  Selection s = w.selection();
  if (index.text_positions().empty()) return s;
  if (!w.whole()) {
    const auto distinct = index.distinct_texts();
    if (!distinct || *distinct > w.covered()) return std::nullopt;
  }
  if (!index.for_each_text([&](std::string_view key, std::span<const std::uint32_t> positions) {
        if (test(key)) s.add(w.cut(positions));
      }))
    return std::nullopt;
  return s;
}

// The texts of runs of places in `order` within a window, counted by the
// index's counter of those places; nothing when it is refused.
std::optional<Selection> text_run_selection(const Windowed& w, RangeIndex::TextOrder order,
                                            std::vector<std::pair<std::uint32_t, std::uint32_t>> runs) {
  const RangeIndex& index = w.index();
  const TextRanks* ranks = index.text_ranks(order);
  if (ranks == nullptr) return std::nullopt;
  const auto [a, b] = w.texts();
  std::uint64_t count = 0;
  for (const auto& [first, last] : runs)
    count += ranks->places.count_below(a, b, last) - ranks->places.count_below(a, b, first);
  Selection s = w.selection();
  s.set_text_runs(Selection::TextRuns{&index, order, std::move(runs), std::pair(a, b)}, count);
  return s;
}

// The distinct texts of pattern_texts()'s run [first, last) that a
// pattern matches, tested one by one, as the positions within the window.
Selection tested_texts(const Windowed& w, const Criterion& c, std::pair<std::size_t, std::size_t> run) {
  const RangeIndex& index = w.index();
  const std::vector<std::string_view>& keys = *index.pattern_texts();
  Selection s = w.selection();
  for (std::size_t k = run.first; k < run.second; ++k)
    if (pattern_matches(keys[k], c)) s.add(w.cut(index.pattern_text_positions(k)));
  return s;
}

// What a pattern selects: the texts whose upper-case forms begin with its
// literal beginning are a run of pattern_texts(); a pattern that is more
// than that beginning and stars has the texts of the run tested once, and
// what it matches kept. Within a window, runs of places are counted by the
// index's counter, and many of them read as the positions of their texts.
std::optional<Selection> pattern_selection(const Windowed& w, const Criterion& c) {
  const RangeIndex& index = w.index();
  if (index.text_positions().empty()) return w.selection();
  if (index.pattern_texts() == nullptr) {
    if (!interrupt_seen()) return std::nullopt;  // stopped: the caller's scan stops too
    return texts_where(w, [&](std::string_view key) { return pattern_matches(key, c); });
  }
  const PatternHead head = pattern_head(c);
  const auto run = index.pattern_run(head.text);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  if (head.then_anything) {
    if (run.first < run.second) runs.emplace_back(run.first, run.second);
  } else {
    // Testing the run's texts for a window that holds fewer positions
    // costs more than a scan of it: such a pattern is tested once it is
    // asked for again.
    const bool costly = !w.whole() && run.second - run.first > w.covered();
    const auto matches = index.text_matches(c.text, run, costly,
                                            [&](std::string_view key) { return pattern_matches(key, c); });
    if (matches == nullptr) {
      if (costly) return std::nullopt;
      return tested_texts(w, c, run);
    }
    if (matches->positions) {
      Selection s = w.selection();
      s.add(w.cut(*matches->positions));
      s.hold(matches);
      return s;
    }
    runs = matches->runs;
  }
  if (!w.whole()) {
    if (auto counted = text_run_selection(w, RangeIndex::TextOrder::Upper, runs)) return counted;
    // Without the counter each text's positions are cut apart: a window
    // holding fewer positions than the texts is scanned instead.
    std::uint64_t texts = 0;
    for (const auto& [first, last] : runs) texts += last - first;
    if (texts > w.covered()) return std::nullopt;
  }
  Selection s = w.selection();
  for (const auto& [first, last] : runs)
    for (std::size_t k = first; k < last; ++k) s.add(w.cut(index.pattern_text_positions(k)));
  return s;
}

// What the criterion selects taken as "=" (or with no operator): "<>"
// selects the rest.
std::optional<Selection> equal_selection(const Windowed& w, const Criterion& c) {
  using K = Criterion::Kind;
  const RangeIndex& index = w.index();
  Selection s = w.selection();
  switch (c.kind) {
    case K::Blank: {
      auto all = not_empty(w, w.cut(index.text_positions()));
      if (all) all->complement();
      return all;
    }
    case K::Number: {
      // The numbers equal to it and the texts that read as it.
      const auto texts = index.number_text_candidates(c.number);
      if (!texts) return std::nullopt;
      s.add(w.cut(index.number_candidates(c.number)));
      s.add(w.cut(*texts));
      return s;
    }
    case K::Boolean: s.add(w.cut(index.boolean_candidates(c.value.as_boolean()))); return s;
    case K::Error: s.add(w.cut(index.error_candidates(c.value.as_error()))); return s;
    case K::Text: {
      auto equal = index.text_candidates(c.text);
      if (!equal) return std::nullopt;
      *equal = w.cut(*equal);
      if (!c.text.empty()) {
        s.add(*equal);
        return s;
      }
      // The empty text also selects blanks: every position but the values
      // that are not Empty, the empty texts left out of those.
      std::vector<std::uint32_t> other_texts;
      const auto texts = w.cut(index.text_positions());
      std::set_difference(texts.begin(), texts.end(), equal->begin(), equal->end(), std::back_inserter(other_texts));
      auto rest = not_empty(w, {});
      if (!rest) return std::nullopt;
      rest->add_owned(std::move(other_texts));
      rest->complement();
      return rest;
    }
    case K::Wildcard: return pattern_selection(w, c);
    case K::Prefix:
      return texts_where(w, [&](std::string_view key) { return ascii_istarts_with(key, c.text); });
    case K::Other: return std::nullopt;
  }
  return std::nullopt;
}

// [first, last) of ascending keys that an ordering against `x` selects.
template <typename Keys, typename X>
std::pair<std::size_t, std::size_t> ordered_slice(const Keys& keys, const X& x, CompareOp op) {
  const auto below = [&] {
    return static_cast<std::size_t>(
        std::partition_point(keys.begin(), keys.end(), [&](const auto& k) { return k < x; }) - keys.begin());
  };
  const auto not_above = [&] {
    return static_cast<std::size_t>(
        std::partition_point(keys.begin(), keys.end(), [&](const auto& k) { return k <= x; }) - keys.begin());
  };
  switch (op) {
    case CompareOp::Lt: return {0, below()};
    case CompareOp::Le: return {0, not_above()};
    case CompareOp::Gt: return {not_above(), keys.size()};
    default: return {below(), keys.size()};
  }
}

// The run of sorted numbers [first, last) as a selection: its positions, or,
// within a window, the stretch of the line's numbers it lies among.
std::optional<Selection> number_run(const Windowed& w, std::size_t first, std::size_t last) {
  const RangeIndex& index = w.index();
  Selection s = w.selection();
  if (w.whole()) {
    s.add(std::span<const std::uint32_t>(index.sorted_numbers()->position).subspan(first, last - first), false);
    s.set_run(first, last);
    return s;
  }
  const NumberOrder* order = nullptr;
  const auto numbers = w.numbers(order);
  if (!numbers) return std::nullopt;
  s.set_window_run(index, first, last, *numbers);
  return s;
}

// What "<", "<=", ">" or ">=" selects.
std::optional<Selection> ordered_selection(const Windowed& w, const Criterion& c) {
  using K = Criterion::Kind;
  const RangeIndex& index = w.index();
  Selection s = w.selection();
  switch (c.kind) {
    case K::Number: {
      // Numbers only; a NaN operand orders nothing.
      if (std::isnan(c.number)) return s;
      const SortedNumbers* sorted = index.sorted_numbers();
      if (sorted == nullptr) return std::nullopt;
      const auto [first, last] = ordered_slice(sorted->key, c.number, c.op);
      return number_run(w, first, last);
    }
    case K::Text: {
      // Texts only, A to Z folded; an empty operand orders nothing.
      if (c.text.empty() || index.text_positions().empty()) return s;
      const std::vector<std::string_view>* keys = index.sorted_texts();
      if (keys == nullptr) return std::nullopt;
      const std::string folded = ascii_lower(c.text);
      const std::size_t before = index.sorted_texts_before(folded, c.op == CompareOp::Le || c.op == CompareOp::Gt);
      const bool below = c.op == CompareOp::Lt || c.op == CompareOp::Le;
      const std::size_t first = below ? 0 : before, last = below ? before : keys->size();
      if (!w.whole()) {
        // Within a window, the run of places is counted by the counter of
        // the texts' places.
        if (first == last) return s;
        if (auto counted = text_run_selection(
                w, RangeIndex::TextOrder::Folded,
                {{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)}}))
          return counted;
        // Without it each text's positions are cut apart: a window holding
        // fewer positions than the texts ordered is scanned instead.
        if (last - first > w.covered()) return std::nullopt;
      }
      for (std::size_t k = first; k < last; ++k) s.add(w.cut(index.sorted_text_positions(k)));
      return s;
    }
    case K::Boolean:
      for (const bool b : {false, true})
        if (criterion_matches(Value::boolean(b), c)) s.add(w.cut(index.boolean_candidates(b)));
      return s;
    case K::Error: return s;  // errors have no order
    default: return std::nullopt;
  }
}

// ---- Walking a selection ------------------------------------------------------

// f(p) for the range's positions among `inside` (the index's positions,
// the range's from `base`) below `limit`, in increasing order: a run much
// shorter than the window is walked by its own positions, found apart.
template <typename F>
Status in_order(std::vector<std::uint32_t>& inside, std::uint64_t base, std::size_t limit, F&& f) {
  QV_TRY(interrupt_before(inside.size()));
  merge_sort(inside, [](std::uint32_t x, std::uint32_t y) { return x < y; });
  for (const std::uint32_t q : inside)
    if (q - base < limit) f(static_cast<std::uint32_t>(q - base));
  return {};
}

// The text runs of a window, walked in position order: the window's texts,
// each tested by its place, or, for runs holding far fewer texts than the
// window, their positions within the window, sorted.
template <typename F>
Status for_each_in_text_runs(const Selection& s, std::size_t limit, F&& f) {
  const Selection::TextRuns& t = *s.text_runs();
  const RangeIndex& index = *t.index;
  const TextRanks& ranks = *index.text_ranks(t.order);
  const auto positions = index.text_positions();
  const auto [a, b] = t.texts;
  if (a == b) return {};
  const std::uint64_t base = s.base();
  std::uint64_t turn = 0;
  std::uint64_t in_runs = 0;  // the texts of the runs along the whole line
  for (const auto& [first, last] : t.runs)
    in_runs += ranks.places.count_below(0, positions.size(), last) - ranks.places.count_below(0, positions.size(), first);
  if (in_runs * 8 < b - a) {
    const std::uint64_t lo = positions[a], end = positions[b - 1] + std::uint64_t{1};
    std::vector<std::uint32_t> inside;
    for (const auto& [first, last] : t.runs)
      for (std::size_t k = first; k < last; ++k)
        for (const std::uint32_t q : index.ordered_text_positions(t.order, k)) {
          QV_TRY(interrupt_every(turn++));
          if (q >= lo && q < end) inside.push_back(q);
        }
    return in_order(inside, base, limit, f);
  }
  const std::uint32_t* rank = ranks.rank.data();
  for (std::size_t i = a; i < b; ++i) {
    QV_TRY(interrupt_every(turn++));
    const std::uint32_t r = rank[i];
    const bool held = std::any_of(t.runs.begin(), t.runs.end(),
                                  [&](const auto& run) { return r >= run.first && r < run.second; });
    if (held && positions[i] - base < limit) f(static_cast<std::uint32_t>(positions[i] - base));
  }
  return {};
}

// The positions of the parts in increasing order (sorted here when they
// are not one ascending part), or those of a window's text runs.
Result<std::span<const std::uint32_t>> ascending_parts(const Selection& s, std::vector<std::uint32_t>& storage) {
  if (s.text_runs() != nullptr) {
    storage.clear();
    QV_TRY(for_each_in_text_runs(s, s.size_of_range(),
                                 [&](std::uint32_t p) { storage.push_back(static_cast<std::uint32_t>(p + s.base())); }));
    return std::span<const std::uint32_t>(storage);
  }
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

// A run of a window, walked in position order: the window's numbers, each
// tested by its rank, or, for a run much shorter than them, the run's
// positions within the window, sorted.
template <typename F>
Status for_each_in_window_run(const Selection& s, std::size_t limit, F&& f) {
  const RangeIndex& index = *s.window_run();
  const NumberOrder& order = *index.number_order();
  const auto [first, last] = *s.run();
  const auto [a, b] = s.window_run_numbers();
  const std::uint64_t base = s.base();
  std::uint64_t turn = 0;
  if ((last - first) * 8 < b - a) {
    const std::uint64_t lo = order.positions[a], end = order.positions[b - 1] + std::uint64_t{1};
    std::vector<std::uint32_t> inside;
    const SortedNumbers& sorted = *index.sorted_numbers();
    for (std::size_t k = first; k < last; ++k) {
      QV_TRY(interrupt_every(turn++));
      const std::uint32_t q = sorted.position[k];
      if (q >= lo && q < end) inside.push_back(q);
    }
    return in_order(inside, base, limit, f);
  }
  const std::vector<std::uint32_t>& ranks = *index.number_ranks();
  for (std::size_t i = a; i < b; ++i) {
    QV_TRY(interrupt_every(turn++));
    const std::uint32_t q = order.positions[i];
    const std::uint32_t rank = ranks[q];
    if (rank >= first && rank < last && q - base < limit) f(static_cast<std::uint32_t>(q - base));
  }
  return {};
}

// f(p) for each selected position below `limit` (a position of the range):
// in the order of the parts, or ascending for a complement or a run of a
// window.
template <typename F>
Status for_each_selected(const Selection& s, std::size_t limit, F&& f) {
  if (s.window_run() != nullptr) return for_each_in_window_run(s, limit, f);
  if (s.text_runs() != nullptr && !s.is_complement()) return for_each_in_text_runs(s, limit, f);
  std::uint64_t turn = 0;
  const std::uint64_t base = s.base();
  if (!s.is_complement()) {
    for (const auto part : s.parts())
      for (const std::uint32_t q : part) {
        QV_TRY(interrupt_every(turn++));
        if (q - base < limit) f(static_cast<std::uint32_t>(q - base));
      }
    return {};
  }
  std::vector<std::uint32_t> storage;
  QV_ASSIGN_OR_RETURN(const auto left_out, ascending_parts(s, storage));
  std::size_t next = 0;
  const std::size_t end = std::min<std::uint64_t>(limit, s.size_of_range());
  for (std::size_t p = 0; p < end; ++p) {
    QV_TRY(interrupt_every(turn++));
    if (next < left_out.size() && left_out[next] == p + base) {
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
  if (s.window_run() != nullptr) {
    QV_TRY(for_each_in_window_run(s, limit, [&](std::uint32_t p) { marks[p / 64] |= std::uint64_t{1} << (p % 64); }));
    return marks;
  }
  if (s.text_runs() != nullptr) {
    QV_TRY(for_each_in_text_runs(s, limit, [&](std::uint32_t p) {
      const std::uint64_t bit = std::uint64_t{1} << (p % 64);
      if (fill != 0) marks[p / 64] &= ~bit;
      else marks[p / 64] |= bit;
    }));
    return marks;
  }
  std::uint64_t turn = 0;
  const std::uint64_t base = s.base();
  for (const auto part : s.parts())
    for (const std::uint32_t q : part) {
      QV_TRY(interrupt_every(turn++));
      const std::uint64_t p = q - base;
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
  if (s.base() != 0 || !values.is_rect() || values.size() != s.size_of_range() || limit != values.size())
    return nullptr;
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

// The values' numbers laid out by position, from the index the values list
// reads: its position p below `covered` is the index's base + p, and those
// from `covered` on hold nothing.
struct DenseValues {
  const RangeIndex* index;
  const std::vector<double>* numbers;
  std::uint64_t base;
  std::uint64_t covered;
};
std::optional<DenseValues> dense_values(const ListView& values, std::size_t limit, const EvalContext& ctx) {
  if (!values.is_rect()) return std::nullopt;
  const auto w = values.window(ctx);
  const std::vector<double>* numbers = w ? w->index->dense_numbers() : nullptr;
  if (numbers == nullptr) return std::nullopt;
  return DenseValues{w->index, numbers, w->base, std::min<std::uint64_t>(w->covered, limit)};
}

// What the values at the selected positions hold, read from their numbers
// by position: marks of the selection, then the marked numbers ascending,
// added in that order (`in_order`, from -0 as a scan adds them); the
// lowest marked error position from the values' error buckets.
Result<Gathered> dense_gather(const Selection& s, const DenseValues& d, std::size_t limit, double& in_order) {
  QV_ASSIGN_OR_RETURN(const auto marks, marks_of(s, limit));
  Gathered g;
  for (std::size_t e = 0; e < kErrorKindCount; ++e) {
    const auto errors = d.index->error_candidates(static_cast<ErrorKind>(e));
    for (auto it = std::lower_bound(errors.begin(), errors.end(), d.base); it != errors.end(); ++it) {
      const std::uint64_t p = *it - d.base;
      if (p >= d.covered || (g.first_error && p > *g.first_error)) break;
      if ((marks[p / 64] >> (p % 64)) & 1) {
        g.first_error = static_cast<std::uint32_t>(p);
        break;
      }
    }
  }
  if (g.first_error) return g;
  const std::vector<double>& numbers = *d.numbers;
  QV_TRY(for_each_marked(marks, [&](std::uint32_t p) {
    if (p >= d.covered) return;
    const double x = numbers[p + d.base];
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

// The totals of the numbers of a window's stretch [a, b) of the line's
// numbers whose places lie below x, from the sums by window and run: what
// the sums keep, and the numbers at the places they do not tell apart
// walked by place.
Result<std::pair<double, std::uint64_t>> window_below(const RangeIndex& index, const WindowSums& sums,
                                                      std::size_t a, std::size_t b, std::uint32_t x) {
  const NumberOrder& order = *index.number_order();
  const auto below = order.places.weight_below(a, b, x, sums.weights);
  std::pair<double, std::uint64_t> totals(below.sum, below.count);
  if (below.rest == x) return totals;
  const SortedNumbers& sorted = *index.sorted_numbers();
  const std::uint32_t lo = order.positions[a], end = order.positions[b - 1] + 1;
  std::uint64_t turn = 0;
  for (std::uint32_t k = below.rest; k < x; ++k) {
    QV_TRY(interrupt_every(turn++));
    const std::uint32_t p = sorted.position[k];
    const double v = sums.by_place[k];
    if (p < lo || p >= end || std::isnan(v)) continue;
    totals.first += v;
    ++totals.second;
  }
  return totals;
}

// The values line beside a line index's window from `base` (a column of a
// column's index, a row of a row's) and how many places further along the
// line the values lie; nothing when the values are no such line.
std::optional<std::pair<std::uint32_t, std::int64_t>> values_line_beside(const RangeIndex& index, std::uint64_t base,
                                                                         const ListView& values) {
  if (!values.is_rect()) return std::nullopt;
  const CellRange& v = values.rect();
  // The range's first place along its line is base + 1.
  const auto start = static_cast<std::int64_t>(base) + 1;
  if (index.line() == RangeIndex::Line::Column && v.c1 == v.c2) return std::pair(v.c1, std::int64_t{v.r1} - start);
  if (index.line() == RangeIndex::Line::Row && v.r1 == v.r2) return std::pair(v.r1, std::int64_t{v.c1} - start);
  return std::nullopt;
}

// The totals of a run within a window, from the sums of the values beside
// the line's numbers by window and run; nothing when the values are not a
// line beside it or their numbers do not allow it.
Result<std::optional<Totals>> window_run_totals(const Selection& s, const ListView& values, std::size_t limit) {
  const RangeIndex* index = s.window_run();
  if (index == nullptr) return std::optional<Totals>();
  const auto beside = values_line_beside(*index, s.base(), values);
  if (!beside) return std::optional<Totals>();
  const auto [line, shift] = *beside;
  const WindowSums* sums = index->window_sums(line, shift);
  if (sums == nullptr) return std::optional<Totals>();
  const NumberOrder& order = *index->number_order();
  auto [a, b] = s.window_run_numbers();
  if (limit < s.size_of_range()) b = std::min(b, order.stretch(s.base(), s.base() + limit).second);
  if (a >= b) return std::optional(Totals{});
  // Sums that keep only the highest levels leave up to 2^(levels not kept)
  // numbers per bound to walk: past the window's own numbers, those are
  // walked instead.
  const unsigned loose = order.places.levels() - static_cast<unsigned>(sums->weights.sum.size());
  if (loose > 0 && (loose >= 32 || (std::uint64_t{2} << loose) > b - a)) return std::optional<Totals>();
  const auto [first, last] = *s.run();
  QV_ASSIGN_OR_RETURN(const auto below_last, window_below(*index, *sums, a, b, static_cast<std::uint32_t>(last)));
  QV_ASSIGN_OR_RETURN(const auto below_first, window_below(*index, *sums, a, b, static_cast<std::uint32_t>(first)));
  const std::uint64_t count = below_last.second - below_first.second;
  // An empty selection sums to -0, as a sum in order from -0 does; the
  // others are differences of exact sums.
  if (count == 0) return std::optional(Totals{});
  return std::optional(Totals{below_last.first - below_first.first, static_cast<std::size_t>(count)});
}

// The totals of a window's text runs, from the sums of the values beside
// the line's texts by window and run of places; nothing as for
// window_run_totals.
std::optional<Totals> text_run_totals(const Selection& s, const ListView& values, std::size_t limit) {
  const Selection::TextRuns* t = s.text_runs();
  if (t == nullptr || s.is_complement()) return std::nullopt;
  const RangeIndex& index = *t->index;
  const auto line = values_line_beside(index, s.base(), values);
  if (!line) return std::nullopt;
  const auto counter = t->order == RangeIndex::TextOrder::Folded ? RangeIndex::Counter::FoldedTexts
                                                                  : RangeIndex::Counter::UpperTexts;
  const WindowSums* sums = index.window_sums(line->first, line->second, counter);
  if (sums == nullptr) return std::nullopt;
  const WaveletMatrix& places = index.text_ranks(t->order)->places;
  auto [a, b] = t->texts;
  if (limit < s.size_of_range()) b = std::min(b, index.text_stretch(s.base(), s.base() + limit).second);
  double sum = 0;
  std::uint64_t count = 0;
  for (const auto& [first, last] : t->runs) {
    // Texts' sums keep every level: nothing is left below them.
    const auto below_last = places.weight_below(a, b, last, sums->weights);
    const auto below_first = places.weight_below(a, b, first, sums->weights);
    count += below_last.count - below_first.count;
    sum += below_last.sum - below_first.sum;
  }
  // An empty selection sums to -0, as a sum in order from -0 does; the
  // others are sums of differences of exact sums.
  if (count == 0) return Totals{};
  return Totals{sum, static_cast<std::size_t>(count)};
}

// The run of places of texts an ordering on texts selects within a window,
// if it is one: bounds on one range narrow it as they narrow a run of
// numbers.
std::optional<std::pair<std::size_t, std::size_t>> text_bound(const Selection& s) {
  const Selection::TextRuns* t = s.text_runs();
  if (t == nullptr || s.is_complement() || t->order != RangeIndex::TextOrder::Folded || t->runs.size() != 1)
    return std::nullopt;
  return t->runs.front();
}

// The totals of a selection of equality sets (or of the rest of a window)
// from what lies beside the lists of the line's index that the sets are
// stretches of; nothing when the values are no line beside it, do not
// add up exactly in any order, or a part is no such stretch.
Result<std::optional<Totals>> totals_beside_sets(const IndexedChoice& chosen, const ListView& values,
                                                 std::size_t limit) {
  const Selection& s = chosen.selection;
  const RangeIndex* index = chosen.window.index;
  // A complement's parts are searched for the errors they hold.
  if (index == nullptr || s.window_run() != nullptr || s.text_runs() != nullptr || s.run() ||
      limit != s.size_of_range() || (s.is_complement() && !s.parts_ascending()))
    return std::optional<Totals>();
  const auto beside = values_line_beside(*index, s.base(), values);
  if (!beside) return std::optional<Totals>();
  const auto [line, shift] = *beside;
  const auto totals = s.is_complement()
                          ? index->totals_beside_outside(s.base(), s.base() + limit, s.parts(), line, shift)
                          : index->totals_beside(s.parts(), line, shift);
  if (!totals) return std::optional<Totals>();
  if (totals->first_error) return fail_with_error(values.at(*totals->first_error - s.base()));
  // An empty selection sums to -0, as a sum in order from -0 does; the
  // others are sums of exact sums.
  if (totals->count == 0) return std::optional(Totals{});
  return std::optional(Totals{totals->sum, static_cast<std::size_t>(totals->count)});
}

}  // namespace

// ---- Selections --------------------------------------------------------------

Result<std::optional<Selection>> selection_of(const IndexWindow& window, const Criterion& criterion) {
  const Windowed w(window);
  std::optional<Selection> s;
  switch (criterion.op) {
    case CompareOp::Eq: s = equal_selection(w, criterion); break;
    case CompareOp::Ne:
      // "<>x" selects exactly what "x" does not, but for a number, which
      // leaves out the equal numbers only (criteria.h).
      if (criterion.kind == Criterion::Kind::Number) {
        s = w.selection();
        s->add(w.cut(w.index().number_candidates(criterion.number)));
      } else {
        s = equal_selection(w, criterion);
      }
      if (s) s->complement();
      break;
    default: s = ordered_selection(w, criterion); break;
  }
  // A pattern tested against the distinct texts gives up when stopped.
  QV_TRY(interrupt_seen());
  return s;
}

namespace {

// A criterion an index serves, with the pairs it stands for: a window is
// one criterion, and so is any number of bounds on one range.
struct CriteriaOption {
  IndexWindow window;
  Selection selection;
  std::vector<std::size_t> pairs;
};

// Whether what a criterion selects is found in an index in a few binary
// searches (an equality set, a run of the sorted numbers), not by passing
// over the distinct texts.
bool found_at_once(const Criterion& c) {
  using K = Criterion::Kind;
  switch (c.op) {
    case CompareOp::Eq:
    case CompareOp::Ne:
      return c.kind == K::Blank || c.kind == K::Number || c.kind == K::Boolean || c.kind == K::Error ||
             (c.kind == K::Text && !c.text.empty());
    default: return c.kind == K::Number;
  }
}

// The criteria an index serves, each further ordering on a range that has
// a run already narrowing that run (which also keeps a range to one run, so
// the one run whose marks its index keeps is asked for once). Once one
// criterion selects few positions, the other ranges are asked for their
// index only for `together`: a count of the criteria together needs them
// all, each found at once. `windows`: as for indexed_choice.
Result<std::vector<CriteriaOption>> criteria_options(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                     const EvalContext& ctx, bool together,
                                                     const std::vector<std::optional<IndexWindow>>* windows) {
  using Option = CriteriaOption;
  const auto same_range = [](const IndexWindow& a, const IndexWindow& b) {
    return a.index == b.index && a.base == b.base;
  };
  std::vector<Option> options;
  std::uint64_t fewest = UINT64_MAX;  // positions of the most selective so far
  for (std::size_t d = 0; d < pairs.size(); ++d) {
    const CriteriaPair& pair = pairs[d];
    if (pair.range.size() != limit || !pair.range.is_rect()) continue;
    // Once a criterion selects so few positions that reading the other
    // ranges' cells there costs less than reading a range once, the other
    // ranges are not asked for an index (which would be built for them).
    const bool index_of_same_range = std::any_of(options.begin(), options.end(), [&](const Option& o) {
      return pairs[o.pairs.front()].range.rect() == pair.range.rect();
    });
    const bool at_once = found_at_once(pair.criterion);
    // Runs left uncounted for a count together are counted where the
    // choice needs them.
    if (together && !at_once)
      for (const Option& o : options) fewest = std::min(fewest, o.selection.count());
    if (!index_of_same_range && fewest <= limit / kCellReadCost && !(together && at_once)) continue;
    const auto window = windows != nullptr ? (*windows)[d] : pair.range.window(ctx);
    if (!window) continue;
    QV_ASSIGN_OR_RETURN(auto selection, selection_of(*window, pair.criterion));
    if (!selection) continue;
    const auto bounds = std::find_if(options.begin(), options.end(), [&](const Option& o) {
      return same_range(o.window, *window) && ((o.selection.run() && selection->run()) ||
                                               (text_bound(o.selection) && text_bound(*selection)));
    });
    if (bounds == options.end()) {
      // A run within a window is counted when asked: for a count together,
      // only when the count will be of use.
      if (!together || selection->window_run() == nullptr) fewest = std::min(fewest, selection->count());
      options.push_back(Option{*window, std::move(*selection), {d}});
      continue;
    }
    const bool texts = !selection->run();
    const auto [a, b] = texts ? *text_bound(bounds->selection) : *bounds->selection.run();
    const auto [c, e] = texts ? *text_bound(*selection) : *selection->run();
    const std::size_t first = std::max(a, c);
    const std::size_t last = std::max(first, std::min(b, e));
    auto narrowed =
        texts ? text_run_selection(Windowed(bounds->window), RangeIndex::TextOrder::Folded,
                                   {{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)}})
              : number_run(Windowed(bounds->window), first, last);
    if (!narrowed) continue;  // the line's counter is refused: this bound is tested by its cells
    bounds->selection = std::move(*narrowed);
    bounds->pairs.push_back(d);
    if (!together || bounds->selection.window_run() == nullptr)
      fewest = std::min(fewest, bounds->selection.count());
  }
  return options;
}

// The positions below `limit` every pair selects, from the options the
// indexes gave.
Result<std::optional<IndexedChoice>> choice_of(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                               std::vector<CriteriaOption>& options) {
  using Option = CriteriaOption;
  if (options.empty()) return std::optional<IndexedChoice>();
  auto driver = std::min_element(options.begin(), options.end(), [](const Option& x, const Option& y) {
    return x.selection.count() < y.selection.count();
  });
  if (driver->pairs.size() == pairs.size())
    return std::optional(IndexedChoice{driver->window, std::move(driver->selection)});
  // The others are tested at the driver's positions only: by marks of the
  // positions a selection holds, where making them costs less than the
  // tests (or its index kept them for a run); a run otherwise by the ranks
  // of its range's numbers; the rest by their cells.
  const std::uint64_t tests = driver->selection.count();
  // Raw spans: read once per position, the vectors' own pointers would be
  // loaded again at each test.
  struct RankTest {
    const std::uint32_t* ranks;
    std::uint64_t size;
    std::size_t first, last;
    std::uint64_t base;
  };
  struct MarkTest {
    const std::uint64_t* words;
    std::uint64_t bits;  // 64 per word
    std::uint64_t base;
  };
  const auto mark_test = [](const std::vector<std::uint64_t>& m, std::uint64_t base) {
    return MarkTest{m.data(), std::uint64_t{m.size()} * 64, base};
  };
  std::vector<RankTest> rank_tests;
  std::vector<std::vector<std::uint64_t>> made_marks;
  made_marks.reserve(options.size());
  std::vector<MarkTest> marks;
  // An index keeps the marks of one run: once a test holds them, another
  // run of that index (a window of the same line at another offset) may
  // not mark its own over them.
  std::vector<const RangeIndex*> marks_held;
  std::vector<char> tested(pairs.size(), 0);
  for (const std::size_t d : driver->pairs) tested[d] = 1;
  for (const Option& o : options) {
    if (&o == &*driver) continue;
    const Selection& s = o.selection;
    if (const auto run = s.run()) {
      // A miss in a run's marks kept by the index costs about a cache miss.
      // The marks cover the index's whole run, whatever the window.
      const std::uint64_t cost = run->second - run->first;
      const RangeIndex& index = *o.window.index;
      const bool held = std::find(marks_held.begin(), marks_held.end(), &index) != marks_held.end();
      const auto* kept = index.run_marks(run->first, run->second, !held && cost <= tests * kRankReadCost);
      const auto* ranks = kept == nullptr ? index.number_ranks() : nullptr;
      if (kept != nullptr) {
        marks.push_back(mark_test(*kept, o.window.base));
        marks_held.push_back(&index);
      } else if (ranks != nullptr) {
        rank_tests.push_back(RankTest{ranks->data(), ranks->size(), run->first, run->second, o.window.base});
      } else {
        continue;
      }
    } else {
      // Text runs are marked by a walk of the window's texts.
      const std::uint64_t walked = s.text_runs() != nullptr ? s.text_runs()->texts.second - s.text_runs()->texts.first
                                                             : s.in_parts();
      const std::uint64_t cost = walked + (s.is_complement() ? limit / 64 : 0);
      if (cost / kCellReadCost > tests) continue;
      QV_ASSIGN_OR_RETURN(auto m, marks_of(s, limit));
      made_marks.push_back(std::move(m));
      marks.push_back(mark_test(made_marks.back(), 0));
    }
    for (const std::size_t d : o.pairs) tested[d] = 1;
  }
  // A position beyond a shorter range is not tested against that range's
  // criterion.
  std::vector<const CriteriaPair*> by_cells;
  for (std::size_t d = 0; d < pairs.size(); ++d)
    if (!tested[d]) by_cells.push_back(&pairs[d]);
  // Written in place rather than pushed: the walk yields at most `tests`
  // positions, and a call per position costs more than the tests.
  std::vector<std::uint32_t> kept(tests);
  std::size_t kept_count = 0;
  const auto keep = [&](std::uint32_t p) __attribute__((always_inline)) {
    if (kept_count == kept.size()) [[unlikely]]
      kept.resize(kept_count + kept_count / 2 + 1);
    kept[kept_count++] = p;
  };
  // Inlined at each of the walk's call sites: a call per position costs
  // more than the tests themselves. (GCC takes a lambda's always_inline only
  // in this spelling and place.) Two criteria, one tested by marks, are the
  // common case: its test is held in registers.
  if (marks.size() == 1 && rank_tests.empty() && by_cells.empty()) {
    const MarkTest m = marks.front();
    QV_TRY(for_each_selected(driver->selection, limit, [&](std::uint32_t p) __attribute__((always_inline)) {
      const std::uint64_t q = p + m.base;
      if (q < m.bits && ((m.words[q / 64] >> (q % 64)) & 1)) keep(p);
    }));
  } else {
    QV_TRY(for_each_selected(driver->selection, limit, [&](std::uint32_t p) __attribute__((always_inline)) {
      for (const MarkTest& m : marks) {
        const std::uint64_t q = p + m.base;
        // Past the line's last value: nothing there is marked.
        if (q >= m.bits || !((m.words[q / 64] >> (q % 64)) & 1)) return;
      }
      for (const RankTest& t : rank_tests) {
        const std::uint64_t q = p + t.base;
        // Past the line's last value: no number there.
        if (q >= t.size) return;
        const std::uint32_t rank = t.ranks[q];
        if (rank < t.first || rank >= t.last) return;
      }
      for (const CriteriaPair* pair : by_cells)
        if (p < pair->range.size() && !criterion_matches(pair->range.at(p), pair->criterion)) return;
      keep(p);
    }));
  }
  kept.resize(kept_count);
  // The other criteria may be patterns.
  QV_TRY(interrupt_seen());
  const bool ascending = driver->selection.is_complement() || driver->selection.ascending();
  IndexedChoice chosen;
  chosen.selection = Selection(limit);
  chosen.selection.add_owned(std::move(kept), ascending);
  return std::optional(std::move(chosen));
}

// The run a selection is, as a run beside another range's positions: its
// index, its first and last sorted number, and how far along the other's
// window its own lies.
RangeIndex::RunBeside run_beside(const CriteriaOption& o, const IndexWindow& from) {
  const auto [first, last] = *o.selection.run();
  return RangeIndex::RunBeside{o.window.index,
                               static_cast<std::int64_t>(o.window.base) - static_cast<std::int64_t>(from.base), first,
                               last};
}

// How many positions two or three criteria select together, counted
// without walking the positions of any: an equality set (or a complement
// of one) beside a run, by prefix counts of the run's marks along the
// set's list; two or three runs, by a counter of the pairs of one run's
// places and another's beside them, the third run (or the second) a
// filter that many formulas share. Nothing when no such count serves.
std::optional<std::uint64_t> counted_together(std::size_t limit, const std::vector<CriteriaOption>& options) {
  const auto is_run = [](const CriteriaOption& o) { return o.selection.run().has_value(); };
  if (options.size() == 2) {
    const CriteriaOption* sets = !is_run(options[0]) ? &options[0] : !is_run(options[1]) ? &options[1] : nullptr;
    // Text runs have no parts to count along.
    if (sets != nullptr && sets->selection.text_runs() == nullptr) {
      const CriteriaOption& run = sets == &options[0] ? options[1] : options[0];
      if (!is_run(run)) return std::nullopt;
      const RangeIndex::RunBeside r = run_beside(run, sets->window);
      std::uint64_t in_parts = 0;
      for (const auto part : sets->selection.parts()) {
        const auto n = sets->window.index->run_count_beside(part, *r.index, r.first, r.last, r.shift);
        if (!n) return std::nullopt;
        in_parts += *n;
      }
      // The run's positions lie in the window, each held by the set or by
      // its complement.
      if (!sets->selection.is_complement()) return in_parts;
      if (limit != sets->selection.size_of_range()) return std::nullopt;
      return run.selection.count() - in_parts;
    }
  }
  if (options.size() != 2 && options.size() != 3) return std::nullopt;
  if (!std::all_of(options.begin(), options.end(), is_run)) return std::nullopt;
  // Each in turn the filter; of the others, the first is counted by its
  // index's counter and the second (of three) lies beside it. The filter
  // many formulas share is the one whose counter is made: a counter made
  // already is looked for first, so that one serves where two could, and a
  // filter of every number of its line (which a bound past the last number
  // gives many formulas alike) is asked for last.
  const auto every_number = [](const CriteriaOption& o) {
    const auto [first, last] = *o.selection.run();
    const SortedNumbers* sorted = o.window.index->sorted_numbers();
    return first == 0 && sorted != nullptr && last == sorted->key.size();
  };
  std::vector<std::size_t> filters;
  for (const bool whole_run : {false, true})
    for (std::size_t f = 0; f < options.size(); ++f)
      if (every_number(options[f]) == whole_run) filters.push_back(f);
  for (std::size_t turn = 0; turn < 2 * options.size(); ++turn) {
    const std::size_t f = filters[turn % options.size()];
    const bool may_make = turn >= options.size();
    const CriteriaOption* filter = &options[f];
    const CriteriaOption* x = nullptr;
    const CriteriaOption* y = nullptr;
    for (const CriteriaOption& o : options) {
      if (&o == filter) continue;
      (x == nullptr ? x : y) = &o;
    }
    if (x->selection.window_run() == nullptr) continue;
    const RangeIndex& index = *x->window.index;
    const NumberOrder* order = index.number_order();
    if (order == nullptr) continue;
    auto [a, b] = x->selection.window_run_numbers();
    if (limit < x->selection.size_of_range())
      b = std::min(b, order->stretch(x->selection.base(), x->selection.base() + limit).second);
    const auto [x1, x2] = *x->selection.run();
    const RangeIndex::RunBeside none;
    const auto n = index.pair_count(a, std::max(a, b), x1, x2, y != nullptr ? run_beside(*y, x->window) : none,
                                    run_beside(*filter, x->window), may_make);
    if (n) return n;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<IndexedChoice>> indexed_choice(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                    const EvalContext& ctx,
                                                    const std::vector<std::optional<IndexWindow>>* windows) {
  QV_ASSIGN_OR_RETURN(auto options, criteria_options(limit, pairs, ctx, false, windows));
  return choice_of(limit, pairs, options);
}

Result<std::optional<std::uint64_t>> indexed_count(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                   const EvalContext& ctx,
                                                   const std::vector<std::optional<IndexWindow>>* windows) {
  QV_ASSIGN_OR_RETURN(auto options, criteria_options(limit, pairs, ctx, true, windows));
  std::size_t served = 0;
  for (const CriteriaOption& o : options) served += o.pairs.size();
  if (served == pairs.size() && options.size() > 1)
    if (const auto n = counted_together(limit, options)) return n;
  QV_ASSIGN_OR_RETURN(const auto chosen, choice_of(limit, pairs, options));
  if (!chosen) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(chosen->selection.count());
}

// ---- Answers -----------------------------------------------------------------

Result<Totals> selected_totals(const IndexedChoice& chosen, const ListView& values, std::size_t limit,
                               const EvalContext& ctx) {
  const Selection& s = chosen.selection;
  if (chosen.window.index != nullptr && chosen.window.whole() && s.run() && !s.is_complement())
    if (auto totals = run_totals(*chosen.window.index, *s.run(), values)) return std::move(*totals);
  {
    QV_ASSIGN_OR_RETURN(const auto totals, window_run_totals(s, values, limit));
    if (totals) return *totals;
  }
  if (const auto totals = text_run_totals(s, values, limit)) return *totals;
  {
    QV_ASSIGN_OR_RETURN(const auto totals, totals_beside_sets(chosen, values, limit));
    if (totals) return *totals;
  }
  if (s.is_complement()) {
    QV_ASSIGN_OR_RETURN(const auto totals, complement_totals(s, values, limit, ctx));
    if (totals) return *totals;
  }
  if (!few(s, std::min(limit, values.size())))
    if (const auto dense = dense_values(values, limit, ctx)) {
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
    if (const auto dense = dense_values(values, limit, ctx)) {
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
