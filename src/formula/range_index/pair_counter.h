// How many elements of a stretch of a sequence of pairs (x, y) lie in a
// box, x in [x1, x2) and y in [y1, y2), in time proportional to the bits of
// x times the bits of y rather than to the stretch.
//
// The x's are counted by a wavelet matrix (formula/range_index/wavelet_matrix.h): the
// elements of a stretch below a bound on x leave it as one stretch of a
// layout per bit of x. Beside each layout (and the elements' own order)
// lies another wavelet matrix over the y's of the elements in that order,
// which counts those of a leaving stretch within [y1, y2). A wavelet matrix of wavelet matrices: a
// bit per element for each bit of x and of y (with the counts of set bits
// by word, about one and a half), against a list of the elements' places
// walked per question.
//
// Building walks the elements once per bit of x and of y, with interrupt
// points every few thousand (types/interrupt_watch.h): a build the host
// stops gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formula/range_index/wavelet_matrix.h"

namespace quarvid {

class PairCounter {
 public:
  // The counter of the pairs (element i of `xs`, ys[i]), each y below
  // `y_alphabet` (a bound is at most y_alphabet); nothing when stopped.
  static std::optional<PairCounter> make(const WaveletMatrix& xs, std::span<const std::uint32_t> ys,
                                         std::uint32_t y_alphabet);

  // How many of the elements at [a, b) have x in [x1, x2) and y in
  // [y1, y2), with `xs` the matrix the counter was made over, each x below
  // `x_alphabet` (a bound there needs no count).
  std::uint64_t count(const WaveletMatrix& xs, std::size_t a, std::size_t b, std::uint32_t x1, std::uint32_t x2,
                      std::uint32_t y1, std::uint32_t y2, std::uint32_t x_alphabet) const;

  std::size_t bytes() const;

 private:
  // Those at [a, b) with x below `x` and y in [y1, y2).
  std::uint64_t count_below(const WaveletMatrix& xs, std::size_t a, std::size_t b, std::uint32_t x,
                            std::uint32_t y1, std::uint32_t y2) const;
  // Those at [a, b) of one layout with y in [y1, y2).
  std::uint64_t count_within(const WaveletMatrix& ys, std::size_t a, std::size_t b, std::uint32_t y1,
                             std::uint32_t y2) const;

  std::uint32_t y_alphabet_ = 0;
  // The y's in the elements' own order, then in the layout after each bit
  // level of x.
  std::vector<WaveletMatrix> ys_;
};

}  // namespace quarvid
