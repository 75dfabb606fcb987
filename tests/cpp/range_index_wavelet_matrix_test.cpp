// The wavelet matrix's counts and weights against the elements counted one
// by one: random sequences of every length around a word's 64 bits, bounds
// at the alphabet's ends and at powers of two, stretches empty or whole,
// and a build the host stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "formula/range_index/wavelet_matrix.h"
#include "interrupt_hosts.h"
#include "types/interrupt_watch.h"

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
      // Sums along every level, along the highest half, along none; and
      // with every element counted, where the counts are the zeros'.
      const unsigned levels = m->levels();
      for (const unsigned kept : {levels, levels / 2, 0u}) {
        for (const bool all_count : {false, true}) {
          std::vector<std::uint8_t> counted_here = counts;
          if (all_count) counted_here.assign(n, 1);
          const auto w = m->weigh(weight, counted_here, kept);
          ASSERT_TRUE(w);
          const bool every_one = std::all_of(counted_here.begin(), counted_here.end(), [](std::uint8_t c) { return c; });
          EXPECT_EQ(w->bytes(), m->weights_bytes(kept, every_one));
          ASSERT_EQ(m->size(), n);
          for (int trial = 0; trial < 300; ++trial) {
            std::size_t a = n == 0 ? 0 : rng() % (n + 1), b = n == 0 ? 0 : rng() % (n + 1);
            if (a > b) std::swap(a, b);
            if (trial == 0) a = 0, b = n;  // the whole sequence
            // Bounds at 0, at the alphabet itself and in between.
            const std::uint32_t x = trial % 5 == 0 ? alphabet : trial % 7 == 0 ? 0 : rng() % (alphabet + 1);
            const auto got = m->weight_below(a, b, x, *w);
            // The symbols left to the caller share x's bits down to the
            // last level kept.
            const unsigned loose = levels - kept;
            ASSERT_LE(got.rest, x);
            ASSERT_GE(got.rest, (x >> loose) << loose);
            if (kept == levels) {
              ASSERT_EQ(got.rest, x);
            }
            std::uint64_t count = 0, counted = 0;
            double sum = 0;
            for (std::size_t i = a; i < b; ++i) {
              if (symbols[i] >= x) continue;
              ++count;
              if (symbols[i] >= got.rest) continue;
              sum += weight[i];
              counted += counted_here[i];
            }
            ASSERT_EQ(m->count_below(a, b, x), count) << alphabet << " " << n << " [" << a << "," << b << ") " << x;
            ASSERT_EQ(got.sum, sum) << alphabet << " " << n << " [" << a << "," << b << ") " << x << " " << kept;
            ASSERT_EQ(got.count, counted);
          }
        }
      }
    }
  }
}

TEST(WaveletMatrix, AStoppedBuildGivesNothing) {
  std::vector<std::uint32_t> symbols(3 * kInterruptLoopTurns, 1);
  InterruptWatch watch({&testing_interrupts::StopAtOnce::ask, nullptr}, 0);
  EXPECT_FALSE(WaveletMatrix::make(symbols, 2));
}

}  // namespace
}  // namespace quarvid
