// The memory the indexes of one recalculation may keep (range_cache.h says
// how much), shared by all of them: a part that would pass it is not made.
// What the sheet keeps beside them from the same budget (its column
// numbers, vm/column_numbers.h) counts as it changes: the indexes take
// only what it leaves, and it keeps no more than the indexes leave.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quarvid {

class IndexBudget {
 public:
  // `beside`, when given, is what is held beside the indexes from the same
  // budget, read at each take.
  explicit IndexBudget(std::size_t bytes, const std::size_t* beside = nullptr)
      : total_(bytes), left_(bytes), beside_(beside) {}
  // Takes `bytes` if `spare` more would be left.
  bool take(std::size_t bytes, std::size_t spare = 0) {
    const std::size_t left = beside_ == nullptr ? left_ : left_ - std::min(left_, *beside_);
    if (bytes > left || spare > left - bytes) return false;
    left_ -= bytes;
    return true;
  }
  void give_back(std::size_t bytes) { left_ += bytes; }
  std::size_t total() const { return total_; }
  // What the indexes leave of the budget, as it changes: the most that
  // may be held beside them.
  const std::size_t& left() const { return left_; }

 private:
  std::size_t total_;
  std::size_t left_;
  const std::size_t* beside_;
};

// What one structure took from the budget, given back when it goes.
class BudgetShare {
 public:
  explicit BudgetShare(IndexBudget& budget) : budget_(budget) {}
  ~BudgetShare() { budget_.give_back(held_); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  bool take(std::size_t bytes, std::size_t spare = 0) {
    if (!budget_.take(bytes, spare)) return false;
    held_ += bytes;
    return true;
  }
  // Appends x to v, its growth taken first (and added to `*taken`), if
  // `spare` bytes of the budget would be left: false, v as it was,
  // otherwise. Grows by half again, as a vector of many short lists should
  // not hold twice what it uses.
  template <typename T>
  bool append(std::vector<T>& v, const T& x, std::size_t* taken = nullptr, std::size_t spare = 0) {
    if (v.size() == v.capacity()) {
      const std::size_t more = v.capacity() / 2 + 2;
      if (!take(more * sizeof(T), spare)) return false;
      if (taken != nullptr) *taken += more * sizeof(T);
      v.reserve(v.capacity() + more);
    }
    v.push_back(x);
    return true;
  }
  // Gives back what a part of the structure took, once it is gone.
  void give_back(std::size_t bytes) {
    held_ -= bytes;
    budget_.give_back(bytes);
  }
  std::size_t held() const { return held_; }
  const IndexBudget& budget() const { return budget_; }

 private:
  IndexBudget& budget_;
  std::size_t held_ = 0;
};

}  // namespace quarvid
