#include "formula/range_index/bound_extremes.h"

#include <algorithm>
#include <cmath>

#include "types/interrupt_watch.h"
#include "types/merge_sort.h"

namespace quarvid {
namespace {

// What a part keeps per entry: its key, value, place and kind, and the six
// best-so-far indexes and the count of numbers before it.
constexpr std::size_t kEntryBytes = 8 + 8 + 4 + 1 + 6 * 4 + 4;

bool less_key(double a, double b) { return a < b; }

// Whether (x at p) is better than the best so far (b at bp): larger (or
// smaller), or equal and earlier, as a walk in place order keeps the first.
bool better(double x, std::uint64_t p, double b, std::uint64_t bp, bool largest) {
  if (x == b) return p < bp;
  return largest ? x > b : x < b;
}

}  // namespace

struct BoundExtremes::Tally {
  Answer a;
  std::uint64_t largest_at = 0, smallest_at = 0;  // the places of the extremes so far
  bool any = false;                               // an extreme other than NaN is held
};

void BoundExtremes::take(Tally& t, const Entry& e) {
  ++t.a.selected;
  if (e.beside == Beside::Error) {
    if (!t.a.first_error || e.place < *t.a.first_error) t.a.first_error = e.place;
    return;
  }
  if (e.beside != Beside::Number) return;
  ++t.a.numbers;
  if (std::isnan(e.value)) return;
  if (!t.any || better(e.value, e.place, t.a.largest, t.largest_at, true)) {
    t.a.largest = e.value;
    t.largest_at = e.place;
  }
  if (!t.any || better(e.value, e.place, t.a.smallest, t.smallest_at, false)) {
    t.a.smallest = e.value;
    t.smallest_at = e.place;
  }
  t.any = true;
}

void BoundExtremes::take_run(Tally& t, const Part& part, std::size_t from, std::size_t to) {
  if (from >= to) return;
  t.a.selected += to - from;
  t.a.numbers += part.numbers_before[to] - part.numbers_before[from];
  // A run is a prefix or a suffix of the part's order.
  const bool prefix = from == 0;
  const std::size_t at = prefix ? to - 1 : from;
  const std::uint32_t error = prefix ? part.low_error[at] : part.high_error[at];
  if (error != kNone && (!t.a.first_error || error < *t.a.first_error)) t.a.first_error = error;
  const std::uint32_t hi = prefix ? part.low_max[at] : part.high_max[at];
  const std::uint32_t lo = prefix ? part.low_min[at] : part.high_min[at];
  if (hi == kNone) return;  // no number but NaN beside the run
  const double high = part.values[hi], low = part.values[lo];
  if (!t.any || better(high, part.places[hi], t.a.largest, t.largest_at, true)) {
    t.a.largest = high;
    t.largest_at = part.places[hi];
  }
  if (!t.any || better(low, part.places[lo], t.a.smallest, t.smallest_at, false)) {
    t.a.smallest = low;
    t.smallest_at = part.places[lo];
  }
  t.any = true;
}

bool BoundExtremes::read(std::optional<double> key, Beside beside, double value) {
  if (block_.capacity() == 0) {
    if (!share_.take(kBlock * sizeof(Entry))) return false;
    block_.reserve(kBlock);
  }
  if (key && !std::isnan(*key))
    block_.push_back(Entry{*key, value, static_cast<std::uint32_t>(places_), beside});
  ++places_;
  if (places_ - block_begin_ < kBlock) return true;
  return close_block();
}

bool BoundExtremes::close_block() {
  std::vector<Entry> sorted = block_;
  merge_sort(sorted, [](const Entry& a, const Entry& b) { return less_key(a.key, b.key); });
  Part part;
  part.begin = block_begin_;
  part.end = places_;
  if (!made_from(part, sorted)) return false;
  parts_.push_back(std::move(part));
  block_.clear();
  block_begin_ = places_;
  return carry();
}

bool BoundExtremes::carry() {
  // A merge the host stopped left two parts where one was due: they are
  // merged at a later carry, once no stop is pending.
  while (parts_.size() >= 2 && interrupt_seen()) {
    const std::size_t n = parts_.size();
    const Part& a = parts_[n - 2];
    const Part& b = parts_[n - 1];
    if (a.end - a.begin > b.end - b.begin) break;
    const std::size_t before = parts_.size();
    if (!merge_at(n - 2)) return false;
    if (parts_.size() == before) break;  // stopped
  }
  return true;
}

bool BoundExtremes::merge_at(std::size_t at) {
  const Part& a = parts_[at];
  const Part& b = parts_[at + 1];
  const std::size_t n = a.keys.size() + b.keys.size();
  const std::size_t staging = n * sizeof(Entry);
  if (!share_.take(staging)) return false;
  std::vector<Entry> entries;
  entries.reserve(n);
  const auto entry = [](const Part& p, std::size_t i) {
    return Entry{p.keys[i], p.values[i], p.places[i], p.besides[i]};
  };
  std::size_t i = 0, j = 0;
  std::uint64_t turn = 0;
  while (i < a.keys.size() || j < b.keys.size()) {
    if (!interrupt_every(turn++)) {
      share_.give_back(staging);
      return true;  // left as they were
    }
    // The earlier part first among equal keys, so ties stay in place order.
    if (j == b.keys.size() || (i < a.keys.size() && !less_key(b.keys[j], a.keys[i])))
      entries.push_back(entry(a, i++));
    else
      entries.push_back(entry(b, j++));
  }
  Part part;
  part.begin = a.begin;
  part.end = b.end;
  const bool made = made_from(part, entries);
  share_.give_back(staging);
  if (!made) return false;
  share_.give_back(a.bytes + b.bytes);
  parts_[at] = std::move(part);
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  return true;
}

bool BoundExtremes::made_from(Part& part, const std::vector<Entry>& entries) {
  const std::size_t n = entries.size();
  part.bytes = n * kEntryBytes + 4;
  if (!share_.take(part.bytes)) return false;
  part.keys.resize(n);
  part.values.resize(n);
  part.places.resize(n);
  part.besides.resize(n);
  part.low_max.resize(n);
  part.low_min.resize(n);
  part.high_max.resize(n);
  part.high_min.resize(n);
  part.low_error.resize(n);
  part.high_error.resize(n);
  part.numbers_before.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    part.keys[i] = entries[i].key;
    part.values[i] = entries[i].value;
    part.places[i] = entries[i].place;
    part.besides[i] = entries[i].beside;
  }
  const auto counts = [&](std::size_t i) {
    return part.besides[i] == Beside::Number && !std::isnan(part.values[i]);
  };
  const auto best = [&](std::uint32_t held, std::size_t i, bool largest) {
    if (!counts(i)) return held;
    if (held == kNone) return static_cast<std::uint32_t>(i);
    return better(part.values[i], part.places[i], part.values[held], part.places[held], largest)
               ? static_cast<std::uint32_t>(i)
               : held;
  };
  const auto first_error = [&](std::uint32_t held, std::size_t i) {
    if (part.besides[i] != Beside::Error) return held;
    return held == kNone ? part.places[i] : std::min(held, part.places[i]);
  };
  std::uint32_t hi = kNone, lo = kNone, error = kNone, numbers = 0;
  for (std::size_t i = 0; i < n; ++i) {
    part.numbers_before[i] = numbers;
    numbers += part.besides[i] == Beside::Number ? 1 : 0;
    part.low_max[i] = hi = best(hi, i, true);
    part.low_min[i] = lo = best(lo, i, false);
    part.low_error[i] = error = first_error(error, i);
  }
  part.numbers_before[n] = numbers;
  hi = lo = error = kNone;
  for (std::size_t i = n; i-- > 0;) {
    part.high_max[i] = hi = best(hi, i, true);
    part.high_min[i] = lo = best(lo, i, false);
    part.high_error[i] = error = first_error(error, i);
  }
  return true;
}

BoundExtremes::Answer BoundExtremes::answer(CompareOp op, double number, std::uint64_t length) const {
  Tally t;
  const auto selects = [&](double key) { return compare_with(op, key, number); };
  const bool below = op == CompareOp::Lt || op == CompareOp::Le;
  for (const Part& part : parts_) {
    if (part.begin >= length) break;
    if (part.end > length) {
      // Reaching past the window: its entries one by one.
      for (std::size_t i = 0; i < part.keys.size(); ++i)
        if (part.places[i] < length && selects(part.keys[i]))
          take(t, Entry{part.keys[i], part.values[i], part.places[i], part.besides[i]});
      continue;
    }
    // The entries below the bound end at the first key not below it ("<")
    // or above it ("<="); those above start there.
    const bool strict_low = op == CompareOp::Lt || op == CompareOp::Ge;
    const auto cut = strict_low ? std::lower_bound(part.keys.begin(), part.keys.end(), number)
                                : std::upper_bound(part.keys.begin(), part.keys.end(), number);
    const auto k = static_cast<std::size_t>(cut - part.keys.begin());
    if (below)
      take_run(t, part, 0, k);
    else
      take_run(t, part, k, part.keys.size());
  }
  for (const Entry& e : block_)
    if (e.place < length && selects(e.key)) take(t, e);
  return t.a;
}

}  // namespace quarvid
