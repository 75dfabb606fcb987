#include "vm/column_numbers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "types/merge_sort.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

constexpr std::size_t kMostRuns = 4;
constexpr std::size_t kRowBytes = sizeof(double) + sizeof(std::uint8_t);
constexpr std::size_t kRunRowBytes = sizeof(std::uint32_t) + 3 * sizeof(double);

double number_of(const Value& v) noexcept {
  return v.is_date() ? static_cast<double>(v.as_date()) : v.as_number();
}

// Room for `need` elements, growing by half again so that a column read a
// row further at each ask is not copied at each.
template <typename T>
void grow(std::vector<T>& v, std::size_t need) {
  if (need <= v.capacity()) return;
  v.reserve(std::max(need, v.capacity() + v.capacity() / 2));
}

// The largest (or smallest) of best and x as the aggregates take them:
// NaN is passed over unless every number is NaN, and of equal numbers the
// first stays (so -0 before 0 stays -0).
inline double take(bool have, double best, double x, bool want_max) noexcept {
  if (!have || std::isnan(best) || (!std::isnan(x) && (want_max ? x > best : x < best))) return x;
  return best;
}

}  // namespace

ColumnNumbers::Kind ColumnNumbers::kind_of(const Value& v) noexcept {
  switch (v.kind()) {
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::Date: return kNumber;
    case ValueKind::Empty: return kBlank;
    case ValueKind::Str: return v.as_str().empty() ? kEmptyText : kText;
    case ValueKind::Boolean: return kBoolean;
    case ValueKind::Error: return static_cast<Kind>(kError + static_cast<std::uint8_t>(v.as_error()));
    default: return kOther;
  }
}

std::size_t ColumnNumbers::cost(const Column& column) noexcept {
  std::size_t bytes = sizeof(Column) + column.number.capacity() * sizeof(double) + column.kind.capacity() +
                      column.errors.capacity() * sizeof(std::uint32_t) + column.runs.capacity() * sizeof(Run);
  for (const Run& run : column.runs)
    bytes += run.count.capacity() * sizeof(std::uint32_t) +
             (run.sum.capacity() + run.largest.capacity() + run.smallest.capacity()) * sizeof(double);
  return bytes;
}

void ColumnNumbers::drop(std::uint32_t col) noexcept {
  const auto it = columns_.find(col);
  if (it == columns_.end()) return;
  bytes_ -= cost(*it->second);
  columns_.erase(it);
}

std::size_t ColumnNumbers::limit_of(std::size_t limit) const noexcept {
  limit = std::min(limit, cap_);
  return shared_left_ != nullptr ? std::min(limit, *shared_left_) : limit;
}

const ColumnNumbers::Column* ColumnNumbers::reach(const Sheet& sheet, std::uint32_t col, std::uint32_t last,
                                                  std::size_t limit) noexcept {
  limit = limit_of(limit);
  Column* column = nullptr;
  try {
    auto it = columns_.find(col);
    if (it == columns_.end()) {
      if (bytes_ + sizeof(Column) > limit) return nullptr;
      it = columns_.emplace(col, std::make_unique<Column>()).first;
      bytes_ += cost(*it->second);
      kept_ |= std::uint64_t{1} << (col % 64);
    }
    column = it->second.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (last <= column->blank_to) return column;
  // extend() counts what it grows as it goes, to stop at the limit; what
  // the column holds once it is over (made, refused or out of memory) is
  // counted again from its arrays.
  const std::size_t held = bytes_, before = cost(*column);
  bool made = false;
  try {
    made = extend(sheet, col, *column, last, limit);
  } catch (const std::bad_alloc&) {
  }
  bytes_ = held - before + cost(*column);
  if (!made) {
    drop(col);
    return nullptr;
  }
  return column;
}

bool ColumnNumbers::extend(const Sheet& sheet, std::uint32_t col, Column& column, std::uint32_t last,
                           std::size_t limit) {
  // The rows from the first unknown one to `last` made blank, as far as the
  // sheet's stored rows may reach (a whole-column range over a short
  // column makes its stored rows only), growing further if a value lies
  // past them; each stored value written at its row; then the rows past
  // the last value found are unmade again, known blank up to `last`.
  const std::uint64_t made = column.made();
  const std::uint32_t from = static_cast<std::uint32_t>(column.blank_to + 1);
  const auto grow_to = [&](std::uint64_t rows) {
    if (rows > column.number.capacity()) {
      const std::size_t want = std::max<std::size_t>(rows, column.number.capacity() + column.number.capacity() / 2);
      if (bytes_ + (want - column.number.capacity()) * kRowBytes > limit) return false;
      const std::size_t before = column.number.capacity();
      column.number.reserve(want);
      column.kind.reserve(want);
      bytes_ += (column.number.capacity() - before) * kRowBytes;
    }
    column.number.resize(rows, -0.0);
    column.kind.resize(rows, kBlank);
    return true;
  };
  if (!grow_to(std::min<std::uint64_t>(last, std::uint64_t{from} - 1 + sheet.row_count()))) return false;
  double* number = column.number.data();
  std::uint8_t* kind = column.kind.data();
  std::uint64_t found = made;  // the last row holding a value
  bool within = true;
  const std::size_t old_errors = column.errors.size();
  // In no order: the store then picks the cheapest walk (a lookup per row,
  // its rows in order where it keeps them sorted, or one pass over them),
  // never sorting its rows for this read.
  sheet.for_each_in_unordered(CellRange{from, col, last, col}, [&](std::uint32_t row, std::uint32_t, const Cell& cell) {
    const Value& v = cell.value;
    const Kind k = v.is_number() ? kNumber : kind_of(v);
    if (k == kBlank) return true;
    if (row > column.number.size()) {
      if (!grow_to(std::max<std::uint64_t>(row, column.number.size() * 2 < last ? column.number.size() * 2 : last))) {
        within = false;
        return false;
      }
      number = column.number.data();
      kind = column.kind.data();
    }
    number[row - 1] = k == kNumber ? number_of(v) : -0.0;
    kind[row - 1] = k;
    found = std::max<std::uint64_t>(found, row);
    if (k >= kError) column.errors.push_back(row);
    return true;
  });
  if (!within) return false;
  // The new errors lie below the old ones, but may have come in any order.
  if (!std::is_sorted(column.errors.begin() + static_cast<std::ptrdiff_t>(old_errors), column.errors.end()))
    merge_sort(column.errors, [](std::uint32_t a, std::uint32_t b) { return a < b; });
  column.number.resize(found);
  column.kind.resize(found);
  column.blank_to = last;
  return true;
}

bool ColumnNumbers::extend_run(const Column& column, Run& run, std::uint32_t last, std::size_t limit) {
  const std::uint64_t target = std::min<std::uint64_t>(last, column.made());  // the last row to cover
  if (target < run.end()) return true;
  const std::size_t need = static_cast<std::size_t>(target + 1 - run.first);
  if (need > run.count.capacity()) {
    const std::size_t want = std::max(need, run.count.capacity() + run.count.capacity() / 2);
    if (bytes_ + (want - run.count.capacity()) * kRunRowBytes > limit) return false;
    const std::size_t before = run.count.capacity();
    run.count.reserve(want);
    run.sum.reserve(want);
    run.largest.reserve(want);
    run.smallest.reserve(want);
    bytes_ += (run.count.capacity() - before) * kRunRowBytes;
  }
  std::uint32_t count = run.count.empty() ? 0 : run.count.back();
  double sum = run.sum.empty() ? -0.0 : run.sum.back();
  double largest = run.largest.empty() ? 0.0 : run.largest.back();
  double smallest = run.smallest.empty() ? 0.0 : run.smallest.back();
  for (std::uint64_t row = run.end(); row <= target; ++row) {
    const double x = column.number[row - 1];
    sum += x;
    if (column.kind[row - 1] == kNumber) {
      largest = take(count != 0, largest, x, true);
      smallest = take(count != 0, smallest, x, false);
      ++count;
    }
    run.count.push_back(count);
    run.sum.push_back(sum);
    run.largest.push_back(largest);
    run.smallest.push_back(smallest);
  }
  return true;
}

const ColumnNumbers::Run* ColumnNumbers::run(Column& column, std::uint32_t first, std::uint32_t last,
                                             std::size_t limit) noexcept {
  Run* found = nullptr;
  for (Run& run : column.runs)
    if (run.first == first) found = &run;
  if (found == nullptr) {
    bool grows = false;
    for (const auto& [f, l] : column.asked) grows = grows || (f == first && l != last);
    column.asked[column.asked_next] = {first, last};
    column.asked_next = (column.asked_next + 1) % std::size(column.asked);
    if (!grows) return nullptr;
  }
  // As in reach(): what the runs hold once this is over is counted again.
  const std::size_t held = bytes_, before = cost(column);
  bool made = false;
  try {
    if (found == nullptr) {
      if (column.runs.size() == kMostRuns) {
        found = &*std::min_element(column.runs.begin(), column.runs.end(),
                                   [](const Run& a, const Run& b) { return a.last_used < b.last_used; });
        *found = Run{};
      } else {
        column.runs.reserve(kMostRuns);
        found = &column.runs.emplace_back();
      }
      found->first = first;
    }
    found->last_used = ++uses_;
    made = extend_run(column, *found, last, limit);
  } catch (const std::bad_alloc&) {
    // The run keeps what it had: every entry it holds is right.
  }
  bytes_ = held - before + cost(column);
  return made ? found : nullptr;
}

ColumnNumbers::Totals ColumnNumbers::scan(const Column& column, std::uint32_t first, std::uint64_t last,
                                          std::uint8_t parts) noexcept {
  Totals t;
  const double* number = column.number.data();
  const std::uint8_t* kind = column.kind.data();
  if ((parts & kSum) != 0) {
    // Every row's slot is added: a row without a number holds -0, which
    // leaves any sum as it is.
    double sum = -0.0;
    for (std::uint64_t row = first; row <= last; ++row) sum += number[row - 1];
    t.sum = sum;
  }
  if ((parts & kExtremes) != 0) {
    bool have = false;
    double largest = 0, smallest = 0;
    std::uint64_t count = 0;
    for (std::uint64_t row = first; row <= last; ++row) {
      if (kind[row - 1] != kNumber) continue;
      const double x = number[row - 1];
      ++count;
      largest = take(have, largest, x, true);
      smallest = take(have, smallest, x, false);
      have = true;
    }
    t.numbers = count;
    t.largest = largest;
    t.smallest = smallest;
  } else if ((parts & kCount) != 0) {
    std::uint64_t count = 0;
    for (std::uint64_t row = first; row <= last; ++row) count += kind[row - 1] == kNumber ? 1 : 0;
    t.numbers = count;
  }
  return t;
}

ColumnNumbers::Totals ColumnNumbers::totals(std::uint32_t col, std::uint32_t first, std::uint32_t last,
                                            std::uint8_t parts, std::size_t limit) noexcept {
  limit = limit_of(limit);
  const auto it = columns_.find(col);
  if (it == columns_.end()) return Totals{};  // not reached: the caller reaches first
  Column& column = *it->second;
  const std::uint64_t end = std::min<std::uint64_t>(last, column.made());
  if (end < first) return Totals{};
  if (column.memo_parts != 0 && column.memo_first == first && column.memo_last == last) {
    // The same range again: the parts it lacks added, so that formulas
    // asking it for different parts (a SUM and a MAX of one fixed range in
    // every row) read it once each.
    const std::uint8_t lacking = parts & ~column.memo_parts;
    if (lacking == 0) return column.memo;
    const Totals more = scan(column, first, end, lacking);
    if ((lacking & kSum) != 0) column.memo.sum = more.sum;
    if ((lacking & (kCount | kExtremes)) != 0) column.memo.numbers = more.numbers;
    if ((lacking & kExtremes) != 0) {
      column.memo.largest = more.largest;
      column.memo.smallest = more.smallest;
    }
    column.memo_parts |= lacking;
    return column.memo;
  }
  Totals t;
  if (const Run* r = run(column, first, last, limit)) {
    const std::size_t k = static_cast<std::size_t>(end - first);
    t = Totals{r->count[k], r->sum[k], r->largest[k], r->smallest[k]};
    parts = kAll;
  } else {
    t = scan(column, first, end, parts);
  }
  column.memo_first = first;
  column.memo_last = last;
  column.memo_parts = parts;
  column.memo = t;
  return t;
}

void ColumnNumbers::follow(std::uint32_t row, std::uint32_t col, const Value& v) noexcept {
  const auto it = columns_.find(col);
  if (it == columns_.end()) return;
  Column& column = *it->second;
  const Kind k = kind_of(v);
  const auto forget_memo = [&] {
    if (row <= column.memo_last) column.memo_parts = 0;
  };
  if (row > column.made()) {
    if (row <= column.blank_to && k != kBlank) {
      column.blank_to = row - 1;
      forget_memo();
    }
    return;
  }
  const double x = k == kNumber ? number_of(v) : -0.0;
  const std::uint8_t was = column.kind[row - 1];
  if (was == k && std::bit_cast<std::uint64_t>(column.number[row - 1]) == std::bit_cast<std::uint64_t>(x)) return;
  if (was >= kError && k < kError) {
    const auto at = std::lower_bound(column.errors.begin(), column.errors.end(), row);
    if (at != column.errors.end() && *at == row) column.errors.erase(at);
  } else if (was < kError && k >= kError) {
    try {
      const std::size_t before = column.errors.capacity();
      grow(column.errors, column.errors.size() + 1);
      bytes_ += (column.errors.capacity() - before) * sizeof(std::uint32_t);
      column.errors.insert(std::lower_bound(column.errors.begin(), column.errors.end(), row), row);
    } catch (const std::bad_alloc&) {
      drop(col);
      return;
    }
  }
  column.kind[row - 1] = k;
  column.number[row - 1] = x;
  forget_memo();
  for (Run& run : column.runs) {
    if (run.first > row || row >= run.end()) continue;
    const std::size_t keep = row - run.first;
    run.count.resize(keep);
    run.sum.resize(keep);
    run.largest.resize(keep);
    run.smallest.resize(keep);
  }
}

}  // namespace quarvid
