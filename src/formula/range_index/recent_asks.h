// The last asks for a part made only at its second ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvid {

// The keys of the last sixteen asks. A part asked for once (what lies
// beside a line) is not made, so that what each formula asks of its own,
// such as a filter '">"&C9', costs nothing; one asked for again among the
// last sixteen is.
struct RecentAsks {
  std::uint64_t keys[16] = {};
  unsigned next = 0;
  // Whether `key` was asked for lately; remembered otherwise.
  bool again(std::uint64_t key) {
    for (const std::uint64_t k : keys)
      if (k == key) return true;
    keys[next] = key;
    next = (next + 1) % (sizeof(keys) / sizeof(keys[0]));
    return false;
  }
};

// The same for questions many formulas of a row may ask in turn, row after
// row (seventeen running totals over one category line, a hundred): the
// last kSets x kWays keys, kWays in each set their bits choose, the oldest
// of a set forgotten first. Asking costs one set's look, whatever the
// number of questions.
class ManyRecentAsks {
 public:
  static constexpr std::size_t kSets = 512, kWays = 8;
  // Whether `key` (a hash: its bits are spread) was asked for lately;
  // remembered otherwise.
  bool again(std::uint64_t key) {
    if (keys_.empty()) keys_.assign(kSets * (kWays + 1), 0);  // the table's rows: a turn, then the keys
    const std::size_t set = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 55) % kSets;
    std::uint64_t* row = keys_.data() + set * (kWays + 1);
    for (std::size_t w = 1; w <= kWays; ++w)
      if (row[w] == key) return true;
    row[1 + row[0]] = key;
    row[0] = (row[0] + 1) % kWays;
    return false;
  }

 private:
  std::vector<std::uint64_t> keys_;
};

}  // namespace quarvid
