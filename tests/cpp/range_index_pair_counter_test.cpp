// The counter of pairs against the pairs counted one by one: random
// sequences around a word's 64 bits, boxes at the ends of both alphabets
// and empty ones, stretches empty or whole, and a build the host stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "types/interrupt_watch.h"
#include "formula/range_index/pair_counter.h"
#include "formula/range_index/wavelet_matrix.h"

namespace quarvid {
namespace {

TEST(PairCounter, CountsEveryBoxOfEveryStretch) {
  std::mt19937 rng(9);
  for (const std::uint32_t xa : {1u, 2u, 5u, 64u, 300u}) {
    for (const std::uint32_t ya : {1u, 2u, 7u, 129u}) {
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{300}}) {
        std::vector<std::uint32_t> xs(n), ys(n);
        for (std::size_t i = 0; i < n; ++i) {
          xs[i] = rng() % xa;
          ys[i] = rng() % ya;
        }
        const auto matrix = WaveletMatrix::make(xs, xa);
        ASSERT_TRUE(matrix);
        const auto counter = PairCounter::make(*matrix, ys, ya);
        ASSERT_TRUE(counter);
        const auto bound = [&](std::uint32_t alphabet, int trial) {
          return trial % 5 == 0 ? alphabet : trial % 7 == 0 ? 0 : static_cast<std::uint32_t>(rng() % (alphabet + 1));
        };
        for (int trial = 0; trial < 200; ++trial) {
          std::size_t a = n == 0 ? 0 : rng() % (n + 1), b = n == 0 ? 0 : rng() % (n + 1);
          if (a > b) std::swap(a, b);
          if (trial == 0) a = 0, b = n;
          std::uint32_t x1 = bound(xa, trial), x2 = bound(xa, trial / 2), y1 = bound(ya, trial / 3),
                        y2 = bound(ya, trial + 1);
          if (trial % 3 == 0) x1 = 0;  // a run from the first x
          std::uint64_t want = 0;
          for (std::size_t i = a; i < b; ++i)
            if (xs[i] >= x1 && xs[i] < x2 && ys[i] >= y1 && ys[i] < y2) ++want;
          ASSERT_EQ(counter->count(*matrix, a, b, x1, x2, y1, y2, xa), want)
              << xa << " " << ya << " " << n << " [" << a << "," << b << ") x [" << x1 << "," << x2 << ") y [" << y1
              << "," << y2 << ")";
        }
      }
    }
  }
}

struct StopPairsAtOnce {
  static bool ask(void*) { return true; }
};

TEST(PairCounter, AStoppedBuildGivesNothing) {
  std::vector<std::uint32_t> xs(3 * kInterruptLoopTurns, 1), ys(xs.size(), 0);
  const auto matrix = WaveletMatrix::make(xs, 2);
  ASSERT_TRUE(matrix);
  InterruptWatch watch({&StopPairsAtOnce::ask, nullptr}, 0);
  EXPECT_FALSE(PairCounter::make(*matrix, ys, 1));
}

}  // namespace
}  // namespace quarvid
