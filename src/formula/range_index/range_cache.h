// Indexes over the rectangles that criteria and lookup functions read again
// and again during one recalculation.
//
// This folder is the range index, one subsystem; its parts:
// - range_cache.h (this file, built by range_cache.cpp): RangeCache, which
//   one recalculation (formula/recalc.cpp) or formula batch
//   (vm/structure/formula_batch.cpp) keeps and tells of each value it
//   stores, and which gives a range the index it reads: RangeIndex, the
//   index of a rectangle or of a whole column or row, read by a range as
//   a window of it (IndexWindow) or in pieces (RangePiece);
// - range_index_beside.cpp: what a line's index keeps of the cells beside
//   its positions (sums and counts along its position lists);
// - running_windows.h: windows of lines from a fixed first place, answered
//   from what the lines hold as far as the windows have reached, read as
//   the recalculation stores them (a running total, the other categories'
//   sum, the largest below each row's own number), which the criteria
//   functions ask before any index;
// - bound_extremes.h: what those windows keep where their one criterion
//   changing from formula to formula is an ordering on a number: the places
//   in parts sorted by that number, with the extremes beside from either
//   end;
// - read_regions.h: the rectangles each index read, so that a stored value
//   reaches only the indexes that read its cell;
// - index_budget.h: the memory all of them may keep, shared with the
//   column numbers the sheet keeps (vm/column_numbers.h);
// - column_reads.h: a long one-column range that the plain aggregates (SUM,
//   AVERAGE, COUNT, MAX and their kind) read through those column numbers,
//   kept by the sheet between calls, with or without a recalculation;
// - recent_asks.h: the last asks, so that a part is made at its second;
// - exact_sum.h: sums whose bits do not depend on the order of their terms,
//   which lets a selection be summed as a difference of sums;
// - wavelet_matrix.h: counts, and sums, below a bound over stretches of a
//   sequence (a line's numbers or texts by their places in sorted order);
// - pair_counter.h: counts of pairs within a box (two windows' orderings
//   beside a third criterion).
// The criteria functions read it through formula/functions/running_criteria.h
// (their windows from a fixed first place) and
// formula/functions/indexed_selection.h (what a criterion selects, counted
// and summed without testing cells), the lookups through ListView
// (formula/functions/list_view.h).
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
// Many ranges of one column (or row), each read once or a few times (a
// running count "COUNTIF($A$1:A5,A5)", a rank among the rows below, a
// summary per block of rows), share one index over that whole line, from
// its first row (or column) to its last stored value: the criteria read a
// range as a window of it (IndexWindow). A line gets its index once the
// ranges read in it, each too seldom for an index of its own, have cost
// kLineReads walks of the line; a rectangle read again and again keeps its
// own. Windows are answered by cutting the index's ascending position lists
// with binary searches, and orderings on numbers are counted, and summed,
// by window through a wavelet matrix over the numbers' places in their
// order (formula/range_index/wavelet_matrix.h). Texts are ranked once per line the same
// way, in two orders of the distinct texts: by their A-Z-folded bytes,
// which orderings on texts compare ("<"&D5 is a run of places), and by
// their upper-case forms, which patterns match ("t1*" is the run of places
// beginning with "T1"; the texts of that run a longer pattern matches are
// tested once per pattern). A wavelet matrix over each text's place counts,
// and for values that add up exactly sums, the texts of such runs within a
// window.
//
// What lies beside a line's positions in another line (a sum, average or
// extreme range read beside a criteria range, the range of a second
// criterion) is kept along the line's position lists once a values line
// and shift is asked for twice (range_index_beside.cpp): prefix sums and
// counts of the numbers beside each list, so that an equality set cut to a
// window, or the rest of the window, is summed in two binary searches when
// the numbers add up exactly in any order (where they do not, a window
// from a fixed first place is answered by a running window,
// running_windows.h, and any other is walked); prefix counts of the
// positions beside a run another criterion selects, for a set counted
// under two criteria; and, for orderings of two
// windows (of one line at other offsets, or of two lines) beside a third
// that many formulas share, a counter of the pairs of places
// (formula/range_index/pair_counter.h).
//
// A stored value reaches only the indexes that read its cell (ReadRegions):
// a line index reads its whole line, past its last value too, since a value
// stored there changes what its windows hold. A line whose own formulas
// fill it from the top (a running count of its own results) keeps its
// index as they are stored: the index answers for the places before the
// first value stored past it (its head), later stretches are indexed apart
// as the windows read them (its parts, rebuilt in merges of doubling size,
// the way a binary counter carries), and the places beyond are read from
// the sheet (its tail). Filled from the bottom (a count of its results
// below each row), the same mirrored: the head answers for the places
// after the last value stored, the parts before it are indexed as the
// windows read them, and the places before those are read from the sheet.
// A range read across them is read in pieces (RangePiece). A value stored
// where a window read since the last value stored into the line has read
// still drops the line's index.
//
// Building an index, or a part of one made when first asked for, visits
// every stored cell of its rectangle: every few thousand is an interrupt
// point (types/interrupt_watch.h). A build the host stops is dropped, and
// the index, or that part, answers as one that does not serve the question
// (nothing), so the caller scans: whatever it answers is still right, and
// its scan stops at its own interrupt points.
//
// Memory: the indexes of one recalculation, and its running windows (whose
// costs running_windows.h gives), hold at most max(kBudgetFloor,
// kBudgetPerCell x the sheet's stored cells, the machine's memory /
// kMachineShare) bytes, that is max(256 MiB, 64 bytes per stored cell, an
// eighth of the machine's memory). A base index costs about 20
// bytes per stored cell of its rectangle; its parts made on demand, about
// 20 bytes per text (plus the distinct texts, and 28 bytes per distinct
// text for each order of them made), 12 per number (the sorted view), 4
// per position of the rectangle (the numbers' ranks, for testing
// positions against a run) and a bit per position (a run's marks), 8 per
// position of a values rectangle (its
// numbers by position, for sums in position order) and 12 per number for
// each values rectangle summed along the sorted numbers; for a line's
// index, per number, 4 bytes and a quarter of a byte per bit of the count
// of numbers (the numbers by position and their counter), and, for each
// values line summed by window, 4 bytes per bit of that count (sums along
// the half of each layout that leaves; 6 with counts, where some number
// has no number beside it). For each values line and shift read beside a
// line, 16 bytes per position of the line (the numbers beside and their
// sums, 4 more with counts), then 8 (or 12) per position of each list
// summed along; 4 per position of
// each list counted beside another criterion's run; and a counter of
// pairs, a quarter of a byte per number for each bit of its count times
// each bit of the other line's. Per text of a line, for each of its two
// orders, 4 bytes and a quarter of a byte per bit of the count of distinct
// texts (its place and the counter), and, for each values line summed by
// window along an order, 4 (or 6) bytes per bit of that count, as for the
// numbers; a pattern's matches kept take 8 bytes per run of places (4 per
// position of its texts, where the runs are many). A line's parts cost what
// an index of their stretch costs; a merge holds the stretch twice while it
// is made. A part or index that would pass the budget is not kept (it is
// measured once built, so one part may pass it while it is
// being made), and the question it would serve is answered by a scan, as
// before any index; but a line's sums by window that would pass it keep
// fewer levels of the counter (8 bytes per number besides), the numbers
// the rest would tell apart walked by their places: each level given up
// doubles the longest walk, so the cost grows with the sheet by degrees
// rather than all at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "formula/range_index/exact_sum.h"
#include "formula/range_index/index_budget.h"
#include "formula/range_index/pair_counter.h"
#include "formula/range_index/read_regions.h"
#include "formula/range_index/recent_asks.h"
#include "formula/range_index/running_windows.h"
#include "formula/range_index/wavelet_matrix.h"
#include "types/cell_range.h"
#include "types/flat_map.h"
#include "types/value.h"

namespace quarvid {

class Sheet;

// The stored numbers of a rectangle (Integer, Float, Date: what criteria
// compare as numbers; NaN left out), sorted by number, equal numbers in
// position order: key[k] is at position[k].
struct SortedNumbers {
  std::vector<double> key;
  std::vector<std::uint32_t> position;
};

// What SUMIF and AVERAGEIF need of a values rectangle along the sorted
// numbers of a criteria rectangle, for selections that are a run of them.
// Only made when the values' numbers add up exactly in any order (ExactSum).
struct SortedSums {
  std::vector<double> sum;           // sum[k]: numbers at the first k sorted keys
  std::vector<std::uint32_t> count;  // count[k]: how many numbers among them
  // (k, position) of the values holding an error, by k.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> errors;
};

// The numbers of a line by position: positions[i] ascending, and places
// counts how many of a stretch of them hold a number of a run of
// sorted_numbers() (the place of each is its rank there).
struct NumberOrder {
  std::vector<std::uint32_t> positions;
  WaveletMatrix places;
  // The stretch of `positions` at the index's positions [lo, hi).
  std::pair<std::size_t, std::size_t> stretch(std::uint64_t lo, std::uint64_t hi) const;
};

// The numbers of a values line at the numbers of a criteria line, summed by
// window and run (WaveletMatrix::Weights): only made when they add up
// exactly in any order and none is an error. Where the budget does not
// allow sums along every level of the counter, they are kept along its
// highest levels, and the numbers the lowest levels would tell apart are
// walked by their places among the sorted numbers (by_place).
struct WindowSums {
  WaveletMatrix::Weights weights;
  // The values' numbers by the places of the criteria numbers beside them
  // (NaN: no number there); empty when the sums keep every level.
  std::vector<double> by_place;
};

// The texts of an index by position (text_positions()), each with its place
// in one order of the distinct texts, and places, which counts how many of
// a stretch of them lie in a run of that order.
struct TextRanks {
  std::vector<std::uint32_t> rank;  // rank[i]: the place of the text at text_positions()[i]
  WaveletMatrix places;
};

// What a pattern matches among the distinct texts in the order patterns
// read them (pattern_texts()): runs of places, ascending and apart, and,
// where the runs are many, the ascending positions of all their texts,
// which a window cuts by binary search.
struct TextMatches {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::optional<std::vector<std::uint32_t>> positions;
};

// The numbers of a rectangle taken together.
struct NumberTotals {
  std::uint64_t count = 0;
  double sum = 0;
  bool exact = false;  // ExactSum: sums of its numbers in any order agree
  ExactSum terms;      // its numbers, to be merged with others
};

class RangeIndex {
 public:
  // What the index covers: a rectangle, or a whole column or row from its
  // first cell to its last stored value.
  enum class Line : std::uint8_t { None, Column, Row };

  // The index of `rect` (corners ordered), or nothing when the host stopped
  // the build (`over_budget` false) or the index would pass the budget
  // (true).
  static std::unique_ptr<RangeIndex> build(const Sheet& sheet, const CellRange& rect, IndexBudget& budget,
                                           bool& over_budget);
  // The index of column (or row) `number`, positions from its first row
  // (or column), over its places below `end` (all of them by default).
  static std::unique_ptr<RangeIndex> build_line(const Sheet& sheet, Line line, std::uint32_t number,
                                                IndexBudget& budget, bool& over_budget,
                                                std::uint64_t end = std::uint64_t{UINT32_MAX});
  // The index of the positions [first, end) of that line, positions from
  // its place first + 1: a stretch of it indexed apart.
  static std::unique_ptr<RangeIndex> build_part(const Sheet& sheet, Line line, std::uint32_t number,
                                                std::uint64_t first, std::uint64_t end, IndexBudget& budget,
                                                bool& over_budget);
  ~RangeIndex();
  RangeIndex(const RangeIndex&) = delete;
  RangeIndex& operator=(const RangeIndex&) = delete;

  const CellRange& rect() const { return rect_; }
  Line line() const { return line_; }
  // The positions of the rectangle.
  std::uint64_t size() const { return size_; }
  // Whether a cell it read holds a formula (whose value the recalculation
  // may store while the index is kept).
  bool holds_formulas() const { return formulas_; }
  // The cells it reads are reported to `regions` as those of `owner`:
  // its rectangle (a line's whole line) now, the values it sums later.
  void watched_by(ReadRegions& regions, ReadRegions::Owner owner);
  // Only the values it sums later: its own cells are watched by the owner.
  void reports_to(ReadRegions& regions, ReadRegions::Owner owner) {
    regions_ = &regions;
    owner_ = owner;
  }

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
  // Ascending positions of the stored cells holding the error `kind`, or
  // the Boolean `b`.
  std::span<const std::uint32_t> error_candidates(ErrorKind kind) const;
  std::span<const std::uint32_t> boolean_candidates(bool b) const { return booleans_[b ? 1 : 0]; }

  // Every stored value that is not Empty lies in exactly one of: the
  // numbers (grouped by number, each group ascending), the texts, the
  // Booleans, the errors, and the others (NaN, arrays), each ascending.
  std::span<const std::uint32_t> number_positions() const { return numbers_.positions; }
  std::span<const std::uint32_t> text_positions() const { return text_positions_; }
  std::span<const std::uint32_t> other_positions() const { return others_; }

  // The orders of the distinct texts: sorted_texts(), by their A-Z-folded
  // bytes, as orderings compare texts; pattern_texts(), by their upper-case
  // forms, as patterns match them.
  enum class TextOrder : std::uint8_t { Folded, Upper };
  const std::vector<std::string_view>* ordered_texts(TextOrder order) const;
  // The positions of the k-th distinct text of `order` (made).
  std::span<const std::uint32_t> ordered_text_positions(TextOrder order, std::size_t k) const {
    return texts_->bucket(ordered_texts_[static_cast<std::size_t>(order)]->bucket[k]);
  }

  // f(folded text, ascending positions) for each distinct text, A-Z folded,
  // in no order; false when the host stopped building the texts' buckets
  // or they would pass the budget.
  template <typename F>
  bool for_each_text(F&& f) const {
    const auto* buckets = texts();
    if (buckets == nullptr) return false;
    for (const auto& [key, b] : buckets->ids) f(std::string_view(key), buckets->bucket(b));
    return true;
  }
  // How many distinct texts, A-Z folded, it holds; nothing as for_each_text.
  std::optional<std::size_t> distinct_texts() const {
    const auto* buckets = texts();
    if (buckets == nullptr) return std::nullopt;
    return buckets->ids.size();
  }
  // The distinct texts, A-Z folded, in the order of their bytes (as
  // ascii_icompare orders texts): the positions of the k-th are
  // sorted_text_positions(k). Nothing as for_each_text.
  const std::vector<std::string_view>* sorted_texts() const { return ordered_texts(TextOrder::Folded); }
  std::span<const std::uint32_t> sorted_text_positions(std::size_t k) const {
    return ordered_text_positions(TextOrder::Folded, k);
  }
  // The same distinct texts in the order of their full upper-case forms
  // (to_upper), the form a pattern is matched against, so that the texts a
  // pattern's literal beginning allows are a run of them; the positions of
  // the k-th are pattern_text_positions(k). Nothing as for_each_text.
  const std::vector<std::string_view>* pattern_texts() const { return ordered_texts(TextOrder::Upper); }
  std::span<const std::uint32_t> pattern_text_positions(std::size_t k) const {
    return ordered_text_positions(TextOrder::Upper, k);
  }
  // [first, last) of pattern_texts() (made) whose upper-case forms begin
  // with `head`.
  std::pair<std::size_t, std::size_t> pattern_run(std::string_view head) const;
  // How many of sorted_texts() (made) come before the A-Z-folded text
  // `folded`, or, `or_equal`, do not come after it.
  std::size_t sorted_texts_before(std::string_view folded, bool or_equal) const;
  // The places, kept per pattern, of the texts of pattern_texts()'s run
  // `run` that `matches` (given the A-Z-folded text) holds. A pattern asked
  // for the first time with `at_second_ask` is only noted, and nothing is
  // given: one many formulas ask for is tested once, one asked once is left
  // to the caller's scan. Nothing too when stopped or over the budget.
  // Shared: the index may let go of a pattern while the caller reads it.
  std::shared_ptr<const TextMatches> text_matches(std::string_view pattern, std::pair<std::size_t, std::size_t> run,
                                                  bool at_second_ask,
                                                  absl::FunctionRef<bool(std::string_view)> matches) const;


  // The texts by position ranked in `order`, with their counter; nothing
  // when stopped or over the budget.
  const TextRanks* text_ranks(TextOrder order) const;
  // The stretch of text_positions() at the index's positions [lo, hi).
  std::pair<std::size_t, std::size_t> text_stretch(std::uint64_t lo, std::uint64_t hi) const;

  const SortedNumbers* sorted_numbers() const;
  // For each position of the rectangle, the place of its number among
  // sorted_numbers() (kNoRank for a position without a number), so that
  // whether a position lies in a run of them is one look. Nothing when
  // stopped or over the budget.
  static constexpr std::uint32_t kNoRank = UINT32_MAX;
  const std::vector<std::uint32_t>* number_ranks() const;
  // One bit per position of the rectangle, set for the positions of the
  // run [first, last) of sorted_numbers(). The last marks made are kept, so
  // that a run many formulas ask for (">=2" beside each formula's own
  // criterion) is marked once: nothing when they are another run's and
  // `make` is false, when stopped or over the budget.
  const std::vector<std::uint64_t>* run_marks(std::size_t first, std::size_t last, bool make) const;
  // The sums of `values` (corners ordered, read as a list of its own) along
  // sorted_numbers(), or nothing when its numbers do not allow it.
  const SortedSums* sorted_sums(const CellRange& values) const;
  // For each position of the rectangle, the number it holds as a sum adds
  // it (a Date's serial), NaN where it holds none: what sums of its values
  // at chosen positions read, in position order, without looking up cells.
  // Nothing when a stored value is a NaN or an array (a value neither Empty
  // nor of a kind the index groups), when stopped or over the budget.
  const std::vector<double>* dense_numbers() const;
  // The rectangle's own numbers taken together; nothing when a stored
  // value is neither Empty nor of a kind the index groups (a NaN, an array).
  std::optional<NumberTotals> number_totals() const;

  // A line's numbers by position with their counter; nothing when stopped
  // or over the budget.
  const NumberOrder* number_order() const;
  // What a line's values are summed by window along: its numbers
  // (number_order()) or its texts in one of their orders (text_ranks()).
  enum class Counter : std::uint8_t { Numbers, FoldedTexts, UpperTexts };
  // The numbers of the values line `values` (a column of a column's index,
  // a row of a row's) beside the line's numbers (or texts), `shift` places
  // further along (beside()), summed along the counter; nothing at the
  // first ask of a values line, shift and counter, when they do not allow
  // it, when stopped or over the budget.
  const WindowSums* window_sums(std::uint32_t values, std::int64_t shift, Counter counter = Counter::Numbers) const;
  // The (row, column) of the values line's cell beside position p, `shift`
  // places further along; nothing before the first place or past the last.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> beside(std::uint64_t p, std::uint32_t values,
                                                                std::int64_t shift) const;

  // What lies beside a line's positions in a values line, `shift` places
  // further along, read along the line's ascending position lists (its
  // equality sets, the positions of each kind): a window cuts a stretch
  // from a list, and the numbers beside it are summed and counted by prefix
  // sums and counts along the list instead of walked, when they add up
  // exactly in any order. Made at the second ask of a
  // values line and shift, each list's at its first; nothing then, when
  // `part` is no stretch of one of the index's lists, when stopped or over
  // the budget.
  struct BesideTotals {
    double sum = 0;
    std::uint64_t count = 0;                   // the numbers beside
    std::optional<std::uint32_t> first_error;  // the lowest position with an error beside
  };
  // Of the positions of `parts`, each a stretch of one of the lists.
  std::optional<BesideTotals> totals_beside(std::span<const std::span<const std::uint32_t>> parts,
                                            std::uint32_t values, std::int64_t shift) const;
  // Of the positions [first, end) outside `parts` (stretches of the lists
  // within it); nothing also when a value lies beside a position past the
  // index's last.
  std::optional<BesideTotals> totals_beside_outside(std::uint64_t first, std::uint64_t end,
                                                    std::span<const std::span<const std::uint32_t>> parts,
                                                    std::uint32_t values, std::int64_t shift) const;
  // How many positions of `part` hold, `shift` positions further along in
  // `other`, a number of the run [first, last) of other's sorted_numbers():
  // prefix counts along the list, made once the parts asked beside one run
  // would have read the list (nothing before: the caller walks them).
  std::optional<std::uint64_t> run_count_beside(std::span<const std::uint32_t> part, const RangeIndex& other,
                                                std::size_t first, std::size_t last, std::int64_t shift) const;
  // How many numbers of the stretch [a, b) of number_order() lie in the
  // run [x1, x2) of sorted_numbers() and have beside them `y.shift`
  // positions further along in `y.index` a number of its run [y1, y2), and
  // as far along in `filter.index` one of its run: a counter of the pairs,
  // made at the second ask of the other index, its shift and the filter
  // (`may_make` false: nothing but when made already).
  struct RunBeside {
    const RangeIndex* index = nullptr;  // null: none
    std::int64_t shift = 0;
    std::size_t first = 0, last = 0;
  };
  std::optional<std::uint64_t> pair_count(std::size_t a, std::size_t b, std::size_t x1, std::size_t x2,
                                          const RunBeside& y, const RunBeside& filter, bool may_make) const;

 private:
  // Positions grouped by a key: bucket b holds positions[start[b], start[b + 1]).
  template <typename Key>
  struct Buckets {
    FlatMap<Key, std::uint32_t> ids;  // key -> bucket
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> positions;
    std::span<const std::uint32_t> find(const Key& key) const;
    std::span<const std::uint32_t> bucket(std::uint32_t b) const {
      return std::span<const std::uint32_t>(positions).subspan(start[b], start[b + 1] - start[b]);
    }
    std::size_t bytes() const;
  };
  struct SortedTexts {
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> bucket;  // bucket[k]: the bucket of keys[k]
    // The first eight bytes of each text (or of its upper-case form), the
    // first the highest: a search reads these side by side, and the texts,
    // scattered through the table, only where they are alike.
    std::vector<std::uint64_t> head;
  };

  RangeIndex(const Sheet& sheet, const CellRange& rect, IndexBudget& budget);
  bool fill();
  // The index's cells reported as read (watched_by), if it is watched.
  void report_read(const CellRange& rect) const;
  // Keeps a part of `bytes` when the budget allows it.
  bool keep(std::size_t bytes) const;
  // Gives back what keep(bytes) took, for a part given up.
  void release(std::size_t bytes) const;

  const Sheet& sheet_;
  CellRange rect_;
  Line line_ = Line::None;
  std::uint64_t columns_;
  std::uint64_t size_;
  IndexBudget& budget_;
  ReadRegions* regions_ = nullptr;
  ReadRegions::Owner owner_ = 0;
  mutable std::size_t held_ = 0;  // bytes taken from the budget
  std::uint32_t filled_ = 0;      // the position after the last value not Empty
  bool formulas_ = false;         // a cell it read holds a formula
  Buckets<std::uint64_t> numbers_;  // double bits -> positions of numbers
  std::vector<std::uint32_t> booleans_[2];
  std::vector<std::uint32_t> errors_[kErrorKindCount];
  std::vector<std::uint32_t> text_positions_;
  std::vector<std::uint32_t> others_;
  // A part that was refused once is not made again.
  mutable bool texts_refused_ = false, text_numbers_refused_ = false, sorted_refused_ = false;
  mutable bool ranks_refused_ = false, dense_refused_ = false;
  mutable bool marks_refused_ = false;
  mutable std::optional<Buckets<std::string>> texts_;      // Str values, folded
  mutable std::optional<Buckets<std::uint64_t>> text_numbers_;  // Str values that read as numbers
  mutable std::optional<SortedNumbers> sorted_;
  mutable std::optional<std::vector<std::uint32_t>> ranks_;
  mutable std::optional<std::vector<double>> dense_;
  struct RunMarks {
    std::size_t first = SIZE_MAX, last = SIZE_MAX;  // SIZE_MAX: none kept
    std::vector<std::uint64_t> bits;
  };
  mutable std::optional<RunMarks> run_marks_;
  mutable bool ordered_texts_refused_[2] = {false, false};
  mutable std::optional<SortedTexts> ordered_texts_[2];  // by TextOrder
  mutable bool text_ranks_refused_[2] = {false, false};
  mutable std::optional<TextRanks> text_ranks_[2];  // by TextOrder
  struct PatternEntry {
    std::shared_ptr<const TextMatches> matches;
    std::size_t bytes = 0;  // taken from the budget
    bool refused = false;
  };
  // Pattern -> what it matches, or that it was asked for once.
  mutable FlatMap<std::string, PatternEntry> patterns_;
  void forget_patterns() const;
  mutable std::vector<std::pair<CellRange, std::unique_ptr<SortedSums>>> sums_;  // null: not allowed
  mutable std::optional<std::optional<NumberTotals>> totals_;
  mutable bool order_refused_ = false;
  mutable std::optional<NumberOrder> order_;
  struct ShiftedSums {
    std::unique_ptr<WindowSums> sums;
    bool asked = false;    // asked for once: made at the next ask
    bool refused = false;  // not allowed
  };
  // (counter and values line, shift as unsigned bits) -> its sums.
  mutable FlatMap<std::pair<std::uint64_t, std::uint64_t>, ShiftedSums> window_sums_;

  // The position lists a part may be a stretch of: the numbers' (by
  // number), the texts' (by folded text), the texts' that read as numbers
  // (by number), each Boolean's, the others', every text's, the numbers'
  // by position, each error's.
  static constexpr std::size_t kLists = 8 + kErrorKindCount;
  // What lies beside the positions of one list in a values line
  // (range_index_beside.cpp).
  struct BesideList {
    std::vector<std::uint32_t> errors;  // places in the list with an error beside, ascending
    std::vector<double> sum;            // sum[i]: the numbers beside its first i places (exact lines only)
    std::vector<std::uint32_t> count;   // count[i]: how many; empty when each place has one
    bool sums_refused = false, counts_refused = false;
  };
  // What lies beside the index's positions in one values line and shift.
  // Kept only where the numbers beside add up exactly in any order.
  struct BesideLine {
    std::uint64_t end = 0;   // one past the last position with a value beside (may pass size())
    std::vector<double> numbers;        // numbers[p]: the number beside p, NaN where none
    std::vector<std::uint32_t> errors;  // the positions with an error beside, ascending
    std::vector<double> sum;            // along every position
    std::vector<std::uint32_t> count;   // empty when each position has a number beside
    std::unique_ptr<BesideList> lists[kLists];
    bool refused[kLists] = {};
  };
  // Prefix counts along each list of the positions with a number of one
  // run of another index beside them.
  struct RunMarksAlong {
    const RangeIndex* other = nullptr;
    std::size_t first = 0, last = 0;
    std::int64_t shift = 0;
    std::vector<std::uint32_t> counts[kLists];  // counts[list][i]: among its first i places
    bool refused[kLists] = {};
  };
  // A counter of pairs (place of a number, place of what lies beside it).
  struct Pairs {
    RunBeside y, filter;  // their runs ignored but the filter's
    std::optional<PairCounter> counter;
  };
  // (values line, shift as unsigned bits) -> what lies beside; null: not allowed.
  mutable FlatMap<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<BesideLine>> beside_lines_;
  mutable RecentAsks beside_asks_;  // of what lies beside, made at its second ask
  // By a hash of what they count; null: not allowed.
  mutable FlatMap<std::uint64_t, std::unique_ptr<RunMarksAlong>> run_marks_along_;
  // The places walked instead (what the parts asked beside them hold) of
  // the last few runs asked for and not marked yet. A run is marked once
  // those walks would have read the list it is marked along: a run that a
  // few formulas share (a bound several rows have, "<"&C9 where rows share
  // a date) is walked, as one each formula has of its own, and one that
  // many share costs a walk of the list more than at once.
  struct RunWalks {
    std::uint64_t keys[16] = {};
    std::uint64_t walked[16] = {};
    unsigned next = 0;
    // The places walked for `key` lately, `places` more included.
    std::uint64_t add(std::uint64_t key, std::uint64_t places) {
      for (unsigned i = 0; i < 16; ++i)
        if (keys[i] == key) return walked[i] += places;
      keys[next] = key;
      walked[next] = places;
      next = (next + 1) % 16;
      return places;
    }
  };
  mutable RunWalks run_walks_;
  mutable FlatMap<std::uint64_t, std::unique_ptr<Pairs>> pairs_;
  // The values line beside, made at its second ask: null before, when
  // its numbers do not add up exactly in any order, when stopped or over
  // the budget.
  BesideLine* beside_line(std::uint32_t values, std::int64_t shift) const;
  // The list of positions `part` is a stretch of (its positions, where its
  // equality sets start, and which list it is), if any.
  struct ListOf {
    std::span<const std::uint32_t> positions;
    std::span<const std::uint32_t> starts;  // empty: one set
    std::size_t id = 0;
    std::size_t offset = 0;  // where `part` starts in it
  };
  std::optional<ListOf> list_of(std::span<const std::uint32_t> part) const;
  // The totals beside one stretch of a list, as a difference of prefix sums.
  std::optional<BesideTotals> part_totals(BesideLine& line, std::span<const std::uint32_t> part) const;
  // How many numbers lie beside a list's places [from, to) (its prefix
  // counts made at the first ask); nothing when stopped or over the budget.
  std::optional<std::uint64_t> count_along(const BesideLine& line, const ListOf& list, BesideList& along,
                                           std::size_t from, std::size_t to) const;
  // What lies beside a list, its errors found; null when over the budget.
  BesideList* along_list(BesideLine& line, const ListOf& list) const;
  // The counter of pairs for pair_count(): null when over the budget,
  // nothing when stopped.
  std::optional<std::unique_ptr<Pairs>> make_pairs(const RunBeside& y, const RunBeside& filter) const;
  // The cells `other` reads, reported as read by this index.
  void report_read_of(const RangeIndex& other) const;

  std::uint32_t position(std::uint32_t row, std::uint32_t col) const {
    return static_cast<std::uint32_t>((std::uint64_t{row} - rect_.r1) * columns_ + (col - rect_.c1));
  }
  const Buckets<std::string>* texts() const;
  const Buckets<std::uint64_t>* text_numbers() const;
  std::optional<NumberTotals> add_up_numbers() const;
};

// How a range reads an index: the range's position p is the index's
// position base + p for p below `covered`; its positions from `covered` on
// lie past the last stored value of the index's line, and hold nothing.
struct IndexWindow {
  const RangeIndex* index = nullptr;
  std::uint64_t base = 0;
  std::uint64_t covered = 0;
  std::uint64_t size = 0;  // the range's positions
  // The index's positions [first, end) the range holds.
  std::uint64_t first() const { return base; }
  std::uint64_t end() const { return base + covered; }
  // Whether the index is the range's own: their positions are one.
  bool whole() const { return base == 0 && covered == size && size == index->size(); }
};

// A stretch of a range as the criteria read it: the range's positions
// [first, first + count), read through an index (`window`, whose positions
// are the stretch's own), from the sheet (Cells), or known to hold nothing
// (Blank).
struct RangePiece {
  enum class Kind : std::uint8_t { Indexed, Cells, Blank };
  Kind kind = Kind::Cells;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  IndexWindow window;
};

class RangeCache {
 public:
  static constexpr unsigned kBuildAfter = 3;
  // A line gets its index once the ranges read in it without one hold
  // kLineReads times the stored rows of the sheet (a row: its columns).
  static constexpr std::uint64_t kLineReads = 3;
  // A line's tail is indexed apart once it holds kTailPart places or more
  // that ranges have read, and those reads of it hold kTailReads times its
  // places: reading a shorter tail cell by cell costs less than a part.
  // The last kPartsMerged parts are made one once the first of them is
  // less than kPartsMerged times the last, so parts grow by that factor
  // along the line.
  static constexpr std::uint64_t kTailPart = 16;
  static constexpr std::uint64_t kTailReads = 2;
  static constexpr std::size_t kPartsMerged = 4;
  // The indexes of one recalculation, with every part made on demand, keep
  // at most max(kBudgetFloor, kBudgetPerCell x the sheet's stored cells,
  // the machine's memory / kMachineShare) bytes: 256 MiB, 64 bytes per
  // stored cell on a larger sheet, or an eighth of the machine's memory
  // (types/machine_memory.h) where that is more (the costs of each part
  // are at the top of this file). Past it, a question is answered by a
  // scan. The numbers the sheet keeps of the columns the plain aggregates
  // read (vm/column_numbers.h) come out of the same budget: they keep at
  // most a quarter of it (formula/range_index/column_reads.h), and while a
  // cache lives the indexes take only what the columns hold leaves, and
  // the columns grow only into what the indexes leave (index_budget.h), so
  // that both together never pass it.
  static constexpr std::size_t kBudgetFloor = std::size_t{256} << 20;
  static constexpr std::size_t kBudgetPerCell = 64;
  static constexpr std::size_t kMachineShare = 8;

  // What the indexes of one recalculation over `sheet` may keep, by the
  // rule above.
  static std::size_t budget_for(const Sheet& sheet);

  explicit RangeCache(const Sheet& sheet, unsigned build_after = kBuildAfter);
  // A cache whose indexes keep at most `budget` bytes, and whose lines get
  // their index once their ranges read without one hold `line_reads` times
  // the line's walk (and two ranges are read in the line).
  RangeCache(const Sheet& sheet, unsigned build_after, std::size_t budget, std::uint64_t line_reads = kLineReads);
  ~RangeCache();
  RangeCache(const RangeCache&) = delete;
  RangeCache& operator=(const RangeCache&) = delete;

  // The index of `rect` (corners ordered), or nothing while it has been
  // asked for no more than build_after times (or when it would pass the
  // budget).
  const RangeIndex* index(const CellRange& rect);
  // The index a criteria range `rect` (corners ordered) reads: its own, as
  // index() gives it, or, for a range within one column or row, that
  // line's once the line has one. Nothing otherwise, nor while the range
  // reaches across the stretches of a line that its own formulas fill.
  std::optional<IndexWindow> window(const CellRange& rect);
  // The same range read in pieces (in order, covering it), for a question
  // whose answers add up piece by piece: a range of a line that its own
  // formulas fill reads the line's head and parts through their indexes
  // and its tail from the sheet. False, `out` empty, when no index serves
  // the range: the caller scans it.
  bool pieces(const CellRange& rect, std::vector<RangePiece>& out);
  // Whether pieces() would read `rect` in more than one piece, asked
  // without counting a read.
  bool in_pieces(const CellRange& rect) const;
  // The value at (row, col) changed: every index that read it goes, but a
  // line's, for a value stored into the line past every place its ranges
  // have read.
  void cell_changed(std::uint32_t row, std::uint32_t col);
  // How many indexes were built (a rectangle's, a line's, the parts of a
  // line), and the index of column (or row) `number` from its first place,
  // if it has one: what the tests watch.
  std::uint64_t builds() const { return builds_; }
  const RangeIndex* line_index(RangeIndex::Line line, std::uint32_t number) const;
  // The windows read from a fixed first place that the criteria functions
  // answer from what their lines hold so far (running_windows.h).
  RunningWindows& running() { return running_; }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static Key key_of(const CellRange& r) {
    return Key((std::uint64_t{r.r1} << 32) | r.c1, (std::uint64_t{r.r2} << 32) | r.c2);
  }
  // asks_ of a rectangle whose index would pass the budget.
  static constexpr unsigned kNever = UINT32_MAX;
  static constexpr std::uint32_t kNoSlot = UINT32_MAX;

  // A built index and what it is the index of.
  struct Slot {
    std::unique_ptr<RangeIndex> index;
    Key key;    // a rectangle's, or (line kind, number) for a line's
    bool line;
  };
  // A stretch of a line indexed apart: positions [start, start + size()).
  struct LinePart {
    std::unique_ptr<RangeIndex> index;
    std::uint64_t start = 0;
    std::uint64_t end() const { return start + index->size(); }
  };
  // A column or row: its index, and the reads of its ranges without one.
  // While it has one (its head, in `slot`, whose position 0 is the line's
  // position head_base): the head answers for the positions [head_start,
  // head_end), the parts for the stretches after it, the sheet for the
  // tail up to `filled`, and nothing is stored from there on; before it,
  // the parts before answer for the stretches up to it, and the sheet for
  // the positions before them.
  struct LineState {
    std::uint32_t slot = kNoSlot;
    std::uint64_t work = 0;     // positions of the ranges read without an index
    std::uint32_t ranges = 0;   // distinct ranges asked for
    bool never = false;         // its index would pass the budget
    std::uint64_t head_base = 0;
    std::uint64_t head_start = 0;
    std::uint64_t head_end = 0;
    std::vector<LinePart> parts;
    std::vector<LinePart> parts_before;  // each before the one made before it
    std::uint64_t filled = 0;
    std::uint64_t reach = 0;      // the furthest end of a range read since the head was made
    std::uint64_t low = UINT64_MAX;  // the lowest start of a range read since the head was made
    // The same of the ranges read since the last value stored into the line.
    std::uint64_t recent_reach = 0;
    std::uint64_t recent_low = UINT64_MAX;
    std::uint64_t tail_work = 0;  // positions of the tail read since its last part was made
    std::uint64_t tail_before_work = 0;  // the same before the parts before
    bool parts_refused = false;   // a part or head would pass the budget
    std::uint64_t indexed() const { return parts.empty() ? head_end : parts.back().end(); }
    std::uint64_t indexed_start() const { return parts_before.empty() ? head_start : parts_before.back().start; }
    void note_read(std::uint64_t lo, std::uint64_t hi) {
      reach = std::max(reach, hi);
      low = std::min(low, lo);
      recent_reach = std::max(recent_reach, hi);
      recent_low = std::min(recent_low, lo);
    }
  };
  static Key line_key(RangeIndex::Line line, std::uint32_t number) {
    return Key(static_cast<std::uint64_t>(line), number);
  }

  // An ask for the index of `rect`: the index, built on the
  // (build_after + 1)-th ask, or nothing. `lined`: whether the rectangle
  // was counted among its line's ranges already (set once asked).
  const RangeIndex* ask(const CellRange& rect, bool*& lined);
  // The window `rect` reads, or, given `pieces`, the pieces it reads
  // (and then the window only when it is one piece).
  std::optional<IndexWindow> find_window(const CellRange& rect, std::vector<RangePiece>* pieces);
  const RangeIndex* build_line(RangeIndex::Line line, std::uint32_t number, LineState& state);
  // The one window of the line's index that holds the positions
  // [lo, lo + size), if one does.
  std::optional<IndexWindow> line_window(const LineState& state, std::uint64_t lo, std::uint64_t size) const;
  // The tail read by a range of a line at [lo, hi): indexed apart once
  // reads have paid for it, then merged with the parts before it; and the
  // same of the places before the head and the parts before it.
  void read_tail(LineState& state, RangeIndex::Line line, std::uint32_t number, std::uint64_t lo, std::uint64_t hi);
  void read_tail_before(LineState& state, RangeIndex::Line line, std::uint32_t number, std::uint64_t lo,
                        std::uint64_t hi);
  // The tail's stretch [first, end), read `work` places since its last
  // part: made a part of `parts` once those reads pay for it, then merged.
  void index_tail(LineState& state, std::vector<LinePart>& parts, std::uint64_t& work, std::uint64_t first,
                  std::uint64_t end, RangeIndex::Line line, std::uint32_t number);
  // Once the parts hold as many places as the head, the head made again
  // over them all.
  void fold_parts_into_head(LineState& state, RangeIndex::Line line, std::uint32_t number);
  // A head or part just built for the line, reporting what it sums to the
  // line's slot; nothing when stopped, or, past the budget, nothing and no
  // more parts.
  std::unique_ptr<RangeIndex> made_for_line(LineState& state, std::unique_ptr<RangeIndex> made, bool over_budget);
  // A value stored at position p of the line: whether its index stays.
  bool stored_into_line(LineState& state, std::uint64_t p);
  void drop_line(LineState& state);
  // The line's state for the head just put in its slot: nothing past it yet.
  void start_line(LineState& state);
  std::uint32_t keep(std::unique_ptr<RangeIndex> index, const Key& key, bool line);
  std::uint64_t line_cost(RangeIndex::Line line) const;

  const Sheet& sheet_;
  unsigned build_after_;
  std::uint64_t line_reads_ = kLineReads;
  IndexBudget budget_;  // declared before the indexes, which give their bytes back to it
  RunningWindows running_;
  struct Asks {
    unsigned count = 0;
    bool lined = false;  // counted among its line's ranges
  };
  FlatMap<Key, Asks> asks_;
  FlatMap<Key, std::uint32_t> built_;  // rectangle -> slot
  FlatMap<Key, LineState> lines_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  ReadRegions regions_;
  std::vector<ReadRegions::Owner> reached_;  // scratch of cell_changed
  // The last window given, while no index was built or dropped since:
  // formulas side by side often read one range.
  std::uint64_t generation_ = 0;  // counts the indexes built and dropped
  std::uint64_t last_generation_ = UINT64_MAX;
  Key last_key_;
  IndexWindow last_window_;
  std::uint64_t builds_ = 0;
  // The sheet's column numbers' share of the budget before this cache's.
  const std::size_t* outer_share_;
};

}  // namespace quarvid
