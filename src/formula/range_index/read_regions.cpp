/*
 * Files each rectangle an owner reads under lanes of columns and blocks of rows, so that a stored
 * cell finds its readers with a few table lookups. Adding picks the kind of lane by the
 * rectangle's width, then marks the lane and notes the block sizes used, which lookups consult to
 * skip empty ones. Forgetting an owner only raises its generation; the stale entries are removed
 * by later lookups that meet them, so a lookup changes the table too.
 */
#include "formula/range_index/read_regions.h"

#include <algorithm>
#include <bit>

namespace quarvid {

namespace {

constexpr unsigned kLevels = 33;  // blocks of 2^0 .. 2^32 rows

std::uint64_t block_key(unsigned level, std::uint64_t row) { return (std::uint64_t{level} << 32) | (row >> level); }

}  // namespace

void ReadRegions::add(const CellRange& rect, Owner owner) {
  if (owner >= generation_.size()) {
    generation_.resize(owner + std::size_t{1}, 0);
    rects_.resize(owner + std::size_t{1}, 0);
  }
  const Entry entry{owner, generation_[owner], rect.c1, rect.c2};
  const std::uint64_t first_band = rect.c1 >> kBandShift, last_band = rect.c2 >> kBandShift;
  if (rect.c2 - rect.c1 < kNarrow) {
    // The 64-bit counter lets the loop end even when the last column is UINT32_MAX.
    for (std::uint64_t c = rect.c1; c <= rect.c2; ++c) add_rows(c, rect.r1, rect.r2, entry);
  } else if (last_band - first_band < kMostBands) {
    for (std::uint64_t band = first_band; band <= last_band; ++band) add_rows(kBand | band, rect.r1, rect.r2, entry);
  } else {
    add_rows(kWide, rect.r1, rect.r2, entry);
  }
  ++rects_[owner];
  ++live_;
}

void ReadRegions::add_rows(std::uint64_t lane, std::uint32_t r1, std::uint32_t r2, const Entry& entry) {
  // The rows [r1, r2] as aligned blocks, each the largest that starts at
  // the next row and ends within them: at most two of each size.
  std::uint64_t from = r1;
  const std::uint64_t end = std::uint64_t{r2} + 1;
  const std::uint64_t number = lane & (kBand - 1);
  std::vector<std::uint8_t>& marks = lane & kBand ? bands_ : columns_;
  // Lanes past the marked range share one flag, which bounds the mark vectors. Marks outlive their
  // owners: a stale one costs a lookup, never a missed reader.
  if ((lane & kWide) || number >= kMarkedLanes) {
    far_ = true;
  } else {
    if (marks.size() <= number) marks.resize(number + 1, 0);
    marks[number] = 1;
  }
  std::uint64_t& sizes = levels_[lane];
  while (from < end) {
    // Alignment caps the size, then the loop shrinks it to fit: rows 3 to 10 become 3, 4-7, 8-9
    // and 10.
    unsigned level = from == 0 ? kLevels - 1 : std::min<unsigned>(kLevels - 1, std::countr_zero(from));
    while (from + (std::uint64_t{1} << level) > end) --level;
    blocks_[std::pair(lane, block_key(level, from))].push_back(entry);
    sizes |= std::uint64_t{1} << level;
    from += std::uint64_t{1} << level;
  }
}

void ReadRegions::owners_holding(std::uint32_t row, std::uint32_t col, std::vector<Owner>& out) {
  if (live_ == 0) return;
  visit(col, row, col, out);
  visit(kBand | (col >> kBandShift), row, col, out);
  visit(kWide, row, col, out);
}

bool ReadRegions::may_hold(std::uint64_t lane) const {
  const std::uint64_t number = lane & (kBand - 1);
  const std::vector<std::uint8_t>& marks = lane & kBand ? bands_ : columns_;
  if ((lane & kWide) || number >= kMarkedLanes) return far_;
  return number < marks.size() && marks[number] != 0;
}

void ReadRegions::visit(std::uint64_t lane, std::uint32_t row, std::uint32_t col, std::vector<Owner>& out) {
  if (!may_hold(lane)) return;
  const auto sizes = levels_.find(lane);
  if (sizes == levels_.end()) return;
  for (std::uint64_t left = sizes->second; left != 0; left &= left - 1) {
    const auto level = static_cast<unsigned>(std::countr_zero(left));
    const auto block = blocks_.find(std::pair(lane, block_key(level, row)));
    if (block == blocks_.end()) continue;
    std::vector<Entry>& entries = block->second;
    for (std::size_t i = 0; i < entries.size();) {
      const Entry& e = entries[i];
      // The last entry takes the stale one's place, so the index stays put to test it next.
      if (e.generation != generation_[e.owner]) {
        // An owner gone: its entry goes where it is met.
        entries[i] = entries.back();
        entries.pop_back();
        continue;
      }
      if (e.c1 <= col && col <= e.c2) out.push_back(e.owner);
      ++i;
    }
  }
}

void ReadRegions::forget(Owner owner) {
  if (owner >= generation_.size()) return;
  ++generation_[owner];
  // Zeroing the owner's count after subtracting it makes a repeated forget harmless to the total.
  live_ -= rects_[owner];
  rects_[owner] = 0;
}

}  // namespace quarvid
