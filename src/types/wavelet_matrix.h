// How many elements of a stretch of a sequence of whole numbers lie below a
// bound, and what weights they carry, in time proportional to the bits of
// the numbers rather than to the stretch.
//
// A wavelet matrix: the sequence's elements are laid out once per bit of
// the numbers, from the highest bit down, each layout the one before it
// split stably by that bit (zeros first); a bit vector per layout, with
// counts of its set bits by 64-bit word, says where each element goes next.
// Following the stretch [a, b) down the layouts, the elements below x leave
// it at each bit where x has a one and they a zero. Weights are prefix sums
// along each layout, so the weights of the elements that leave are one
// difference per bit.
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

  // Weights of the elements, summed along each layout: sum[l][i] and
  // count[l][i] total the first i elements of the layout after bit level l.
  // The sums are differences of prefix sums: exact only for weights that
  // add up exactly in any order.
  struct Weights {
    std::vector<std::vector<double>> sum;
    std::vector<std::vector<std::uint32_t>> count;
    std::size_t bytes() const;
  };
  // The weights of each element (weight[i] of element i) and whether it
  // counts; nothing when stopped.
  std::optional<Weights> weigh(std::span<const double> weight, std::span<const std::uint8_t> counts) const;
  // The total weight and count of the elements at [a, b) below x.
  std::pair<double, std::uint64_t> weight_below(std::size_t a, std::size_t b, std::uint32_t x,
                                                const Weights& w) const;

  std::size_t bytes() const;

 private:
  struct Level {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> ones_before;  // set bits in the words before each word
    std::size_t zeros = 0;
    std::size_t ones(std::size_t i) const;  // set bits among the first i
    bool bit(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1; }
  };
  std::size_t size_ = 0;
  std::vector<Level> levels_;  // from the highest bit down
};

}  // namespace quarvid
