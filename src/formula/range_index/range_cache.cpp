#include "formula/range_index/range_cache.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include "types/interrupt_watch.h"
#include "types/machine_memory.h"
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

// The bytes of a vector's elements.
template <typename T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// The first eight bytes of a text, the first the highest, zeros past its
// end: texts whose leading bytes differ are ordered as their bytes are.
std::uint64_t leading_bytes(std::string_view text) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i)
    head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return head;
}

// How the upper-case form of `key` stands against `head` over the length
// of `head`: before it (-1), beginning with it (0) or after it (1), in the
// order of their bytes.
int upper_head_order(std::string_view key, std::string_view head) {
  if (!is_ascii(key)) {
    const std::string upper = to_upper(key);
    const int order = std::string_view(upper).substr(0, head.size()).compare(head);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (i == key.size()) return -1;
    const auto k = static_cast<unsigned char>(ascii_upper(key[i]));
    const auto h = static_cast<unsigned char>(head[i]);
    if (k != h) return k < h ? -1 : 1;
  }
  return 0;
}

// The patterns an index keeps what they match for, at most; and the runs
// of places a window counts one by one, at most, before the positions of
// their texts are kept instead.
constexpr std::size_t kPatternsKept = 256;
constexpr std::size_t kFewRuns = 8;

// The value a stored number has in a sum: its Date serial, or itself.
double number_value(const Value& v) { return v.is_date() ? static_cast<double>(v.as_date()) : v.as_number(); }

}  // namespace

template <typename Key>
std::size_t RangeIndex::Buckets<Key>::bytes() const {
  // The table holds about twice its entries, with a control byte each.
  std::size_t table = 2 * ids.size() * (sizeof(std::pair<Key, std::uint32_t>) + 1);
  if constexpr (std::is_same_v<Key, std::string>) {
    for (const auto& [key, b] : ids)
      if (key.capacity() > 15) table += key.capacity() + 1;
  }
  return table + bytes_of(start) + bytes_of(positions);
}

RangeIndex::RangeIndex(const Sheet& sheet, const CellRange& rect, IndexBudget& budget)
    : sheet_(sheet),
      rect_(rect),
      columns_(std::uint64_t{rect.c2} - rect.c1 + 1),
      size_(rect.cell_count()),
      budget_(budget) {}

RangeIndex::~RangeIndex() { budget_.give_back(held_); }

bool RangeIndex::keep(std::size_t bytes) const {
  if (!budget_.take(bytes)) return false;
  held_ += bytes;
  return true;
}

void RangeIndex::release(std::size_t bytes) const {
  budget_.give_back(bytes);
  held_ -= bytes;
}

std::unique_ptr<RangeIndex> RangeIndex::build(const Sheet& sheet, const CellRange& rect, IndexBudget& budget,
                                              bool& over_budget) {
  over_budget = false;
  std::unique_ptr<RangeIndex> index(new RangeIndex(sheet, rect, budget));
  if (!index->fill()) return nullptr;
  std::size_t bytes = sizeof(RangeIndex) + index->numbers_.bytes() + bytes_of(index->text_positions_) +
                      bytes_of(index->others_);
  for (const auto& b : index->booleans_) bytes += bytes_of(b);
  for (const auto& e : index->errors_) bytes += bytes_of(e);
  if (!index->keep(bytes)) {
    over_budget = true;
    return nullptr;
  }
  return index;
}

namespace {

// Every cell of column (or row) `number`: what a line index reads.
CellRange whole_line(RangeIndex::Line line, std::uint32_t number) {
  return line == RangeIndex::Line::Column ? CellRange{1, number, UINT32_MAX, number}
                                          : CellRange{number, 1, number, UINT32_MAX};
}

// The places [first + 1, end] of column (or row) `number`.
CellRange line_stretch(RangeIndex::Line line, std::uint32_t number, std::uint64_t first, std::uint64_t end) {
  const auto from = static_cast<std::uint32_t>(first + 1);
  const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX));
  return line == RangeIndex::Line::Column ? CellRange{from, number, to, number} : CellRange{number, from, number, to};
}

}  // namespace

std::unique_ptr<RangeIndex> RangeIndex::build_line(const Sheet& sheet, Line line, std::uint32_t number,
                                                   IndexBudget& budget, bool& over_budget, std::uint64_t end) {
  // The line is walked to `end`; the index ends at its last stored value
  // there, and the positions past it hold nothing.
  auto index = build(sheet, line_stretch(line, number, 0, std::max<std::uint64_t>(end, 1)), budget, over_budget);
  if (index == nullptr) return nullptr;
  index->line_ = line;
  const std::uint32_t last = std::max<std::uint32_t>(1, index->filled_);
  if (line == Line::Column) {
    index->rect_.r2 = last;
  } else {
    index->rect_.c2 = last;
    index->columns_ = last;
  }
  index->size_ = last;
  return index;
}

std::unique_ptr<RangeIndex> RangeIndex::build_part(const Sheet& sheet, Line line, std::uint32_t number,
                                                   std::uint64_t first, std::uint64_t end, IndexBudget& budget,
                                                   bool& over_budget) {
  auto index = build(sheet, line_stretch(line, number, first, end), budget, over_budget);
  if (index != nullptr) index->line_ = line;
  return index;
}

void RangeIndex::watched_by(ReadRegions& regions, ReadRegions::Owner owner) {
  regions_ = &regions;
  owner_ = owner;
  if (line_ == Line::Column) regions.add(whole_line(line_, rect_.c1), owner);
  else if (line_ == Line::Row) regions.add(whole_line(line_, rect_.r1), owner);
  else regions.add(rect_, owner);
}

void RangeIndex::report_read(const CellRange& rect) const {
  if (regions_ != nullptr) regions_->add(rect, owner_);
}

bool RangeIndex::fill() {
  BucketFiller numbers(numbers_);
  const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    const std::uint32_t p = position(row, col);
    const Value& v = cell.value;
    if (!v.is_empty()) filled_ = p + 1;
    if (cell.has_formula()) formulas_ = true;
    if (v.is_str()) {
      text_positions_.push_back(p);
    } else if (v.is_boolean()) {
      booleans_[v.as_boolean() ? 1 : 0].push_back(p);
    } else if (v.is_error()) {
      errors_[static_cast<std::size_t>(v.as_error())].push_back(p);
    } else if (const auto x = equal_number(v)) {
      numbers.add(number_key(*x), p);
    } else if (!v.is_empty()) {
      others_.push_back(p);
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
  return bucket(it->second);
}

const RangeIndex::Buckets<std::string>* RangeIndex::texts() const {
  if (!texts_ && !texts_refused_) {
    Buckets<std::string> b;
    BucketFiller filler(b);
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (cell.value.is_str()) filler.add(ascii_lower(cell.value.as_str()), position(row, col));
    });
    if (!walked) return nullptr;
    filler.finish();
    if (!keep(b.bytes())) {
      texts_refused_ = true;
      return nullptr;
    }
    texts_ = std::move(b);
  }
  return texts_ ? &*texts_ : nullptr;
}

const RangeIndex::Buckets<std::uint64_t>* RangeIndex::text_numbers() const {
  if (!text_numbers_ && !text_numbers_refused_) {
    Buckets<std::uint64_t> b;
    BucketFiller filler(b);
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (!cell.value.is_str()) return;
      if (const auto x = typed_number(cell.value.as_str()); x && !std::isnan(*x))
        filler.add(number_key(*x), position(row, col));
    });
    if (!walked) return nullptr;
    filler.finish();
    if (!keep(b.bytes())) {
      text_numbers_refused_ = true;
      return nullptr;
    }
    text_numbers_ = std::move(b);
  }
  return text_numbers_ ? &*text_numbers_ : nullptr;
}

std::optional<std::span<const std::uint32_t>> RangeIndex::equal_candidates(const Value& v) const {
  if (v.is_boolean()) return boolean_candidates(v.as_boolean());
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
  if (text_positions_.empty()) return std::span<const std::uint32_t>();
  const auto* buckets = texts();
  if (buckets == nullptr) return std::nullopt;
  return buckets->find(ascii_lower(text));
}

std::optional<std::span<const std::uint32_t>> RangeIndex::number_text_candidates(double x) const {
  if (text_positions_.empty() || std::isnan(x)) return std::span<const std::uint32_t>();
  const auto* buckets = text_numbers();
  if (buckets == nullptr) return std::nullopt;
  return buckets->find(number_key(x));
}

std::span<const std::uint32_t> RangeIndex::error_candidates(ErrorKind kind) const {
  return errors_[static_cast<std::size_t>(kind)];
}

const std::vector<std::string_view>* RangeIndex::ordered_texts(TextOrder order) const {
  const auto which = static_cast<std::size_t>(order);
  if (!ordered_texts_[which] && !ordered_texts_refused_[which]) {
    const auto* buckets = texts();
    if (buckets == nullptr) return nullptr;
    // Folded texts in byte order: the order ascii_icompare gives; or in the
    // order of their upper-case forms, made once for the sort (a run is
    // found later by upper-casing the few texts a binary search meets). The
    // sort is one step between interrupt points: it compares the first
    // bytes held beside each text, and reads the texts, scattered through
    // the table, only where those are alike.
    const bool by_upper = order == TextOrder::Upper;
    struct Keyed {
      std::uint64_t head;
      std::string_view key;
      std::uint32_t bucket;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(buckets->ids.size());
    std::vector<std::string> upper;  // by bucket, when sorted by them
    if (by_upper) upper.resize(buckets->ids.size());
    std::uint64_t turn = 0;
    std::size_t bytes = 0;  // upper-cased since the last interrupt point
    for (const auto& [key, b] : buckets->ids) {
      if (!by_upper) {
        keyed.push_back(Keyed{leading_bytes(key), key, b});
        continue;
      }
      bytes += key.size();
      if (bytes >= kInterruptTextSlice || turn % kInterruptLoopTurns == kInterruptLoopTurns - 1) {
        bytes = 0;
        if (!interrupt_point()) return nullptr;
      }
      ++turn;
      upper[b] = to_upper(key);
      keyed.push_back(Keyed{leading_bytes(upper[b]), key, b});
    }
    if (!interrupt_before(keyed.size())) return nullptr;
    merge_sort(keyed, [&](const Keyed& a, const Keyed& b) {
      if (a.head != b.head) return a.head < b.head;
      if (by_upper) return upper[a.bucket] < upper[b.bucket];
      return a.key < b.key;
    });
    SortedTexts sorted;
    sorted.keys.reserve(keyed.size());
    sorted.bucket.reserve(keyed.size());
    sorted.head.reserve(keyed.size());
    for (const Keyed& k : keyed) {
      sorted.keys.push_back(k.key);
      sorted.bucket.push_back(k.bucket);
      sorted.head.push_back(k.head);
    }
    if (!keep(bytes_of(sorted.keys) + bytes_of(sorted.bucket) + bytes_of(sorted.head))) {
      ordered_texts_refused_[which] = true;
      return nullptr;
    }
    ordered_texts_[which] = std::move(sorted);
  }
  return ordered_texts_[which] ? &ordered_texts_[which]->keys : nullptr;
}

std::pair<std::size_t, std::size_t> RangeIndex::pattern_run(std::string_view head) const {
  const SortedTexts& sorted = *ordered_texts_[static_cast<std::size_t>(TextOrder::Upper)];
  const auto heads = sorted.head.begin();
  std::size_t from = 0, to = sorted.keys.size();
  // The forms that begin with the head's first eight bytes have heads from
  // those bytes followed by the lowest to those followed by the highest. A
  // zero byte in the head is alike the zeros past the end of a shorter
  // form: such a head is compared form by form.
  if (head.find('\0') == std::string_view::npos) {
    const std::uint64_t low = leading_bytes(head);
    const std::size_t n = std::min<std::size_t>(head.size(), 8);
    const std::uint64_t high = n == 0 ? UINT64_MAX : low | (n == 8 ? 0 : UINT64_MAX >> (8 * n));
    from = static_cast<std::size_t>(std::lower_bound(heads, heads + to, low) - heads);
    to = static_cast<std::size_t>(std::upper_bound(heads + from, heads + to, high) - heads);
    if (head.size() <= 8) return {from, to};
  }
  const auto keys = sorted.keys.begin();
  const auto first = std::partition_point(keys + from, keys + to,
                                          [&](std::string_view key) { return upper_head_order(key, head) < 0; });
  const auto last = std::partition_point(first, keys + to,
                                         [&](std::string_view key) { return upper_head_order(key, head) == 0; });
  return {static_cast<std::size_t>(first - keys), static_cast<std::size_t>(last - keys)};
}

std::size_t RangeIndex::sorted_texts_before(std::string_view folded, bool or_equal) const {
  const SortedTexts& sorted = *ordered_texts_[static_cast<std::size_t>(TextOrder::Folded)];
  // Texts whose first eight bytes differ are ordered as those are.
  const std::uint64_t head = leading_bytes(folded);
  const auto heads = sorted.head.begin();
  const auto from = std::lower_bound(heads, sorted.head.end(), head);
  const auto to = std::upper_bound(from, sorted.head.end(), head);
  const auto keys = sorted.keys.begin();
  const auto at = std::partition_point(keys + (from - heads), keys + (to - heads), [&](std::string_view key) {
    return or_equal ? key <= folded : key < folded;
  });
  return static_cast<std::size_t>(at - keys);
}

std::shared_ptr<const TextMatches> RangeIndex::text_matches(std::string_view pattern,
                                                           std::pair<std::size_t, std::size_t> run, bool at_second_ask,
                                                           absl::FunctionRef<bool(std::string_view)> matches) const {
  auto it = patterns_.find(pattern);
  if (it == patterns_.end()) {
    // Patterns each asked once (one per formula) would fill the table: it
    // starts again once it holds many.
    if (patterns_.size() >= kPatternsKept) forget_patterns();
    it = patterns_.try_emplace(std::string(pattern)).first;
    if (at_second_ask) return nullptr;
  } else if (it->second.matches != nullptr || it->second.refused) {
    return it->second.matches;
  }
  PatternEntry& entry = it->second;
  const std::vector<std::string_view>* keys = pattern_texts();
  if (keys == nullptr) return nullptr;
  auto made = std::make_shared<TextMatches>();
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs = made->runs;
  std::uint64_t turn = 0;
  for (std::size_t k = run.first; k < run.second; ++k) {
    if (!interrupt_every(turn++)) return nullptr;
    if (!matches((*keys)[k])) continue;
    const auto place = static_cast<std::uint32_t>(k);
    if (!runs.empty() && runs.back().second == place) ++runs.back().second;
    else runs.emplace_back(place, place + 1);
  }
  // A pattern gives up when stopped, answering "no match": what it gave
  // is not kept.
  if (!interrupt_seen()) return nullptr;
  if (runs.size() > kFewRuns) {
    // Counted run by run, many runs would cost more than their positions
    // cut by a binary search.
    std::vector<std::uint32_t> positions;
    for (const auto& [first, last] : runs)
      for (std::size_t k = first; k < last; ++k) {
        const auto part = pattern_text_positions(k);
        positions.insert(positions.end(), part.begin(), part.end());
      }
    if (!interrupt_before(positions.size())) return nullptr;
    merge_sort(positions, [](std::uint32_t a, std::uint32_t b) { return a < b; });
    made->positions = std::move(positions);
  }
  entry.bytes = bytes_of(runs) + (made->positions ? bytes_of(*made->positions) : 0) + pattern.size();
  if (!keep(entry.bytes)) {
    entry.bytes = 0;
    entry.refused = true;
    return nullptr;
  }
  entry.matches = std::move(made);
  return entry.matches;
}

void RangeIndex::forget_patterns() const {
  for (const auto& [pattern, entry] : patterns_) release(entry.bytes);
  patterns_.clear();
}

const TextRanks* RangeIndex::text_ranks(TextOrder order) const {
  const auto which = static_cast<std::size_t>(order);
  if (!text_ranks_[which] && !text_ranks_refused_[which]) {
    const std::vector<std::string_view>* keys = ordered_texts(order);
    if (keys == nullptr) return nullptr;
    // Each position's place, then the places of the texts in position order.
    if (!interrupt_before(size_)) return nullptr;
    std::vector<std::uint32_t> place(static_cast<std::size_t>(size_), 0);
    std::uint64_t turn = 0;
    for (std::size_t k = 0; k < keys->size(); ++k)
      for (const std::uint32_t p : ordered_text_positions(order, k)) {
        if (!interrupt_every(turn++)) return nullptr;
        place[p] = static_cast<std::uint32_t>(k);
      }
    TextRanks ranks;
    ranks.rank.reserve(text_positions_.size());
    for (const std::uint32_t p : text_positions_) ranks.rank.push_back(place[p]);
    place = {};
    auto counter = WaveletMatrix::make(ranks.rank, static_cast<std::uint32_t>(keys->size()));
    if (!counter) return nullptr;
    ranks.places = std::move(*counter);
    if (!keep(bytes_of(ranks.rank) + ranks.places.bytes())) {
      text_ranks_refused_[which] = true;
      return nullptr;
    }
    text_ranks_[which] = std::move(ranks);
  }
  return text_ranks_[which] ? &*text_ranks_[which] : nullptr;
}

std::pair<std::size_t, std::size_t> RangeIndex::text_stretch(std::uint64_t lo, std::uint64_t hi) const {
  const auto from = std::lower_bound(text_positions_.begin(), text_positions_.end(), lo);
  const auto to = std::lower_bound(from, text_positions_.end(), hi);
  return {static_cast<std::size_t>(from - text_positions_.begin()),
          static_cast<std::size_t>(to - text_positions_.begin())};
}

const SortedNumbers* RangeIndex::sorted_numbers() const {
  if (!sorted_ && !sorted_refused_) {
    // The buckets in the order of their numbers: each bucket's positions
    // are ascending already. -0 shares the bucket of 0 and compares equal
    // to it.
    std::vector<std::pair<double, std::uint32_t>> keyed;
    keyed.reserve(numbers_.ids.size());
    for (const auto& [bits, b] : numbers_.ids) keyed.emplace_back(std::bit_cast<double>(bits), b);
    // The sort is one step of about a hundred milliseconds at most.
    if (!interrupt_before(keyed.size())) return nullptr;
    merge_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t m = numbers_.positions.size();
    if (!keep(m * (sizeof(double) + sizeof(std::uint32_t)))) {
      sorted_refused_ = true;
      return nullptr;
    }
    SortedNumbers sorted;
    sorted.key.reserve(m);
    sorted.position.reserve(m);
    for (const auto& [x, b] : keyed) {
      const auto positions = numbers_.bucket(b);
      sorted.key.insert(sorted.key.end(), positions.size(), x);
      sorted.position.insert(sorted.position.end(), positions.begin(), positions.end());
    }
    sorted_ = std::move(sorted);
  }
  return sorted_ ? &*sorted_ : nullptr;
}

const std::vector<std::uint32_t>* RangeIndex::number_ranks() const {
  if (!ranks_ && !ranks_refused_) {
    const SortedNumbers* sorted = sorted_numbers();
    if (sorted == nullptr) return nullptr;
    if (!interrupt_before(size_)) return nullptr;
    if (!keep(static_cast<std::size_t>(size_) * sizeof(std::uint32_t))) {
      ranks_refused_ = true;
      return nullptr;
    }
    std::vector<std::uint32_t> ranks(static_cast<std::size_t>(size_), kNoRank);
    for (std::size_t k = 0; k < sorted->position.size(); ++k) ranks[sorted->position[k]] = static_cast<std::uint32_t>(k);
    ranks_ = std::move(ranks);
  }
  return ranks_ ? &*ranks_ : nullptr;
}

const std::vector<std::uint64_t>* RangeIndex::run_marks(std::size_t first, std::size_t last, bool make) const {
  if (run_marks_ && run_marks_->first == first && run_marks_->last == last) return &run_marks_->bits;
  if (!make || marks_refused_) return nullptr;
  const SortedNumbers* sorted = sorted_numbers();
  if (sorted == nullptr) return nullptr;
  const auto words = static_cast<std::size_t>((size_ + 63) / 64);
  if (!run_marks_) {
    if (!keep(words * sizeof(std::uint64_t))) {
      marks_refused_ = true;
      return nullptr;
    }
    run_marks_.emplace();
    run_marks_->bits.assign(words, 0);
  } else {
    std::fill(run_marks_->bits.begin(), run_marks_->bits.end(), 0);
  }
  run_marks_->first = run_marks_->last = SIZE_MAX;  // half made while marking
  std::vector<std::uint64_t>& bits = run_marks_->bits;
  for (std::size_t k = first; k < last; ++k) {
    if (!interrupt_every(k - first)) return nullptr;
    const std::uint32_t p = sorted->position[k];
    bits[p / 64] |= std::uint64_t{1} << (p % 64);
  }
  run_marks_->first = first;
  run_marks_->last = last;
  return &bits;
}

const std::vector<double>* RangeIndex::dense_numbers() const {
  if (!dense_ && !dense_refused_) {
    if (!others_.empty()) {
      dense_refused_ = true;
      return nullptr;
    }
    std::vector<double> dense(static_cast<std::size_t>(size_), std::numeric_limits<double>::quiet_NaN());
    const bool walked = walk(sheet_, rect_, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (cell.value.is_number() || cell.value.is_date()) dense[position(row, col)] = number_value(cell.value);
    });
    if (!walked) return nullptr;
    if (!keep(bytes_of(dense))) {
      dense_refused_ = true;
      return nullptr;
    }
    dense_ = std::move(dense);
  }
  return dense_ ? &*dense_ : nullptr;
}

const SortedSums* RangeIndex::sorted_sums(const CellRange& values) const {
  for (const auto& [rect, sums] : sums_)
    if (rect == values) return sums.get();
  const SortedNumbers* sorted = sorted_numbers();
  if (sorted == nullptr) return nullptr;
  const std::uint64_t columns = std::uint64_t{values.c2} - values.c1 + 1;
  const std::uint64_t size = values.cell_count();
  const std::size_t m = sorted->position.size();
  auto s = std::make_unique<SortedSums>();
  s->sum.assign(m + 1, 0.0);
  s->count.assign(m + 1, 0);
  ExactSum total;
  for (std::size_t k = 0; k < m; ++k) {
    // Stopped: nothing kept, the caller scans.
    if (!interrupt_every(k)) return nullptr;
    const std::uint32_t p = sorted->position[k];
    s->sum[k + 1] = s->sum[k];
    s->count[k + 1] = s->count[k];
    if (p >= size) continue;  // past the end of the values: selects nothing
    const Value& v = sheet_.value_ref(values.r1 + static_cast<std::uint32_t>(p / columns),
                                      values.c1 + static_cast<std::uint32_t>(p % columns));
    if (v.is_number() || v.is_date()) {
      const double x = number_value(v);
      total.add(x);
      s->sum[k + 1] += x;
      ++s->count[k + 1];
    } else if (v.is_error()) {
      s->errors.emplace_back(static_cast<std::uint32_t>(k), p);
    }
  }
  // The prefix sums were made in key order: they are the scan's only when
  // any order gives the same bits.
  if (!total.exact() || !keep(bytes_of(s->sum) + bytes_of(s->count) + bytes_of(s->errors))) s.reset();
  sums_.emplace_back(values, std::move(s));
  if (sums_.back().second != nullptr) report_read(values);
  return sums_.back().second.get();
}

std::optional<NumberTotals> RangeIndex::number_totals() const {
  if (!totals_) totals_ = add_up_numbers();
  return *totals_;
}

std::optional<NumberTotals> RangeIndex::add_up_numbers() const {
  if (!others_.empty()) return std::nullopt;
  NumberTotals totals;
  totals.count = numbers_.positions.size();
  ExactSum sum;
  for (const auto& [bits, b] : numbers_.ids) {
    const auto positions = numbers_.bucket(b);
    const double x = std::bit_cast<double>(bits);
    if (x == 0) {
      // -0 shares the bucket of 0: a sum in order may keep its sign.
      for (const std::uint32_t p : positions) {
        const Value& v = sheet_.value_ref(rect_.r1 + static_cast<std::uint32_t>(p / columns_),
                                          rect_.c1 + static_cast<std::uint32_t>(p % columns_));
        if (std::signbit(number_value(v))) {
          totals.terms.add(-0.0);  // not exact
          return totals;
        }
      }
    }
    sum.add_times(x, positions.size());
  }
  totals.sum = sum.sum();
  totals.exact = sum.exact();
  totals.terms = sum;
  return totals;
}

std::pair<std::size_t, std::size_t> NumberOrder::stretch(std::uint64_t lo, std::uint64_t hi) const {
  const auto from = std::lower_bound(positions.begin(), positions.end(), lo);
  const auto to = std::lower_bound(from, positions.end(), hi);
  return {static_cast<std::size_t>(from - positions.begin()), static_cast<std::size_t>(to - positions.begin())};
}

const NumberOrder* RangeIndex::number_order() const {
  if (!order_ && !order_refused_) {
    const std::vector<std::uint32_t>* ranks = number_ranks();
    if (ranks == nullptr) return nullptr;
    const std::size_t m = numbers_.positions.size();
    std::vector<std::uint32_t> positions, places;
    positions.reserve(m);
    places.reserve(m);
    for (std::size_t p = 0; p < ranks->size(); ++p) {
      if (!interrupt_every(p)) return nullptr;
      if ((*ranks)[p] == kNoRank) continue;
      positions.push_back(static_cast<std::uint32_t>(p));
      places.push_back((*ranks)[p]);
    }
    auto counter = WaveletMatrix::make(places, static_cast<std::uint32_t>(m));
    if (!counter) return nullptr;
    if (!keep(bytes_of(positions) + counter->bytes())) {
      order_refused_ = true;
      return nullptr;
    }
    order_ = NumberOrder{std::move(positions), std::move(*counter)};
  }
  return order_ ? &*order_ : nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> RangeIndex::beside(std::uint64_t p, std::uint32_t values,
                                                                          std::int64_t shift) const {
  // Places along the line count from 1.
  const std::int64_t at = static_cast<std::int64_t>(p) + 1 + shift;
  if (at < 1 || at > std::int64_t{UINT32_MAX}) return std::nullopt;
  const auto place = static_cast<std::uint32_t>(at);
  if (line_ == Line::Row) return std::pair(values, place);
  return std::pair(place, values);
}

const WindowSums* RangeIndex::window_sums(std::uint32_t values, std::int64_t shift, Counter counter) const {
  // Made at the second ask: a values line asked for at a shift of its own
  // by each formula (a one-cell sum range, sized at each formula's row like
  // its criteria range) would walk the line's numbers and take the budget
  // for one answer each.
  const std::uint64_t line_and_counter = (std::uint64_t{static_cast<std::uint8_t>(counter)} << 32) | values;
  ShiftedSums& entry = window_sums_[std::pair(line_and_counter, static_cast<std::uint64_t>(shift))];
  if (entry.sums != nullptr || entry.refused) return entry.sums.get();
  if (!entry.asked) {
    entry.asked = true;
    return nullptr;
  }
  // The positions the counter counts, in order, and the counter; for
  // numbers, the place of each (made with the order).
  std::span<const std::uint32_t> positions;
  const WaveletMatrix* places = nullptr;
  const std::vector<std::uint32_t>* ranks = nullptr;
  if (counter == Counter::Numbers) {
    const NumberOrder* order = number_order();
    if (order == nullptr) return nullptr;
    positions = order->positions;
    places = &order->places;
    ranks = number_ranks();
  } else {
    const TextRanks* text = text_ranks(counter == Counter::FoldedTexts ? TextOrder::Folded : TextOrder::Upper);
    if (text == nullptr) return nullptr;
    positions = text_positions_;
    places = &text->places;
  }
  const std::size_t m = positions.size();
  const auto refuse = [&] {
    entry.refused = true;
    return nullptr;
  };
  std::vector<double> weight(m, 0.0);
  std::vector<std::uint8_t> counts(m, 0);
  ExactSum total;
  for (std::size_t i = 0; i < m; ++i) {
    if (!interrupt_every(i)) return nullptr;
    const auto cell = beside(positions[i], values, shift);
    if (!cell) continue;
    const Value& v = sheet_.value_ref(cell->first, cell->second);
    if (v.is_error()) return refuse();  // the first error selected is the answer: read in order
    if (!v.is_number() && !v.is_date()) continue;
    weight[i] = number_value(v);
    counts[i] = 1;
    total.add(weight[i]);
  }
  if (!total.exact()) return refuse();
  // The finest table the budget allows: the sums along every level, or,
  // past the budget, along the highest levels only, the numbers below them
  // walked by their places. Each level given up saves a share of the table
  // and doubles the longest walk, so the cost grows with the sheet by
  // degrees rather than falling back to walking every window whole.
  const bool every_one_counts = std::all_of(counts.begin(), counts.end(), [](std::uint8_t c) { return c != 0; });
  const unsigned levels = places->levels();
  unsigned kept = levels;
  std::size_t bytes = 0;
  for (;; --kept) {
    // Texts are summed along every level or not at all: the walk below
    // the levels kept reads the places of numbers.
    if (kept == 0 || (counter != Counter::Numbers && kept < levels)) return refuse();
    bytes = places->weights_bytes(kept, every_one_counts) + (kept < levels ? m * sizeof(double) : 0);
    if (keep(bytes)) break;
  }
  const auto give_back = [&] {
    release(bytes);
    return nullptr;
  };
  auto weights = places->weigh(weight, counts, kept);
  if (!weights) return give_back();
  std::vector<double> by_place;
  if (kept < levels) {
    by_place.assign(m, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < m; ++i) {
      if (!interrupt_every(i)) return give_back();
      if (counts[i]) by_place[(*ranks)[positions[i]]] = weight[i];
    }
  }
  // Its own cells beside its numbers are watched with the line already; a
  // value stored into a line this one sums must drop it.
  const bool own = line_ == Line::Row      ? values == rect_.r1 && shift == std::int64_t{rect_.c1} - 1
                   : line_ == Line::Column ? values == rect_.c1 && shift == std::int64_t{rect_.r1} - 1
                                           : false;
  if (!own) report_read(whole_line(line_ == Line::Row ? Line::Row : Line::Column, values));
  entry.sums = std::make_unique<WindowSums>(WindowSums{std::move(*weights), std::move(by_place)});
  return entry.sums.get();
}

std::size_t RangeCache::budget_for(const Sheet& sheet) {
  const std::size_t cells = sheet.size();
  if (cells > SIZE_MAX / kBudgetPerCell) return SIZE_MAX;
  return std::max({kBudgetFloor, cells * kBudgetPerCell, machine_memory() / kMachineShare});
}

RangeCache::RangeCache(const Sheet& sheet, unsigned build_after)
    : RangeCache(sheet, build_after, budget_for(sheet)) {}

RangeCache::RangeCache(const Sheet& sheet, unsigned build_after, std::size_t budget, std::uint64_t line_reads)
    : sheet_(sheet),
      build_after_(build_after),
      line_reads_(line_reads),
      budget_(budget, &sheet.column_numbers().held()),
      running_(sheet, budget_),
      outer_share_(sheet.column_numbers().share(&budget_.left())) {}

RangeCache::~RangeCache() { sheet_.column_numbers().share(outer_share_); }

const RangeIndex* RangeCache::index(const CellRange& rect) {
  bool* lined = nullptr;
  return ask(rect, lined);
}

const RangeIndex* RangeCache::ask(const CellRange& rect, bool*& lined) {
  const Key key = key_of(rect);
  lined = nullptr;
  if (const auto it = built_.find(key); it != built_.end()) return slots_[it->second].index.get();
  Asks& asks = asks_.try_emplace(key).first->second;
  lined = &asks.lined;
  if (asks.count == kNever) return nullptr;
  if (asks.count < build_after_) {
    ++asks.count;
    return nullptr;
  }
  bool over_budget = false;
  auto made = RangeIndex::build(sheet_, rect, budget_, over_budget);
  if (made == nullptr) {
    // Stopped: asked again, built again. Too large: scanned from now on.
    if (over_budget) asks.count = kNever;
    return nullptr;
  }
  ++builds_;
  const RangeIndex* index = made.get();
  built_.emplace(key, keep(std::move(made), key, false));
  return index;
}

std::optional<IndexWindow> RangeCache::window(const CellRange& rect) {
  const Key key = key_of(rect);
  if (last_generation_ == generation_ && last_key_ == key) return last_window_;
  auto found = find_window(rect, nullptr);
  if (found) {
    last_generation_ = generation_;
    last_key_ = key;
    last_window_ = *found;
  }
  return found;
}

bool RangeCache::pieces(const CellRange& rect, std::vector<RangePiece>& out) {
  out.clear();
  const Key key = key_of(rect);
  std::optional<IndexWindow> found;
  if (last_generation_ == generation_ && last_key_ == key) {
    found = last_window_;
  } else {
    found = find_window(rect, &out);
    if (found) {
      last_generation_ = generation_;
      last_key_ = key;
      last_window_ = *found;
    }
  }
  if (found) out.assign(1, RangePiece{RangePiece::Kind::Indexed, 0, found->size, *found});
  return !out.empty();
}

namespace {

// The line a range lies within (a column, or, across columns, a row) and
// its number, or Line::None; and its first position along that line.
std::pair<RangeIndex::Line, std::uint32_t> line_of(const CellRange& rect) {
  if (rect.c1 == rect.c2) return {RangeIndex::Line::Column, rect.c1};
  if (rect.r1 == rect.r2) return {RangeIndex::Line::Row, rect.r1};
  return {RangeIndex::Line::None, 0};
}
std::uint64_t first_position(RangeIndex::Line line, const CellRange& rect) {
  // Places along the line count from 1.
  return (line == RangeIndex::Line::Column ? rect.r1 : rect.c1) - std::uint64_t{1};
}

}  // namespace

bool RangeCache::in_pieces(const CellRange& rect) const {
  const auto [line, number] = line_of(rect);
  if (line == RangeIndex::Line::None) return false;
  const auto it = lines_.find(line_key(line, number));
  if (it == lines_.end() || it->second.slot == kNoSlot || built_.find(key_of(rect)) != built_.end()) return false;
  return !line_window(it->second, first_position(line, rect), rect.cell_count());
}

std::optional<IndexWindow> RangeCache::find_window(const CellRange& rect, std::vector<RangePiece>* pieces) {
  const std::uint64_t size = rect.cell_count();
  if (const auto it = built_.find(key_of(rect)); it != built_.end())
    return IndexWindow{slots_[it->second].index.get(), 0, size, size};
  // A range within one column (or, across columns, one row) may read that
  // line's index.
  const auto [line, number] = line_of(rect);
  bool* lined = nullptr;
  if (line == RangeIndex::Line::None) {
    const RangeIndex* own = ask(rect, lined);
    if (own == nullptr) return std::nullopt;
    return IndexWindow{own, 0, size, size};
  }
  LineState& state = lines_[line_key(line, number)];
  const std::uint64_t lo = first_position(line, rect);
  const std::uint64_t hi = lo + size;
  if (state.slot == kNoSlot) {
    if (const RangeIndex* own = ask(rect, lined)) return IndexWindow{own, 0, size, size};
    // The reads of a range without an index cost its positions; once those
    // of the line's ranges pay for walking the line a few times, the line
    // gets an index that every range in it reads. A range counts once,
    // whoever asked for it first (a sum range asked for its own index
    // beside a criteria range counts as well).
    if (lined != nullptr && !*lined) {
      *lined = true;
      ++state.ranges;
    }
    state.work += size;
    if (state.never || state.ranges < 2 || state.work < line_reads_ * line_cost(line)) return std::nullopt;
    if (build_line(line, number, state) == nullptr) return std::nullopt;
  }
  state.note_read(lo, hi);
  if (auto found = line_window(state, lo, size)) return found;
  if (pieces == nullptr) {
    // A range across the line's stretches, read whole: scanned, and once
    // such reads pay for walking the line a few times, the line is indexed
    // whole again.
    state.work += size;
    if (state.work < line_reads_ * line_cost(line)) return std::nullopt;
    state.work = 0;
    bool over_budget = false;
    auto made = made_for_line(state, RangeIndex::build_line(sheet_, line, number, budget_, over_budget), over_budget);
    if (made == nullptr) return std::nullopt;
    slots_[state.slot].index = std::move(made);
    const std::uint64_t reach = state.reach, low = state.low;
    start_line(state);
    state.note_read(lo, hi);
    state.reach = reach;
    state.low = low;
    return line_window(state, lo, size);
  }
  read_tail(state, line, number, lo, hi);
  read_tail_before(state, line, number, lo, hi);
  const RangeIndex* head = slots_[state.slot].index.get();
  const auto add = [&](RangePiece::Kind kind, std::uint64_t from, std::uint64_t to, const RangeIndex* index,
                       std::uint64_t start) {
    if (from >= to) return;
    RangePiece piece{kind, from - lo, to - from, IndexWindow{}};
    if (index != nullptr) {
      const std::uint64_t base = from - start;
      piece.window = IndexWindow{index, base, base >= index->size() ? 0 : std::min(to - from, index->size() - base),
                                 to - from};
    }
    pieces->push_back(piece);
  };
  // The places before the parts before, read from the sheet, then those
  // parts from the first place on.
  add(RangePiece::Kind::Cells, lo, std::min(hi, state.indexed_start()), nullptr, 0);
  for (auto part = state.parts_before.rbegin(); part != state.parts_before.rend(); ++part)
    add(RangePiece::Kind::Indexed, std::max(lo, part->start), std::min(hi, part->end()), part->index.get(),
        part->start);
  add(RangePiece::Kind::Indexed, std::max(lo, state.head_start), std::min(hi, state.head_end), head, state.head_base);
  for (const LinePart& part : state.parts)
    add(RangePiece::Kind::Indexed, std::max(lo, part.start), std::min(hi, part.end()), part.index.get(), part.start);
  const std::uint64_t indexed = state.indexed();
  const std::uint64_t blank = std::max(indexed, state.filled);
  add(RangePiece::Kind::Cells, std::max(lo, indexed), std::min(hi, blank), nullptr, 0);
  add(RangePiece::Kind::Blank, std::max(lo, blank), hi, nullptr, 0);
  return std::nullopt;
}

std::optional<IndexWindow> RangeCache::line_window(const LineState& state, std::uint64_t lo,
                                                   std::uint64_t size) const {
  const RangeIndex* head = slots_[state.slot].index.get();
  const std::uint64_t hi = lo + size;
  const auto on = [&](const RangeIndex* index, std::uint64_t start) {
    const std::uint64_t base = lo - start;
    return IndexWindow{index, base, base >= index->size() ? 0 : std::min(size, index->size() - base), size};
  };
  // The head's positions past its last value hold nothing, up to head_end,
  // and, while nothing was stored past it, to the end of the line; so do
  // the positions from `filled` on.
  const bool untouched = state.parts.empty() && state.parts_before.empty() && state.head_base == 0 &&
                         state.head_start == 0 && state.head_end == head->size() && state.filled == head->size();
  if ((lo >= state.head_start && hi <= state.head_end) || untouched || lo >= state.filled)
    return on(head, state.head_base);
  for (const LinePart& part : state.parts)
    if (lo >= part.start && hi <= part.end()) return on(part.index.get(), part.start);
  for (const LinePart& part : state.parts_before)
    if (lo >= part.start && hi <= part.end()) return on(part.index.get(), part.start);
  return std::nullopt;
}

void RangeCache::read_tail(LineState& state, RangeIndex::Line line, std::uint32_t number, std::uint64_t lo,
                           std::uint64_t hi) {
  const std::uint64_t indexed = state.indexed();
  const std::uint64_t from = std::max(lo, indexed), to = std::min(hi, state.filled);
  if (from >= to || state.parts_refused) return;
  // The tail's places that ranges have read: indexed apart once reading
  // them cell by cell has cost a few walks of them.
  state.tail_work += to - from;
  index_tail(state, state.parts, state.tail_work, indexed, std::min(state.reach, state.filled), line, number);
}

void RangeCache::read_tail_before(LineState& state, RangeIndex::Line line, std::uint32_t number, std::uint64_t lo,
                                  std::uint64_t hi) {
  // The mirror of read_tail, for a line whose formulas fill it from the
  // bottom, each reading the places below its own.
  const std::uint64_t start = state.indexed_start();
  const std::uint64_t to = std::min(hi, start);
  if (lo >= to || state.parts_refused) return;
  state.tail_before_work += to - lo;
  index_tail(state, state.parts_before, state.tail_before_work, state.low, start, line, number);
}

void RangeCache::index_tail(LineState& state, std::vector<LinePart>& parts, std::uint64_t& work, std::uint64_t first,
                            std::uint64_t end, RangeIndex::Line line, std::uint32_t number) {
  const std::uint64_t stretch = end - first;
  if (stretch < kTailPart || work < kTailReads * stretch) return;
  bool over_budget = false;
  auto part = made_for_line(state, RangeIndex::build_part(sheet_, line, number, first, end, budget_, over_budget),
                            over_budget);
  // Stopped, or too large: the tail is read from the sheet, as it was.
  if (part == nullptr) return;
  parts.push_back(LinePart{std::move(part), first});
  work = 0;
  // The last kPartsMerged parts, once alike in size, are made one, and so
  // on back, as a counter carries: the parts grow along the line by that
  // factor, so a range reads a few of each size, and each place is indexed
  // again a few times. A merge made from the sheet holds its stretch twice
  // while it is made; one that is stopped or refused leaves the parts as
  // they were.
  while (parts.size() >= kPartsMerged) {
    const LinePart& oldest = parts[parts.size() - kPartsMerged];
    const LinePart& newest = parts.back();
    if (oldest.index->size() >= kPartsMerged * newest.index->size()) break;
    // After the head the parts run along the line, before it back.
    const std::uint64_t from = std::min(oldest.start, newest.start);
    const std::uint64_t to = std::max(oldest.end(), newest.end());
    auto merged = made_for_line(state, RangeIndex::build_part(sheet_, line, number, from, to, budget_, over_budget),
                                over_budget);
    if (merged == nullptr) return;
    parts.resize(parts.size() - (kPartsMerged - 1));
    parts.back() = LinePart{std::move(merged), from};
  }
  fold_parts_into_head(state, line, number);
}

void RangeCache::fold_parts_into_head(LineState& state, RangeIndex::Line line, std::uint32_t number) {
  // Once the parts hold as many places as the head, the head is made again
  // over them all: it doubles at least each time. A head from the line's
  // first place is the line's own index; one from further on, a stretch.
  const std::uint64_t first = state.indexed_start(), end = state.indexed();
  const std::uint64_t head = state.head_end - state.head_start;
  if ((end - state.head_end) + (state.head_start - first) < head) return;
  bool over_budget = false;
  auto made = made_for_line(state,
                            first == 0 ? RangeIndex::build_line(sheet_, line, number, budget_, over_budget, end)
                                       : RangeIndex::build_part(sheet_, line, number, first, end, budget_, over_budget),
                            over_budget);
  if (made == nullptr) return;
  slots_[state.slot].index = std::move(made);
  state.parts.clear();
  state.parts_before.clear();
  state.head_base = state.head_start = first;
  state.head_end = end;
}

std::unique_ptr<RangeIndex> RangeCache::made_for_line(LineState& state, std::unique_ptr<RangeIndex> made,
                                                      bool over_budget) {
  if (made == nullptr) {
    state.parts_refused = over_budget;
    return nullptr;
  }
  ++builds_;
  ++generation_;
  made->reports_to(regions_, state.slot);
  return made;
}

std::uint64_t RangeCache::line_cost(RangeIndex::Line line) const {
  // A column's walk visits every stored row; a row's, its cells.
  if (line == RangeIndex::Line::Column) return std::max<std::uint64_t>(1, sheet_.row_count());
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(sheet_.size(), kMaxSheetColumns));
}

const RangeIndex* RangeCache::build_line(RangeIndex::Line line, std::uint32_t number, LineState& state) {
  bool over_budget = false;
  auto made = RangeIndex::build_line(sheet_, line, number, budget_, over_budget);
  if (made == nullptr) {
    // Stopped: built again at the next read. Too large: never.
    state.never = over_budget;
    return nullptr;
  }
  ++builds_;
  const RangeIndex* index = made.get();
  state.slot = keep(std::move(made), line_key(line, number), true);
  start_line(state);
  return index;
}

void RangeCache::start_line(LineState& state) {
  const std::uint64_t size = slots_[state.slot].index->size();
  state.work = 0;
  state.head_base = state.head_start = 0;
  state.head_end = size;
  state.parts.clear();
  state.parts_before.clear();
  state.filled = size;
  state.reach = state.recent_reach = 0;
  state.low = state.recent_low = UINT64_MAX;
  state.tail_work = state.tail_before_work = 0;
  state.parts_refused = false;
}

std::uint32_t RangeCache::keep(std::unique_ptr<RangeIndex> index, const Key& key, bool line) {
  std::uint32_t slot = 0;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  index->watched_by(regions_, slot);
  slots_[slot] = Slot{std::move(index), key, line};
  ++generation_;
  return slot;
}

const RangeIndex* RangeCache::line_index(RangeIndex::Line line, std::uint32_t number) const {
  const auto it = lines_.find(line_key(line, number));
  if (it == lines_.end() || it->second.slot == kNoSlot) return nullptr;
  return slots_[it->second.slot].index.get();
}

bool RangeCache::stored_into_line(LineState& state, std::uint64_t p) {
  ++generation_;
  const std::uint64_t reach = state.recent_reach, low = state.recent_low;
  state.recent_reach = 0;
  state.recent_low = UINT64_MAX;
  // Into the tail, or past the line's last value, or before the places
  // the indexes answer for: read from the sheet.
  if (p >= state.indexed()) {
    state.filled = std::max(state.filled, p + 1);
    return true;
  }
  if (p < state.indexed_start()) return true;
  // Within a part: a value it holds changed.
  if (p < state.head_start || p >= state.head_end) return false;
  // Within the head. Where no range read since the last value stored into
  // the line reached that far (the formulas of one run filling the line
  // from the top read only the places above theirs), the head answers for
  // the places before it, and the rest is tail; where none began there or
  // before (filling it from the bottom, each reading the places below its
  // own), for the places after it, and those before are read from the
  // sheet. Otherwise a value the head holds changed under the ranges that
  // read it.
  if (p >= reach) {
    state.parts.clear();
    state.head_end = p;
    state.filled = std::max(state.filled, p + 1);
    state.tail_work = 0;
    state.reach = reach;
    return true;
  }
  if (p < low) {
    state.parts_before.clear();
    state.head_start = p + 1;
    state.tail_before_work = 0;
    state.low = low;
    return true;
  }
  return false;
}

void RangeCache::drop_line(LineState& state) {
  // Built again once the ranges read without it pay for it again.
  state.slot = kNoSlot;
  state.work = 0;
  state.parts.clear();
  state.parts_before.clear();
  state.parts_refused = false;
}

void RangeCache::cell_changed(std::uint32_t row, std::uint32_t col) {
  running_.cell_changed(row, col);
  if (regions_.empty()) return;
  regions_.owners_holding(row, col, reached_);
  for (const std::uint32_t slot : reached_) {
    Slot& s = slots_[slot];
    if (s.index == nullptr) continue;  // reached through two of its rectangles
    if (s.line) {
      LineState& state = lines_[s.key];
      // Reached once, through its own line rather than a line it sums: a
      // value stored into the line, which may keep its index.
      const auto line = static_cast<RangeIndex::Line>(s.key.first);
      const bool own = line == RangeIndex::Line::Column ? col == s.key.second : row == s.key.second;
      const bool once = std::count(reached_.begin(), reached_.end(), slot) == 1;
      const std::uint32_t place = line == RangeIndex::Line::Column ? row : col;
      if (own && once && stored_into_line(state, place - std::uint64_t{1})) continue;
      drop_line(state);
    } else {
      built_.erase(s.key);
    }
    regions_.forget(slot);
    s.index.reset();
    free_slots_.push_back(slot);
    ++generation_;
  }
  reached_.clear();
}

}  // namespace quarvid
