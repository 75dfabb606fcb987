// Indexes over the rectangles that criteria and lookup functions read again
// and again during one recalculation.
//
// A sheet of ten thousand SUMIF or VLOOKUP formulas over one long column
// would otherwise scan that column ten thousand times. A recalculation keeps
// a RangeCache; a function that reads a rectangle asks it for the
// rectangle's index, which is built on the (build_after + 1)-th ask, so a
// rectangle read once or twice costs no more than before. An index answers
// from the stored cells as they were when it was built: the recalculation
// reports every value it stores (cell_changed), which drops each index whose
// rectangles hold the cell, and the cache dies with the recalculation.
//
// Positions are numbered row by row inside the rectangle, as the functions
// list a range. An index never decides a match alone: it narrows the
// positions to candidates, and the caller tests each with the function's
// own rule, so results are those of a plain scan.
//
// Building an index, or a part of one made when first asked for, visits
// every stored cell of its rectangle: every few thousand is an interrupt
// point (types/interrupt_watch.h). A build the host stops is dropped, and
// the index, or that part, answers as one that does not serve the question
// (nothing), so the caller scans: whatever it answers is still right, and
// its scan stops at its own interrupt points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "types/cell_range.h"
#include "types/value.h"

namespace quarvid {

class Sheet;

// A number of the rectangle as criteria compare them, with its position.
struct NumberKey {
  double key;
  std::uint32_t position;
};

// What SUMIF and AVERAGEIF need of a values rectangle along the sorted
// numbers of a criteria rectangle, for selections that are a run of them.
// Only made when every number of the values is a whole number and their
// magnitudes add up to at most 2^53, so that any sum of them is exact and
// the order of adding does not change it.
struct SortedSums {
  std::vector<double> sum;                    // sum[k]: numbers at the first k sorted keys
  std::vector<std::uint32_t> count;           // count[k]: how many numbers among them
  std::vector<std::uint32_t> first_error;     // lowest position of an error among the first k
  std::vector<std::uint32_t> first_error_from;  // ... among the keys from k on
  static constexpr std::uint32_t kNone = UINT32_MAX;
};

class RangeIndex {
 public:
  // The index of `rect` (corners ordered), or nothing when the host stopped
  // the build.
  static std::unique_ptr<RangeIndex> build(const Sheet& sheet, const CellRange& rect);

  const CellRange& rect() const { return rect_; }

  // Ascending positions of the stored values that may equal `v` as the
  // lookups compare (lookup_equal): numbers (Integer, Float, Date) by their
  // value, Booleans by theirs, texts by their A-Z-folded bytes. Nothing for a
  // kind it does not index (Empty, errors, arrays): the caller scans.
  std::optional<std::span<const std::uint32_t>> equal_candidates(const Value& v) const;
  // Ascending positions of the stored numbers (Integer, Float, Date) equal
  // to `x` (-0 and 0 alike; NaN equals nothing).
  std::span<const std::uint32_t> number_candidates(double x) const;
  // Ascending positions of the stored texts that fold to the same bytes as
  // `text` (equal_candidates of that text).
  std::optional<std::span<const std::uint32_t>> text_candidates(std::string_view text) const;
  // Ascending positions of the stored texts that read as the number `x`
  // (typed_number).
  std::optional<std::span<const std::uint32_t>> number_text_candidates(double x) const;
  // Ascending positions of the stored cells holding the error `kind`.
  std::span<const std::uint32_t> error_candidates(ErrorKind kind) const;
  // The stored numbers (Integer, Float, Date: what criteria compare as
  // numbers; NaN left out), sorted by number, equal numbers in position
  // order.
  const std::vector<NumberKey>* sorted_numbers() const;
  // The sums of `values` (corners ordered, read as a list of its own) along
  // sorted_numbers(), or nothing when its numbers do not allow it.
  const SortedSums* sorted_sums(const CellRange& values) const;

  // Whether the index read the cell (its rectangle or a values rectangle).
  bool reads(std::uint32_t row, std::uint32_t col) const;

 private:
  // Positions grouped by a key: bucket b holds positions[start[b], start[b + 1]).
  template <typename Key>
  struct Buckets {
    FlatMap<Key, std::uint32_t> ids;  // key -> bucket
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> positions;
    std::span<const std::uint32_t> find(const Key& key) const;
  };

  RangeIndex(const Sheet& sheet, const CellRange& rect);
  bool fill();

  const Sheet& sheet_;
  CellRange rect_;
  std::uint64_t columns_;
  Buckets<std::uint64_t> numbers_;  // double bits -> positions of numbers
  std::vector<std::uint32_t> booleans_[2];
  std::vector<std::uint32_t> errors_[kErrorKindCount];
  bool any_text_ = false;                                  // a Str value among the stored cells
  mutable std::optional<Buckets<std::string>> texts_;      // Str values, folded
  mutable std::optional<Buckets<std::uint64_t>> text_numbers_;  // Str values that read as numbers
  mutable std::optional<std::vector<NumberKey>> sorted_;
  mutable std::vector<std::pair<CellRange, std::unique_ptr<SortedSums>>> sums_;  // null: not allowed

  std::uint32_t position(std::uint32_t row, std::uint32_t col) const {
    return static_cast<std::uint32_t>((std::uint64_t{row} - rect_.r1) * columns_ + (col - rect_.c1));
  }
  const Buckets<std::string>* texts() const;
  const Buckets<std::uint64_t>* text_numbers() const;
};

class RangeCache {
 public:
  static constexpr unsigned kBuildAfter = 3;

  explicit RangeCache(const Sheet& sheet, unsigned build_after = kBuildAfter)
      : sheet_(sheet), build_after_(build_after) {}

  // The index of `rect` (corners ordered), or nothing while it has been
  // asked for no more than build_after times.
  const RangeIndex* index(const CellRange& rect);
  // The value at (row, col) changed: every index that read it goes.
  void cell_changed(std::uint32_t row, std::uint32_t col);

 private:
  static std::uint64_t low_key(const CellRange& r) { return (std::uint64_t{r.r1} << 32) | r.c1; }
  static std::uint64_t high_key(const CellRange& r) { return (std::uint64_t{r.r2} << 32) | r.c2; }

  const Sheet& sheet_;
  unsigned build_after_;
  FlatMap<std::pair<std::uint64_t, std::uint64_t>, unsigned> asks_;
  FlatMap<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<RangeIndex>> built_;
};

}  // namespace quarvid
