#include "formula/range_index/exact_sum.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quarvid {

void ExactSum::add_times(double x, std::uint64_t n) {
  if (n == 0) return;
  if (!std::isfinite(x) || (x == 0 && std::signbit(x))) {
    spoiled_ = true;
    return;
  }
  if (x != 0) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);  // [0.5, 1)
    const auto bits = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    low_ = std::min(low_, exponent - 53 + std::countr_zero(bits));
  }
  const auto times = static_cast<double>(n);
  magnitude_ += std::fabs(x) * times;
  sum_ += x * times;
}

void ExactSum::merge(const ExactSum& other) {
  sum_ += other.sum_;
  magnitude_ += other.magnitude_;
  low_ = std::min(low_, other.low_);
  spoiled_ = spoiled_ || other.spoiled_;
}

bool ExactSum::exact() const {
  if (spoiled_) return false;
  if (low_ == INT32_MAX) return true;  // zeros only
  // Every partial magnitude is a multiple of 2^low below 2^(53 + low), so
  // it was added exactly; had one not been, the total would have rounded to
  // 2^(53 + low) or more.
  return magnitude_ < std::ldexp(1.0, 53 + low_);
}

}  // namespace quarvid
