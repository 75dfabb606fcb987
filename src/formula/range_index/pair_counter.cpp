#include "formula/range_index/pair_counter.h"

#include <array>
#include <utility>

namespace quarvid {

std::optional<PairCounter> PairCounter::make(const WaveletMatrix& xs, std::span<const std::uint32_t> ys,
                                             std::uint32_t y_alphabet) {
  PairCounter counter;
  counter.ys_.reserve(xs.levels() + 1);
  counter.y_alphabet_ = y_alphabet;
  // The elements in their own order first: a run of x's to the end of
  // theirs counts them there at once.
  auto top = WaveletMatrix::make(ys, y_alphabet);
  if (!top) return std::nullopt;
  counter.ys_.push_back(std::move(*top));
  std::vector<std::uint32_t> laid(xs.size());
  const bool walked = xs.for_each_layout([&](unsigned, std::span<const std::uint32_t> order) {
    for (std::size_t i = 0; i < order.size(); ++i) laid[i] = ys[order[i]];
    auto level = WaveletMatrix::make(laid, y_alphabet);
    if (!level) return false;
    counter.ys_.push_back(std::move(*level));
    return true;
  });
  if (!walked) return std::nullopt;
  return counter;
}

std::uint64_t PairCounter::count_within(const WaveletMatrix& ys, std::size_t a, std::size_t b, std::uint32_t y1,
                                        std::uint32_t y2) const {
  // A bound at either end of the y's needs no count.
  const std::uint64_t below_y2 = y2 >= y_alphabet_ ? b - a : ys.count_below(a, b, y2);
  return below_y2 - (y1 == 0 ? 0 : ys.count_below(a, b, y1));
}

std::uint64_t PairCounter::count_below(const WaveletMatrix& xs, std::size_t a, std::size_t b, std::uint32_t x,
                                       std::uint32_t y1, std::uint32_t y2) const {
  if (x == 0) return 0;
  // Every x lies below a bound past the last level's reach.
  if (xs.levels() < 32 && (x >> xs.levels()) != 0) return count_within(ys_.front(), a, b, y1, y2);
  // The stretches that leave below x, one per level at most, counted
  // together: each is a walk down a matrix of y's whose reads miss the
  // cache on a long line, and walked side by side their misses overlap.
  std::array<WaveletMatrix::Stretch, 33> leaving;
  std::size_t n = 0;
  std::uint64_t all = 0;
  xs.for_each_below(a, b, x, [&](unsigned level, std::size_t from, std::size_t to) {
    leaving[n++] = {&ys_[level + 1], from, to};
    all += to - from;
  });
  const std::span<WaveletMatrix::Stretch> stretches(leaving.data(), n);
  std::uint64_t below_y1 = 0;
  if (y1 != 0) {
    std::array<WaveletMatrix::Stretch, 33> copy = leaving;  // the walk moves its stretches
    below_y1 = WaveletMatrix::count_below_together(std::span(copy.data(), n), y1);
  }
  // A bound at the end of the y's needs no count.
  const std::uint64_t below_y2 = y2 >= y_alphabet_ ? all : WaveletMatrix::count_below_together(stretches, y2);
  return below_y2 - below_y1;
}

std::uint64_t PairCounter::count(const WaveletMatrix& xs, std::size_t a, std::size_t b, std::uint32_t x1,
                                 std::uint32_t x2, std::uint32_t y1, std::uint32_t y2, std::uint32_t x_alphabet) const {
  if (a >= b || x1 >= x2 || y1 >= y2) return 0;
  const std::uint64_t below_x2 =
      x2 >= x_alphabet ? count_within(ys_.front(), a, b, y1, y2) : count_below(xs, a, b, x2, y1, y2);
  return below_x2 - count_below(xs, a, b, x1, y1, y2);
}

std::size_t PairCounter::bytes() const {
  std::size_t n = ys_.capacity() * sizeof(WaveletMatrix);
  for (const WaveletMatrix& ys : ys_) n += ys.bytes();
  return n;
}

}  // namespace quarvid
