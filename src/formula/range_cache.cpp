#include "formula/range_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "formula/eval.h"
#include "types/interrupt_watch.h"
#include "types/typed_number.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// The number a value equals as the lookups compare, or nothing. NaN equals
// nothing; -0 and 0 are one key.
std::optional<double> equal_number(const Value& v) {
  double x = 0;
  if (v.is_integer()) x = static_cast<double>(v.as_integer());
  else if (v.is_float()) x = v.as_float();
  else if (v.is_date()) x = static_cast<double>(v.as_date());
  else return std::nullopt;
  if (std::isnan(x)) return std::nullopt;
  return x == 0 ? 0.0 : x;
}

// Lays (bucket, position) pairs, met in position order, out bucket by
// bucket: start[b] .. start[b + 1] are bucket b's positions, ascending.
void lay_out(std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::size_t buckets,
             std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& positions) {
  start.assign(buckets + 1, 0);
  for (const auto& [b, p] : pairs) ++start[b + 1];
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  positions.resize(pairs.size());
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (const auto& [b, p] : pairs) positions[fill[b]++] = p;
  pairs.clear();
  pairs.shrink_to_fit();
}

constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// The key of a number's bucket: its bits, -0 folded into 0.
std::uint64_t number_key(double x) { return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x); }

// Gathers buckets from (key, position) pairs met in position order: each key
// goes straight into the table, as the walk that meets it has the interrupt
// points, and a list of keys made first would copy each once more.
template <typename Buckets>
class BucketFiller {
 public:
  explicit BucketFiller(Buckets& buckets) : buckets_(buckets) {}
  template <typename Key>
  void add(Key&& key, std::uint32_t p) {
    const auto [it, added] = buckets_.ids.try_emplace(std::move(key), static_cast<std::uint32_t>(buckets_.ids.size()));
    pairs_.emplace_back(it->second, p);
  }
  void finish() { lay_out(pairs_, buckets_.ids.size(), buckets_.start, buckets_.positions); }

 private:
  Buckets& buckets_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

// f(row, col, cell) for the stored cells of `rect` in (row, column) order,
// with an interrupt point every kInterruptLoopTurns cells: false when the
// host stopped the walk there.
template <typename F>
bool walk(const Sheet& sheet, const CellRange& rect, F&& f) {
  // A countdown, not interrupt_every: this loop runs over every cell of
  // every range a lookup indexes, and the counter is its hottest line.
  std::uint64_t until_point = kInterruptLoopTurns;
  bool stopped = false;
  sheet.for_each_in(rect, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (--until_point == 0) {
      until_point = kInterruptLoopTurns;
      if (!interrupt_point()) {
        stopped = true;
        return false;
      }
    }
    f(row, col, cell);
    return true;
  });
  return !stopped;
}

}  // namespace

RangeIndex::RangeIndex(const Sheet& sheet, const CellRange& rect)
    : sheet_(sheet), rect_(rect), columns_(std::uint64_t{rect.c2} - rect.c1 + 1) {}

std::unique_ptr<RangeIndex> RangeIndex::build(const Sheet& sheet, const CellRange& rect) {
  std::unique_ptr<RangeIndex> index(new RangeIndex(sheet, rect));
  if (!index->fill()) return nullptr;
  return index;
}

bool RangeIndex::fill() {
  BucketFiller numbers(numbers_);
  const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    const std::uint32_t p = position(row, col);
    const Value& v = cell.value;
    if (v.is_str()) {
      any_text_ = true;
    } else if (v.is_boolean()) {
      booleans_[v.as_boolean() ? 1 : 0].push_back(p);
    } else if (v.is_error()) {
      errors_[static_cast<std::size_t>(v.as_error())].push_back(p);
    } else if (const auto x = equal_number(v)) {
      numbers.add(number_key(*x), p);
    }
  });
  if (!walked) return false;
  numbers.finish();
  return true;
}

template <typename Key>
std::span<const std::uint32_t> RangeIndex::Buckets<Key>::find(const Key& key) const {
  const auto it = ids.find(key);
  if (it == ids.end()) return {};
  return std::span<const std::uint32_t>(positions).subspan(start[it->second], start[it->second + 1] - start[it->second]);
}

const RangeIndex::Buckets<std::string>* RangeIndex::texts() const {
  if (!texts_) {
    Buckets<std::string> b;
    BucketFiller filler(b);
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (cell.value.is_str()) filler.add(ascii_lower(cell.value.as_str()), position(row, col));
    });
    if (!walked) return nullptr;
    filler.finish();
    texts_ = std::move(b);
  }
  return &*texts_;
}

const RangeIndex::Buckets<std::uint64_t>* RangeIndex::text_numbers() const {
  if (!text_numbers_) {
    Buckets<std::uint64_t> b;
    BucketFiller filler(b);
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (!cell.value.is_str()) return;
      if (const auto x = typed_number(cell.value.as_str()); x && !std::isnan(*x))
        filler.add(number_key(*x), position(row, col));
    });
    if (!walked) return nullptr;
    filler.finish();
    text_numbers_ = std::move(b);
  }
  return &*text_numbers_;
}

std::optional<std::span<const std::uint32_t>> RangeIndex::equal_candidates(const Value& v) const {
  if (v.is_boolean()) return std::span<const std::uint32_t>(booleans_[v.as_boolean() ? 1 : 0]);
  if (v.is_str()) return text_candidates(v.as_str());
  if (v.is_integer() || v.is_float() || v.is_date()) {
    const auto x = equal_number(v);
    if (!x) return std::span<const std::uint32_t>();  // NaN equals nothing
    return number_candidates(*x);
  }
  return std::nullopt;
}

std::span<const std::uint32_t> RangeIndex::number_candidates(double x) const {
  if (std::isnan(x)) return {};
  return numbers_.find(number_key(x));
}

std::optional<std::span<const std::uint32_t>> RangeIndex::text_candidates(std::string_view text) const {
  // A column of numbers asked for a text (criteria typed as numbers ask for
  // both) answers without building the text buckets.
  if (!any_text_) return std::span<const std::uint32_t>();
  const auto* buckets = texts();
  if (buckets == nullptr) return std::nullopt;
  return buckets->find(ascii_lower(text));
}

std::optional<std::span<const std::uint32_t>> RangeIndex::number_text_candidates(double x) const {
  if (!any_text_ || std::isnan(x)) return std::span<const std::uint32_t>();
  const auto* buckets = text_numbers();
  if (buckets == nullptr) return std::nullopt;
  return buckets->find(number_key(x));
}

std::span<const std::uint32_t> RangeIndex::error_candidates(ErrorKind kind) const {
  return errors_[static_cast<std::size_t>(kind)];
}

const std::vector<NumberKey>* RangeIndex::sorted_numbers() const {
  if (!sorted_) {
    std::vector<NumberKey> keys;
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      const Value& v = cell.value;
      if (!v.is_number() && !v.is_date()) return;
      const double x = v.is_date() ? static_cast<double>(v.as_date()) : v.as_number();
      if (!std::isnan(x)) keys.push_back(NumberKey{x, position(row, col)});
    });
    // The sort is one step of about a hundred milliseconds at most.
    if (!walked || !interrupt_before(keys.size())) return nullptr;
    merge_sort(keys, [](const NumberKey& a, const NumberKey& b) { return a.key < b.key; });
    sorted_ = std::move(keys);
  }
  return &*sorted_;
}

const SortedSums* RangeIndex::sorted_sums(const CellRange& values) const {
  for (const auto& [rect, sums] : sums_)
    if (rect == values) return sums.get();
  const std::vector<NumberKey>* sorted = sorted_numbers();
  if (sorted == nullptr) return nullptr;
  const std::vector<NumberKey>& keys = *sorted;
  const std::uint64_t columns = std::uint64_t{values.c2} - values.c1 + 1;
  const std::uint64_t size = (std::uint64_t{values.r2} - values.r1 + 1) * columns;
  auto s = std::make_unique<SortedSums>();
  const std::size_t m = keys.size();
  s->sum.assign(m + 1, 0.0);
  s->count.assign(m + 1, 0);
  s->first_error.assign(m + 1, SortedSums::kNone);
  s->first_error_from.assign(m + 1, SortedSums::kNone);
  double magnitude = 0;
  bool exact = true;
  for (std::size_t k = 0; k < m; ++k) {
    // Stopped: nothing kept, the caller scans.
    if (!interrupt_every(k)) return nullptr;
    const std::uint32_t p = keys[k].position;
    s->sum[k + 1] = s->sum[k];
    s->count[k + 1] = s->count[k];
    s->first_error[k + 1] = s->first_error[k];
    if (p >= size) continue;  // past the end of the values: selects nothing
    const Value& v = sheet_.value_ref(values.r1 + static_cast<std::uint32_t>(p / columns),
                                      values.c1 + static_cast<std::uint32_t>(p % columns));
    if (v.is_number() || v.is_date()) {
      const double x = v.is_date() ? static_cast<double>(v.as_date()) : v.as_number();
      magnitude += std::fabs(x);
      // -0 is left out too: a sum in order keeps its sign where a
      // difference of sums would not.
      if (!(std::trunc(x) == x) || !(magnitude <= kExactLimit) || (x == 0 && std::signbit(x))) {
        exact = false;
        break;
      }
      s->sum[k + 1] += x;
      ++s->count[k + 1];
    } else if (v.is_error()) {
      s->first_error[k + 1] = std::min(s->first_error[k], p);
    }
  }
  if (exact) {
    for (std::size_t k = m; k-- > 0;) {
      if (!interrupt_every(k)) return nullptr;
      const std::uint32_t p = keys[k].position;
      s->first_error_from[k] = s->first_error_from[k + 1];
      if (p >= size) continue;
      const Value& v = sheet_.value_ref(values.r1 + static_cast<std::uint32_t>(p / columns),
                                        values.c1 + static_cast<std::uint32_t>(p % columns));
      if (v.is_error()) s->first_error_from[k] = std::min(s->first_error_from[k + 1], p);
    }
  } else {
    s.reset();
  }
  sums_.emplace_back(values, std::move(s));
  return sums_.back().second.get();
}

bool RangeIndex::reads(std::uint32_t row, std::uint32_t col) const {
  if (rect_.contains(row, col)) return true;
  for (const auto& [rect, sums] : sums_)
    if (rect.contains(row, col)) return true;
  return false;
}

const RangeIndex* RangeCache::index(const CellRange& rect) {
  const auto key = std::pair(low_key(rect), high_key(rect));
  if (const auto it = built_.find(key); it != built_.end()) return it->second.get();
  if (++asks_[key] <= build_after_) return nullptr;
  auto made = RangeIndex::build(sheet_, rect);
  if (made == nullptr) return nullptr;  // stopped: asked again, built again
  const RangeIndex* index = made.get();
  built_.emplace(key, std::move(made));
  return index;
}

void RangeCache::cell_changed(std::uint32_t row, std::uint32_t col) {
  if (built_.empty()) return;
  erase_if(built_, [&](const auto& entry) { return entry.second->reads(row, col); });
}

}  // namespace quarvid
