// What a line's index keeps of the cells beside its positions: the values
// of a sum, average or extreme range read beside a criteria range, the
// runs another criterion selects there, and the pairs two windows of lines
// make (formula/range_index/range_cache.h).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "formula/range_index/range_cache.h"
#include "types/interrupt_watch.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// The bytes of a vector's elements.
template <typename T>
std::size_t held_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// A hash of what a part made at its second ask stands for.
std::uint64_t ask_key(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t x : parts) {
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  return h;
}

std::uint64_t pointer_key(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The value a stored number has in a sum or an extreme: its Date serial, or
// itself.
double beside_number(const Value& v) { return v.is_date() ? static_cast<double>(v.as_date()) : v.as_number(); }

}  // namespace

void RangeIndex::report_read_of(const RangeIndex& other) const {
  if (&other == this) return;
  if (other.line_ == Line::Column) report_read(CellRange{1, other.rect_.c1, UINT32_MAX, other.rect_.c1});
  else if (other.line_ == Line::Row) report_read(CellRange{other.rect_.r1, 1, other.rect_.r1, UINT32_MAX});
  else report_read(other.rect_);
}

std::optional<RangeIndex::ListOf> RangeIndex::list_of(std::span<const std::uint32_t> part) const {
  if (part.empty()) return std::nullopt;
  const std::uint32_t* p = part.data();
  const auto in = [&](std::span<const std::uint32_t> list, std::span<const std::uint32_t> starts,
                      std::size_t id) -> std::optional<ListOf> {
    if (list.empty() || p < list.data() || p >= list.data() + list.size()) return std::nullopt;
    const auto offset = static_cast<std::size_t>(p - list.data());
    if (offset + part.size() > list.size()) return std::nullopt;
    return ListOf{list, starts, id, offset};
  };
  if (auto l = in(numbers_.positions, numbers_.start, 0)) return l;
  if (texts_)
    if (auto l = in(texts_->positions, texts_->start, 1)) return l;
  if (text_numbers_)
    if (auto l = in(text_numbers_->positions, text_numbers_->start, 2)) return l;
  for (std::size_t b = 0; b < 2; ++b)
    if (auto l = in(booleans_[b], {}, 3 + b)) return l;
  if (auto l = in(others_, {}, 5)) return l;
  if (auto l = in(text_positions_, {}, 6)) return l;
  if (order_)
    if (auto l = in(order_->positions, {}, 7)) return l;
  for (std::size_t e = 0; e < kErrorKindCount; ++e)
    if (auto l = in(errors_[e], {}, 8 + e)) return l;
  return std::nullopt;
}

RangeIndex::BesideLine* RangeIndex::beside_line(std::uint32_t values, std::int64_t shift) const {
  if (line_ == Line::None) return nullptr;
  const auto key = std::pair(std::uint64_t{values}, static_cast<std::uint64_t>(shift));
  if (const auto it = beside_lines_.find(key); it != beside_lines_.end()) return it->second.get();
  // A values line asked for once (a sum range of one formula's own) is not
  // worth walking the line for.
  if (!beside_asks_.again(ask_key({1, values, static_cast<std::uint64_t>(shift)}))) return nullptr;
  auto line = std::make_unique<BesideLine>();
  line->numbers.assign(static_cast<std::size_t>(size_), std::numeric_limits<double>::quiet_NaN());
  ExactSum total;
  const CellRange rect = line_ == Line::Column ? CellRange{1, values, UINT32_MAX, values}
                                               : CellRange{values, 1, values, UINT32_MAX};
  // Formulas of another line beside the index's positions may be stored
  // while it is kept, and would drop it at each: such a line is walked.
  const bool own_line = values == (line_ == Line::Column ? rect_.c1 : rect_.r1);
  InterruptibleWalk walk;
  bool formulas = false;
  sheet_.for_each_in(rect, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (!walk.turn()) return false;
    // Places along the line count from 1.
    const std::int64_t p = std::int64_t{line_ == Line::Column ? row : col} - 1 - shift;
    if (cell.has_formula() && !own_line && p >= 0 && static_cast<std::uint64_t>(p) < size_) {
      formulas = true;
      return false;
    }
    const Value& v = cell.value;
    if (v.is_empty()) return true;
    if (p < 0) return true;
    line->end = std::max<std::uint64_t>(line->end, static_cast<std::uint64_t>(p) + 1);
    if (static_cast<std::uint64_t>(p) >= size_) return true;
    if (v.is_error()) {
      line->errors.push_back(static_cast<std::uint32_t>(p));
    } else if (v.is_number() || v.is_date()) {
      const double x = beside_number(v);
      line->numbers[static_cast<std::size_t>(p)] = x;
      total.add(x);
    }
    return true;
  });
  if (!walk.status()) return nullptr;  // stopped
  // Sums out of position order (differences of prefix sums) are the
  // scan's only where any order gives the same bits; a window of other
  // numbers from a fixed first place is a running window's
  // (running_windows.h), and any other is walked.
  if (formulas || !total.exact()) {
    beside_lines_.emplace(key, nullptr);
    return nullptr;
  }
  const std::size_t n = line->numbers.size();
  const bool each_has_one =
      std::none_of(line->numbers.begin(), line->numbers.end(), [](double x) { return std::isnan(x); });
  line->sum.assign(n + 1, 0.0);
  if (!each_has_one) line->count.assign(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const double x = line->numbers[p];
    const bool number = !std::isnan(x);
    line->sum[p + 1] = line->sum[p] + (number ? x : 0.0);
    if (!each_has_one) line->count[p + 1] = line->count[p] + (number ? 1 : 0);
  }
  const std::size_t bytes = sizeof(BesideLine) + held_bytes(line->numbers) + held_bytes(line->errors) +
                            held_bytes(line->sum) + held_bytes(line->count);
  BesideLine* kept = nullptr;
  if (keep(bytes)) {
    kept = line.get();
    report_read(rect);
  } else {
    line.reset();
  }
  beside_lines_.emplace(key, std::move(line));
  return kept;
}

namespace {

// The places of a list with an error beside, ascending; nothing when
// stopped.
std::optional<std::vector<std::uint32_t>> places_with_errors(std::span<const std::uint32_t> positions,
                                                             const std::vector<std::uint32_t>& errors) {
  std::vector<std::uint32_t> out;
  if (errors.empty()) return out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!interrupt_every(i)) return std::nullopt;
    if (std::binary_search(errors.begin(), errors.end(), positions[i])) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// The lowest position of a stretch [from, to) of a list with an error beside.
std::optional<std::uint32_t> first_error_in(const std::vector<std::uint32_t>& places,
                                            std::span<const std::uint32_t> positions, std::size_t from,
                                            std::size_t to) {
  const auto at = std::lower_bound(places.begin(), places.end(), from);
  if (at == places.end() || *at >= to) return std::nullopt;
  return positions[*at];
}

}  // namespace

RangeIndex::BesideList* RangeIndex::along_list(BesideLine& line, const ListOf& list) const {
  if (line.refused[list.id]) return nullptr;
  auto& along = line.lists[list.id];
  if (along == nullptr) {
    auto errors = places_with_errors(list.positions, line.errors);
    if (!errors) return nullptr;
    auto made = std::make_unique<BesideList>();
    made->errors = std::move(*errors);
    if (!keep(sizeof(BesideList) + held_bytes(made->errors))) {
      line.refused[list.id] = true;
      return nullptr;
    }
    along = std::move(made);
  }
  return along.get();
}

std::optional<std::uint64_t> RangeIndex::count_along(const BesideLine& line, const ListOf& list, BesideList& along,
                                                     std::size_t from, std::size_t to) const {
  // Each position has a number beside it: so has each place.
  if (line.count.empty()) return to - from;
  if (along.counts_refused) return std::nullopt;
  if (along.count.empty()) {
    const std::span<const std::uint32_t> positions = list.positions;
    std::vector<std::uint32_t> count(positions.size() + 1, 0);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (!interrupt_every(i)) return std::nullopt;
      count[i + 1] = count[i] + (std::isnan(line.numbers[positions[i]]) ? 0 : 1);
    }
    if (!keep(held_bytes(count))) {
      along.counts_refused = true;
      return std::nullopt;
    }
    along.count = std::move(count);
  }
  return along.count[to] - along.count[from];
}

std::optional<RangeIndex::BesideTotals> RangeIndex::part_totals(BesideLine& line,
                                                                std::span<const std::uint32_t> part) const {
  const auto list = list_of(part);
  if (!list) return std::nullopt;
  BesideList* along = along_list(line, *list);
  if (along == nullptr || along->sums_refused) return std::nullopt;
  if (along->sum.empty()) {
    // sum[i]: the numbers beside the first i places.
    const std::span<const std::uint32_t> positions = list->positions;
    const std::size_t n = positions.size();
    std::vector<double> made(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!interrupt_every(i)) return std::nullopt;
      const double x = line.numbers[positions[i]];
      made[i + 1] = made[i] + (std::isnan(x) ? 0.0 : x);
    }
    if (!keep(held_bytes(made))) {
      along->sums_refused = true;
      return std::nullopt;
    }
    along->sum = std::move(made);
  }
  const std::size_t from = list->offset, to = from + part.size();
  const auto count = count_along(line, *list, *along, from, to);
  if (!count) return std::nullopt;
  BesideTotals totals;
  totals.sum = along->sum[to] - along->sum[from];
  totals.count = *count;
  totals.first_error = first_error_in(along->errors, list->positions, from, to);
  return totals;
}

std::optional<RangeIndex::BesideTotals> RangeIndex::totals_beside(
    std::span<const std::span<const std::uint32_t>> parts, std::uint32_t values, std::int64_t shift) const {
  BesideLine* line = beside_line(values, shift);
  if (line == nullptr) return std::nullopt;
  BesideTotals totals;
  // Sums of parts of numbers that add up exactly in any order: exact.
  for (const auto part : parts) {
    const auto t = part_totals(*line, part);
    if (!t) return std::nullopt;
    totals.sum += t->sum;
    totals.count += t->count;
    if (t->first_error && (!totals.first_error || *t->first_error < *totals.first_error))
      totals.first_error = t->first_error;
  }
  return totals;
}

std::optional<RangeIndex::BesideTotals> RangeIndex::totals_beside_outside(
    std::uint64_t first, std::uint64_t end, std::span<const std::span<const std::uint32_t>> parts,
    std::uint32_t values, std::int64_t shift) const {
  BesideLine* line = beside_line(values, shift);
  if (line == nullptr) return std::nullopt;
  // Past the index's last position only blanks may lie beside the window.
  if (end > size_ && line->end > size_) return std::nullopt;
  end = std::min(end, size_);
  BesideTotals totals;
  if (first >= end) return totals;
  totals.sum = line->sum[end] - line->sum[first];
  totals.count = line->count.empty() ? end - first : line->count[end] - line->count[first];
  for (const auto part : parts) {
    const auto t = part_totals(*line, part);
    if (!t) return std::nullopt;
    // The rest of an exact sum less an exact part of it: exact.
    totals.sum -= t->sum;
    totals.count -= t->count;
  }
  // The first error beside the window that no part holds: errors are
  // rare, and a window whose parts hold many of them is walked instead.
  std::size_t looked = 0;
  for (auto at = std::lower_bound(line->errors.begin(), line->errors.end(), first);
       at != line->errors.end() && *at < end; ++at) {
    if (++looked > 64) return std::nullopt;
    const bool held = std::any_of(parts.begin(), parts.end(), [&](std::span<const std::uint32_t> part) {
      return std::binary_search(part.begin(), part.end(), *at);
    });
    if (!held) {
      totals.first_error = *at;
      break;
    }
  }
  return totals;
}

std::optional<std::uint64_t> RangeIndex::run_count_beside(std::span<const std::uint32_t> part,
                                                          const RangeIndex& other, std::size_t first,
                                                          std::size_t last, std::int64_t shift) const {
  const auto list = list_of(part);
  if (!list) return std::nullopt;
  const std::uint64_t key = ask_key({2, pointer_key(&other), first, last, static_cast<std::uint64_t>(shift)});
  auto it = run_marks_along_.find(key);
  if (it == run_marks_along_.end()) {
    // A run asked for a few times (each formula's own bound, or one a few
    // rows share) is not worth marking: the walks cost less.
    if (run_walks_.add(key, part.size()) < list->positions.size()) return std::nullopt;
    auto made = std::make_unique<RunMarksAlong>();
    made->other = &other;
    made->first = first;
    made->last = last;
    made->shift = shift;
    // Formulas of another line may be stored while this index is kept, and
    // would drop it with theirs at each.
    if ((&other != this && other.holds_formulas()) || !keep(sizeof(RunMarksAlong))) made.reset();
    else report_read_of(other);
    it = run_marks_along_.emplace(key, std::move(made)).first;
  }
  RunMarksAlong* marks = it->second.get();
  if (marks == nullptr || marks->other != &other || marks->first != first || marks->last != last ||
      marks->shift != shift || marks->refused[list->id])
    return std::nullopt;
  std::vector<std::uint32_t>& counts = marks->counts[list->id];
  if (counts.empty()) {
    const std::vector<std::uint32_t>* ranks = other.number_ranks();
    if (ranks == nullptr) return std::nullopt;
    const std::span<const std::uint32_t> positions = list->positions;
    std::vector<std::uint32_t> made(positions.size() + 1, 0);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (!interrupt_every(i)) return std::nullopt;
      const std::int64_t q = std::int64_t{positions[i]} + shift;
      bool in = false;
      if (q >= 0 && static_cast<std::uint64_t>(q) < ranks->size()) {
        const std::uint32_t rank = (*ranks)[static_cast<std::size_t>(q)];
        in = rank != kNoRank && rank >= first && rank < last;
      }
      made[i + 1] = made[i] + (in ? 1 : 0);
    }
    if (!keep(held_bytes(made))) {
      marks->refused[list->id] = true;
      return std::nullopt;
    }
    counts = std::move(made);
  }
  return counts[list->offset + part.size()] - counts[list->offset];
}

std::optional<std::unique_ptr<RangeIndex::Pairs>> RangeIndex::make_pairs(const RunBeside& y,
                                                                         const RunBeside& filter) const {
  const NumberOrder* order = number_order();
  const std::vector<std::uint32_t>* y_ranks = y.index != nullptr ? y.index->number_ranks() : nullptr;
  const std::vector<std::uint32_t>* f_ranks = filter.index != nullptr ? filter.index->number_ranks() : nullptr;
  if (order == nullptr || (y.index != nullptr && y_ranks == nullptr) || (filter.index != nullptr && f_ranks == nullptr))
    return std::nullopt;
  const std::size_t m = order->positions.size();
  // A number without a number beside it, or beside a number outside the
  // filter's run, takes the last place, which no run holds.
  const auto nowhere = static_cast<std::uint32_t>(y.index != nullptr ? y.index->sorted_numbers()->key.size() : 1);
  const auto rank_at = [](const std::vector<std::uint32_t>* ranks, std::int64_t q) {
    if (q < 0 || static_cast<std::uint64_t>(q) >= ranks->size()) return kNoRank;
    return (*ranks)[static_cast<std::size_t>(q)];
  };
  std::vector<std::uint32_t> ys(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    if (!interrupt_every(i)) return std::nullopt;
    const std::int64_t q = order->positions[i];
    if (y.index != nullptr) {
      const std::uint32_t rank = rank_at(y_ranks, q + y.shift);
      ys[i] = rank == kNoRank ? nowhere : rank;
    }
    if (filter.index != nullptr) {
      const std::uint32_t rank = rank_at(f_ranks, q + filter.shift);
      if (rank == kNoRank || rank < filter.first || rank >= filter.last) ys[i] = nowhere;
    }
  }
  // Measured before it is made: a bit per number for each bit of the
  // places and of the places beside, and a count beside each word of them.
  const std::size_t words = (m + 63) / 64 + 1;
  const std::size_t bytes = (std::size_t{order->places.levels()} + 1) *
                            static_cast<std::size_t>(std::bit_width(nowhere + 1)) * words * 2 * sizeof(std::uint64_t);
  // Formulas of another line may be stored while this index is kept, and
  // would drop it with theirs at each.
  const auto stored_into = [&](const RangeIndex* other) {
    return other != nullptr && other != this && other->holds_formulas();
  };
  if (stored_into(y.index) || stored_into(filter.index) || !keep(bytes))
    return std::unique_ptr<Pairs>();  // refused for good
  auto made = std::make_unique<Pairs>();
  made->y = y;
  made->filter = filter;
  made->counter = PairCounter::make(order->places, ys, nowhere + 1);
  if (!made->counter) {
    release(bytes);
    return std::nullopt;
  }
  if (y.index != nullptr) report_read_of(*y.index);
  if (filter.index != nullptr) report_read_of(*filter.index);
  return made;
}

std::optional<std::uint64_t> RangeIndex::pair_count(std::size_t a, std::size_t b, std::size_t x1, std::size_t x2,
                                                    const RunBeside& y, const RunBeside& filter,
                                                    bool may_make) const {
  const NumberOrder* order = number_order();
  if (order == nullptr) return std::nullopt;
  const std::uint64_t key =
      ask_key({3, pointer_key(y.index), static_cast<std::uint64_t>(y.shift), pointer_key(filter.index),
               static_cast<std::uint64_t>(filter.shift), filter.first, filter.last});
  auto it = pairs_.find(key);
  if (it == pairs_.end()) {
    // A pairing asked for once is not worth a counter.
    if (!may_make || !beside_asks_.again(key)) return std::nullopt;
    auto made = make_pairs(y, filter);
    if (!made) return std::nullopt;  // stopped: asked again
    it = pairs_.emplace(key, std::move(*made)).first;
  }
  const Pairs* pairs = it->second.get();
  if (pairs == nullptr || pairs->y.index != y.index || pairs->y.shift != y.shift ||
      pairs->filter.index != filter.index || pairs->filter.shift != filter.shift ||
      pairs->filter.first != filter.first || pairs->filter.last != filter.last)
    return std::nullopt;
  const std::uint32_t y1 = y.index != nullptr ? static_cast<std::uint32_t>(y.first) : 0;
  const std::uint32_t y2 = y.index != nullptr ? static_cast<std::uint32_t>(y.last) : 1;
  return pairs->counter->count(order->places, a, b, static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(x2),
                               y1, y2, static_cast<std::uint32_t>(order->positions.size()));
}

}  // namespace quarvid
