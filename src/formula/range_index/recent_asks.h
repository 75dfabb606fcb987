// The last few asks for a part made only at its second ask.
#pragma once

#include <cstdint>

namespace quarvid {

// The keys of the last sixteen asks. A part asked for once (a running
// window, what lies beside a line) is not made, so that what each formula
// asks of its own, such as a filter '">"&C9', costs nothing; one asked for
// again among the last sixteen is.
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

}  // namespace quarvid
