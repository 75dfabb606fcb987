// Sums whose bits do not depend on the order their terms are added in.
#pragma once

#include <climits>
#include <cstdint>

namespace quarvid {

// A sum that comes out the same whatever the order its terms are added in:
// while every term is a multiple of one power of two 2^e (whole numbers,
// halves, ...) and their magnitudes add up to less than 2^(53 + e), every
// partial sum is exact. -0 is left out too, since a sum in order keeps its
// sign where a difference of sums would not. A selection whose numbers pass
// may be summed in any order, or as a difference of sums, and give the bits
// a sum in position order gives.
class ExactSum {
 public:
  void add(double x) { add_times(x, 1); }
  // x added n times.
  void add_times(double x, std::uint64_t n);
  // The terms of another sum added too: the sums of parts of a list, each
  // exact, make the list's exactly when their terms taken together pass.
  void merge(const ExactSum& other);
  double sum() const { return sum_; }
  bool exact() const;

 private:
  double sum_ = 0;
  double magnitude_ = 0;
  int low_ = INT32_MAX;  // the lowest power of two of a term's bits
  bool spoiled_ = false;   // a -0, an infinity or a NaN
};

}  // namespace quarvid
