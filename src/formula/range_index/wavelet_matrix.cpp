/*
 * Splits a sequence of whole numbers bit by bit from the highest, and keeps per bit only a vector
 * of bits with running counts, not the numbers themselves. A query carries a stretch from layout
 * to layout with two rank reads per bit, and adds up the elements that part from the bound by
 * having a zero where it has a one. The weighted queries follow the same path, but need tables
 * built beforehand from the same matrix, and these may stop short of the lowest bits. Both builds
 * can be interrupted and then return nothing, so a matrix that exists is complete and is only read
 * afterwards.
 */
#include "formula/range_index/wavelet_matrix.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "types/interrupt_watch.h"

namespace quarvid {

namespace {

// The set bits of a word, inline: without a target that has the
// instruction, std::popcount is a library call, and a count is two of
// them per bit of the numbers.
inline std::size_t set_bits(std::uint64_t x) {
  // Each pair of bits becomes its own count: 11 is 3 - 1 = 2, 10 is 2 - 1 = 1.
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  // The multiplication adds the eight byte counts into the top byte; their total is at most 64, so
  // it cannot overflow there.
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace

// Takes i up to and including the sequence's length. For i = 70 it adds the count held before word
// 1 to the set bits among that word's lowest six.
std::size_t WaveletMatrix::Level::ones(std::size_t i) const {
  const std::size_t word = i / 64;
  const std::size_t within = i % 64;
  const Word& w = words[word];
  std::size_t n = w.ones_before;
  if (within != 0) n += set_bits(w.bits & ((std::uint64_t{1} << within) - 1));
  return n;
}

// The alphabet itself must fit in the bits: for 8 there are four levels, as with three a bound of
// 8 would read as 0. Symbols 3, 1, 2, 0 with alphabet 3 take two levels: the high bit lays them
// out as 1, 0, 3, 2 with two zeros, the low bit then as 0, 2, 1, 3.
std::optional<WaveletMatrix> WaveletMatrix::make(std::span<const std::uint32_t> symbols, std::uint32_t alphabet) {
  WaveletMatrix m;
  m.size_ = symbols.size();
  // Bits enough for every bound up to the alphabet itself.
  const unsigned levels = std::max<unsigned>(1, static_cast<unsigned>(std::bit_width(alphabet)));
  const std::size_t words = (m.size_ + 63) / 64;
  std::vector<std::uint32_t> now(symbols.begin(), symbols.end()), next(m.size_);
  std::uint64_t turn = 0;
  m.levels_.reserve(levels);
  for (unsigned l = 0; l < levels; ++l) {
    const unsigned shift = levels - 1 - l;
    Level level;
    // The extra word holds no bits, only the total count, so that a rank at the very end has a
    // word to read when the length is a multiple of 64.
    level.words.assign(words + 1, Level::Word{0, 0});
    std::size_t ones = 0;
    for (std::size_t i = 0; i < m.size_; ++i) {
      if (!interrupt_every(turn++)) return std::nullopt;
      if ((now[i] >> shift) & 1) {
        level.words[i / 64].bits |= std::uint64_t{1} << (i % 64);
        ++ones;
      }
    }
    for (std::size_t w = 0; w < words; ++w)
      level.words[w + 1].ones_before = level.words[w].ones_before + set_bits(level.words[w].bits);
    level.zeros = m.size_ - ones;
    // The next layout: the zeros in their order, then the ones.
    std::size_t zero = 0, one = level.zeros;
    for (std::size_t i = 0; i < m.size_; ++i) {
      if ((now[i] >> shift) & 1) next[one++] = now[i];
      else next[zero++] = now[i];
    }
    now.swap(next);
    m.levels_.push_back(std::move(level));
  }
  return m;
}

// With 3, 1, 2, 0 and x = 3 over [0, 3): at the high bit one zero leaves (the 1) and the stretch
// becomes [2, 4); at the low bit another leaves (the 2), giving 2. What remains at the end equals
// x and is not counted.
std::uint64_t WaveletMatrix::count_below(std::size_t a, std::size_t b, std::uint32_t x) const {
  if (a >= b) return 0;
  const auto levels = static_cast<unsigned>(levels_.size());
  std::uint64_t below = 0;
  // Once no element of the stretch shares x's bits so far, none is left.
  for (unsigned l = 0; l < levels && a < b; ++l) {
    const Level& level = levels_[l];
    const std::size_t ones_a = level.ones(a), ones_b = level.ones(b);
    if ((x >> (levels - 1 - l)) & 1) {
      below += (b - ones_b) - (a - ones_a);  // the zeros leave, all below x
      a = level.zeros + ones_a;
      b = level.zeros + ones_b;
    } else {
      a -= ones_a;
      b -= ones_b;
    }
  }
  return below;
}

std::uint64_t WaveletMatrix::count_below_together(std::span<Stretch> stretches, std::uint32_t x) {
  if (stretches.empty()) return 0;
  const auto levels = static_cast<unsigned>(stretches.front().matrix->levels_.size());
  std::uint64_t below = 0;
  bool alike = true;
  for (const Stretch& s : stretches) alike = alike && s.matrix->levels_.size() == levels;
  // One shift and one level index serve all stretches below, which holds only for equal depths;
  // otherwise each matrix goes down alone.
  if (!alike) {
    for (const Stretch& s : stretches) below += s.matrix->count_below(s.a, s.b, x);
    return below;
  }
  for (unsigned l = 0; l < levels; ++l) {
    const bool one = (x >> (levels - 1 - l)) & 1;
    for (Stretch& s : stretches) {
      // A stretch that has run empty is passed over, while the others go on. Those still going are
      // moved in place, so the caller's stretches are spent after the call.
      if (s.a >= s.b) continue;
      const Level& level = s.matrix->levels_[l];
      const std::size_t ones_a = level.ones(s.a), ones_b = level.ones(s.b);
      if (one) {
        below += (s.b - ones_b) - (s.a - ones_a);
        s.a = level.zeros + ones_a;
        s.b = level.zeros + ones_b;
      } else {
        s.a -= ones_a;
        s.b -= ones_b;
      }
    }
  }
  return below;
}

std::size_t WaveletMatrix::weights_bytes(unsigned kept, bool every_one_counts) const {
  const std::size_t per = sizeof(double) + (every_one_counts ? 0 : sizeof(std::uint32_t));
  std::size_t n = 0;
  // One entry more than the zeros, for the leading 0 of the prefix sums, as weigh() allocates
  // them.
  for (unsigned l = 0; l < kept && l < levels_.size(); ++l) n += (levels_[l].zeros + 1) * per;
  return n;
}

std::optional<WaveletMatrix::Weights> WaveletMatrix::weigh(std::span<const double> weight,
                                                           std::span<const std::uint8_t> counts,
                                                           unsigned kept) const {
  Weights w;
  const std::size_t levels = std::min<std::size_t>(kept, levels_.size());
  const bool every_one_counts = std::all_of(counts.begin(), counts.end(), [](std::uint8_t c) { return c != 0; });
  w.sum.resize(levels);
  if (!every_one_counts) w.count.resize(levels);
  if (levels == 0) return w;
  // The walk down the layouts ends at the last level kept.
  bool done = false;
  const bool walked = for_each_layout([&](unsigned l, std::span<const std::uint32_t> now) {
    done = l + 1 >= levels;
    const Level& level = levels_[l];
    std::vector<double>& sum = w.sum[l];
    sum.assign(level.zeros + 1, 0.0);
    // In the layout after the split the zeros stand first, so its first places are exactly them;
    // now[i] leads back to the element's original index, by which the weights are given.
    for (std::size_t i = 0; i < level.zeros; ++i) sum[i + 1] = sum[i] + weight[now[i]];
    if (!every_one_counts) {
      std::vector<std::uint32_t>& count = w.count[l];
      count.assign(level.zeros + 1, 0);
      for (std::size_t i = 0; i < level.zeros; ++i) count[i + 1] = count[i] + counts[now[i]];
    }
    return !done;
  });
  // The walk returns false both when interrupted and when ended on purpose after the last level
  // kept; only done tells them apart.
  if (!walked && !done) return std::nullopt;  // stopped
  return w;
}

// Splits by the stored bits, since the symbols are not kept, and must order elements just as
// make() did. On false, next is only partly filled.
bool WaveletMatrix::next_layout(const Level& level, const std::vector<std::uint32_t>& now,
                                std::vector<std::uint32_t>& next, std::uint64_t& turn) const {
  std::size_t zero = 0, one = level.zeros;
  for (std::size_t i = 0; i < size_; ++i) {
    if (!interrupt_every(turn++)) return false;
    if (level.bit(i)) next[one++] = now[i];
    else next[zero++] = now[i];
  }
  return true;
}

WaveletMatrix::Below WaveletMatrix::weight_below(std::size_t a, std::size_t b, std::uint32_t x,
                                                 const Weights& w) const {
  Below below;
  const auto levels = static_cast<unsigned>(levels_.size());
  const auto kept = static_cast<unsigned>(w.sum.size());
  // The symbols that share x's bits down to the last level kept and lie
  // below x are not told apart from the others.
  const unsigned loose = levels - kept;
  // With four levels, two kept and x = 13, rest is 12: symbols in [12, 13) are left to the caller.
  // With 32 loose bits the shift would be undefined, and rest is 0.
  below.rest = loose >= 32 ? 0 : (x >> loose) << loose;
  if (a >= b) {
    below.rest = x;
    return below;
  }
  for (unsigned l = 0; l < kept; ++l) {
    const Level& level = levels_[l];
    const std::size_t ones_a = level.ones(a), ones_b = level.ones(b);
    const std::size_t zeros_a = a - ones_a, zeros_b = b - ones_b;
    if ((x >> (levels - 1 - l)) & 1) {
      // The zeros leave: in the next layout they stand at [zeros_a, zeros_b).
      below.sum += w.sum[l][zeros_b] - w.sum[l][zeros_a];
      below.count += w.count.empty() ? zeros_b - zeros_a : w.count[l][zeros_b] - w.count[l][zeros_a];
      a = level.zeros + ones_a;
      b = level.zeros + ones_b;
    } else {
      a = zeros_a;
      b = zeros_b;
    }
    if (a >= b) {
      // No element of the stretch shares x's bits this far.
      below.rest = x;
      break;
    }
  }
  return below;
}

// Counts capacity, the memory actually held, which may exceed the entries in use.
std::size_t WaveletMatrix::Weights::bytes() const {
  std::size_t n = 0;
  for (const auto& s : sum) n += s.capacity() * sizeof(double);
  for (const auto& c : count) n += c.capacity() * sizeof(std::uint32_t);
  return n;
}

std::size_t WaveletMatrix::bytes() const {
  std::size_t n = 0;
  for (const Level& level : levels_)
    n += level.words.capacity() * sizeof(Level::Word);
  return n;
}

}  // namespace quarvid
