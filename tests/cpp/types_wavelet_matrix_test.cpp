// The wavelet matrix's counts and weights against the elements counted one
// by one: random sequences of every length around a word's 64 bits, bounds
// at the alphabet's ends and at powers of two, stretches empty or whole,
// and a build the host stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "types/interrupt_watch.h"
#include "types/wavelet_matrix.h"

namespace quarvid {
namespace {

TEST(WaveletMatrix, CountsAndWeighsEveryStretchBelowEveryBound) {
  std::mt19937 rng(5);
  for (const std::uint32_t alphabet : {1u, 2u, 3u, 4u, 7u, 8u, 64u, 100u, 1u << 12}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                std::size_t{200}}) {
      std::vector<std::uint32_t> symbols(n);
      std::vector<double> weight(n);
      std::vector<std::uint8_t> counts(n);
      for (std::size_t i = 0; i < n; ++i) {
        symbols[i] = rng() % alphabet;
        weight[i] = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 8;  // eighths: exact sums
        counts[i] = rng() % 4 != 0;
      }
      const auto m = WaveletMatrix::make(symbols, alphabet);
      ASSERT_TRUE(m);
      const auto w = m->weigh(weight, counts);
      ASSERT_TRUE(w);
      ASSERT_EQ(m->size(), n);
      for (int trial = 0; trial < 300; ++trial) {
        std::size_t a = n == 0 ? 0 : rng() % (n + 1), b = n == 0 ? 0 : rng() % (n + 1);
        if (a > b) std::swap(a, b);
        if (trial == 0) a = 0, b = n;  // the whole sequence
        // Bounds at 0, at the alphabet itself and in between.
        const std::uint32_t x = trial % 5 == 0 ? alphabet : trial % 7 == 0 ? 0 : rng() % (alphabet + 1);
        std::uint64_t count = 0, counted = 0;
        double sum = 0;
        for (std::size_t i = a; i < b; ++i) {
          if (symbols[i] >= x) continue;
          ++count;
          sum += weight[i];
          counted += counts[i];
        }
        ASSERT_EQ(m->count_below(a, b, x), count) << alphabet << " " << n << " [" << a << "," << b << ") " << x;
        const auto [got_sum, got_count] = m->weight_below(a, b, x, *w);
        ASSERT_EQ(got_sum, sum) << alphabet << " " << n << " [" << a << "," << b << ") " << x;
        ASSERT_EQ(got_count, counted);
      }
    }
  }
}

struct StopAtOnce {
  static bool ask(void*) { return true; }
};

TEST(WaveletMatrix, AStoppedBuildGivesNothing) {
  std::vector<std::uint32_t> symbols(3 * kInterruptLoopTurns, 1);
  InterruptWatch watch({&StopAtOnce::ask, nullptr}, 0);
  EXPECT_FALSE(WaveletMatrix::make(symbols, 2));
}

}  // namespace
}  // namespace quarvid
