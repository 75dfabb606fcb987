// Allocation-failure injection for the tests: the test binary replaces the
// global operator new, which counts allocations and, while a FailNthAllocation
// is alive, throws std::bad_alloc on the n-th one (counted from 0) exactly
// once. Counting in operator new (not in malloc) keeps the hook compatible
// with the sanitizer build, whose allocator stays underneath.
#pragma once

#include <cstdint>
#include <functional>

namespace quarvid::testing_alloc {

class FailNthAllocation {
 public:
  explicit FailNthAllocation(std::uint64_t n);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  // Whether the planned failure happened.
  bool fired() const;
};

// Runs `step(n)` for n = 0, 1, 2, ... with the n-th allocation failing, until
// a run in which the failure did not fire (the step needed fewer than n + 1
// allocations). `step` returns normally in both cases; the sweep returns the
// number of runs that met a failure. Gives up after `limit` runs.
std::uint64_t sweep_allocation_failures(const std::function<void(std::uint64_t n, bool& fired)>& step,
                                        std::uint64_t limit = 100'000);

}  // namespace quarvid::testing_alloc
