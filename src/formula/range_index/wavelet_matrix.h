// How many elements of a stretch of a sequence of whole numbers lie below a
// bound, and what weights they carry, in time proportional to the bits of
// the numbers rather than to the stretch.
//
// A wavelet matrix: the sequence's elements are laid out once per bit of
// the numbers, from the highest bit down, each layout the one before it
// split stably by that bit (zeros first); a bit vector per layout, with
// the count of its set bits before each 64-bit word held beside the word,
// says where each element goes next. Following the stretch [a, b) down the
// layouts, the elements below x leave it at each bit where x has a one and
// they a zero. Weights are prefix sums along the zeros of each layout, so
// the weights of the elements that leave are one difference per bit.
//
// Building walks the elements once per bit with an interrupt point every
// few thousand (types/interrupt_watch.h): a build the host stops gives
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quarvid {

class WaveletMatrix {
 public:
  // The counter of `symbols`, each below `alphabet` (a bound x is at most
  // `alphabet`); nothing when stopped.
  static std::optional<WaveletMatrix> make(std::span<const std::uint32_t> symbols, std::uint32_t alphabet);

  std::size_t size() const { return size_; }
  // How many of the elements at [a, b) are below x.
  std::uint64_t count_below(std::size_t a, std::size_t b, std::uint32_t x) const;

  // Weights of the elements, summed along the layouts of the highest
  // levels: sum[l][i] and count[l][i] total the first i zeros of the
  // layout after bit level l (only zeros ever leave a stretch, so the ones
  // need no sums). count is empty when every element counts: a count is
  // then the zeros' own. The sums are differences of prefix sums: exact
  // only for weights that add up exactly in any order.
  struct Weights {
    std::vector<std::vector<double>> sum;  // one per level kept, from the highest
    std::vector<std::vector<std::uint32_t>> count;
    std::size_t bytes() const;
  };
  unsigned levels() const { return static_cast<unsigned>(levels_.size()); }
  // What weigh() takes for the `kept` highest levels.
  std::size_t weights_bytes(unsigned kept, bool every_one_counts) const;
  // The weights of each element (weight[i] of element i) and whether it
  // counts, summed along the `kept` highest levels (a coarser table: less
  // memory, more elements left to the caller); nothing when stopped.
  std::optional<Weights> weigh(std::span<const double> weight, std::span<const std::uint8_t> counts,
                               unsigned kept) const;
  // The total weight and count of the elements at [a, b) below x, but for
  // those whose symbol lies in [rest, x): below the levels the weights
  // keep, where they are not told apart. rest is x with all weights kept.
  struct Below {
    double sum = 0;
    std::uint64_t count = 0;
    std::uint32_t rest = 0;
  };
  Below weight_below(std::size_t a, std::size_t b, std::uint32_t x, const Weights& w) const;

  // f(level, order) for the layout after each bit level, from the highest:
  // order[i] is the element at the layout's place i. False when stopped.
  template <typename F>
  bool for_each_layout(F&& f) const;
  // f(level, a, b) for each stretch [a, b) of the layout after a bit level
  // that the elements of [a, b) below x leave there: together they are
  // those elements, each once.
  template <typename F>
  void for_each_below(std::size_t a, std::size_t b, std::uint32_t x, F&& f) const;

  std::size_t bytes() const;

  // count_below(a, b, x) of each stretch, each of its own matrix, added up.
  // Where the matrices have as many levels, the stretches go down level by
  // level side by side: the counts' reads of one are cache misses that
  // overlap those of the others instead of following them.
  struct Stretch {
    const WaveletMatrix* matrix;
    std::size_t a, b;
  };
  static std::uint64_t count_below_together(std::span<Stretch> stretches, std::uint32_t x);

 private:
  struct Level {
    // A word of bits beside the count of set bits in the words before it:
    // a count reads one cache line, not two. One more word than the bits
    // need ends it.
    struct Word {
      std::uint64_t bits;
      std::uint64_t ones_before;
    };
    std::vector<Word> words;
    std::size_t zeros = 0;
    std::size_t ones(std::size_t i) const;  // set bits among the first i
    bool bit(std::size_t i) const { return (words[i / 64].bits >> (i % 64)) & 1; }
  };
  std::size_t size_ = 0;
  std::vector<Level> levels_;  // from the highest bit down
  // The next layout's order from this one's, split by the level's bits.
  bool next_layout(const Level& level, const std::vector<std::uint32_t>& now, std::vector<std::uint32_t>& next,
                   std::uint64_t& turn) const;
};

template <typename F>
bool WaveletMatrix::for_each_layout(F&& f) const {
  std::vector<std::uint32_t> now(size_), next(size_);
  for (std::size_t i = 0; i < size_; ++i) now[i] = static_cast<std::uint32_t>(i);
  std::uint64_t turn = 0;
  for (unsigned l = 0; l < levels_.size(); ++l) {
    if (!next_layout(levels_[l], now, next, turn)) return false;
    now.swap(next);
    if (!f(l, std::span<const std::uint32_t>(now))) return false;
  }
  return true;
}

template <typename F>
void WaveletMatrix::for_each_below(std::size_t a, std::size_t b, std::uint32_t x, F&& f) const {
  const auto levels = static_cast<unsigned>(levels_.size());
  for (unsigned l = 0; l < levels && a < b; ++l) {
    const Level& level = levels_[l];
    const std::size_t ones_a = level.ones(a), ones_b = level.ones(b);
    if ((x >> (levels - 1 - l)) & 1) {
      // The zeros leave: in the next layout they stand at [a - ones_a, b - ones_b).
      if (a - ones_a < b - ones_b) f(l, a - ones_a, b - ones_b);
      a = level.zeros + ones_a;
      b = level.zeros + ones_b;
    } else {
      a -= ones_a;
      b -= ones_b;
    }
  }
}

}  // namespace quarvid
