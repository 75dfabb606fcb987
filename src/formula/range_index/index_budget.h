// The memory the indexes of one recalculation may keep (range_cache.h says
// how much), shared by all of them: a part that would pass it is not made.
#pragma once

#include <cstddef>
#include <vector>

namespace quarvid {

class IndexBudget {
 public:
  explicit IndexBudget(std::size_t bytes) : left_(bytes) {}
  bool take(std::size_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void give_back(std::size_t bytes) { left_ += bytes; }

 private:
  std::size_t left_;
};

// What one structure took from the budget, given back when it goes.
class BudgetShare {
 public:
  explicit BudgetShare(IndexBudget& budget) : budget_(budget) {}
  ~BudgetShare() { budget_.give_back(held_); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  bool take(std::size_t bytes) {
    if (!budget_.take(bytes)) return false;
    held_ += bytes;
    return true;
  }
  // Appends x to v, its growth taken first: false, v as it was, when the
  // budget refuses it. Grows by half again, as a vector of many short
  // lists should not hold twice what it uses.
  template <typename T>
  bool append(std::vector<T>& v, const T& x) {
    if (v.size() == v.capacity()) {
      const std::size_t more = v.capacity() / 2 + 2;
      if (!take(more * sizeof(T))) return false;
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

 private:
  IndexBudget& budget_;
  std::size_t held_ = 0;
};

}  // namespace quarvid
