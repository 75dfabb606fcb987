// Criteria answered from the indexes of their ranges (formula/range_index/range_cache.h)
// without testing the range's cells one by one.
//
// What a criterion selects is, by its kind, a set the index holds apart:
// equal numbers (and the texts that read as them), equal texts, a Boolean,
// an error; a run of the sorted numbers for "<", "<=", ">", ">=" on a
// number, a slice of the sorted distinct texts for those on a text; the
// distinct texts a pattern matches, each tested once; every value not
// Empty for "<>" alone. "<>x" selects exactly what "x" does not: the
// complement of that set. Counts come from the sizes of those sets, sums
// from the values at their positions, or, for a run, from prefix sums along
// the sorted numbers, and those of a complement from the values' totals
// less what the set holds. Sums computed out of position order are used
// only when any order of adding gives the same bits (ExactSum); otherwise
// the selected numbers are added in position order, as a scan adds them.
//
// With several criteria (the IFS functions), the most selective one (the
// orderings on one range make one run) gives the positions, and the others
// are tested there only; a count of them alone (COUNTIFS) is taken, where
// the indexes allow it, without the positions: an equality set beside
// another criterion's run from prefix counts along the set, orderings of
// two windows beside a third from a counter of pairs.
//
// A range read through its line's index (formula/range_index/range_cache.h) is a
// window of it: the sets are cut to the window by binary searches, a run
// of the sorted numbers within it is counted (and, for values that add up
// exactly in any order, summed) by the line's counter, and its positions
// are found only when they are walked. The values beside the sets' positions
// are summed and compared along the index's lists where the index keeps
// what lies beside them; otherwise sums in position order are added there
// as for any range.
// Orderings on texts and patterns are runs of the index's places of its
// distinct texts (in the order of their bytes, A-Z folded, or of their
// upper-case forms), counted and summed like the runs of numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "formula/eval.h"
#include "formula/functions/criteria.h"
#include "formula/functions/list_view.h"
#include "formula/range_index/range_cache.h"
#include "types/result.h"

namespace quarvid {

// A range and the criterion its positions are tested against.
struct CriteriaPair {
  ListView range;
  Criterion criterion;
};

// Positions of a range of `size` positions: the union of disjoint parts or,
// for a complement, every position of the range outside them. A part is
// ascending, but for the positions of a run of sorted numbers (`run`),
// which follow the numbers. The parts hold the positions of the index the
// range reads, `base` and on: the range's position p is base + p.
class Selection {
 public:
  Selection() = default;
  explicit Selection(std::uint64_t size, std::uint64_t base = 0) : size_(size), base_(base) {}
  // Out of line: inlined into every optional that holds a selection, the
  // moves make the compiler guess at uninitialized members.
  Selection(Selection&&) noexcept;
  Selection& operator=(Selection&&) noexcept;
  ~Selection();

  void add(std::span<const std::uint32_t> part, bool ascending = true) {
    if (part.empty()) return;
    // A criterion's set has one or two parts mostly: held in place.
    if (count_ < kInParts) {
      in_place_[count_] = part;
    } else {
      if (count_ == kInParts) more_.assign(in_place_.begin(), in_place_.end());
      more_.push_back(part);
    }
    ++count_;
    ascending_ = ascending_ && ascending;
  }
  // A part held by the selection itself.
  void add_owned(std::vector<std::uint32_t> part, bool ascending = true);
  // Keeps what the parts point into alive while the selection is.
  void hold(std::shared_ptr<const void> owner) { held_ = std::move(owner); }
  void complement() { complement_ = !complement_; }
  void set_run(std::size_t first, std::size_t last) { run_ = std::pair(first, last); }
  // The run [first, last) of `index`'s sorted numbers within a window, no
  // parts: its numbers lie at the stretch `numbers` of the index's
  // number_order(), where a walk finds them, and are counted there when
  // first asked for (a count of several criteria together may need none).
  void set_window_run(const RangeIndex& index, std::size_t first, std::size_t last,
                      std::pair<std::size_t, std::size_t> numbers) {
    run_ = std::pair(first, last);
    run_index_ = &index;
    run_numbers_ = numbers;
    run_count_.reset();
  }

  // The texts of `index` whose places in `order` lie in `runs` (ascending,
  // apart) within a window, no parts: `count` of them lie at the stretch
  // `texts` of the index's text_positions(), where a walk finds them.
  struct TextRuns {
    const RangeIndex* index = nullptr;
    RangeIndex::TextOrder order = RangeIndex::TextOrder::Folded;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    std::pair<std::size_t, std::size_t> texts;
  };
  void set_text_runs(TextRuns runs, std::uint64_t count) {
    text_runs_ = std::move(runs);
    run_count_ = count;
  }
  const TextRuns* text_runs() const { return text_runs_ ? &*text_runs_ : nullptr; }

  std::span<const std::span<const std::uint32_t>> parts() const {
    if (count_ <= kInParts) return std::span<const std::span<const std::uint32_t>>(in_place_.data(), count_);
    return more_;
  }
  bool is_complement() const { return complement_; }
  // Whether its only part is ascending (or it has none); a window's run is
  // walked in order.
  bool ascending() const { return count_ <= 1 && ascending_; }
  // Whether each of its parts is.
  bool parts_ascending() const { return ascending_; }
  // The run [first, last) of the index's sorted numbers it is, if one.
  std::optional<std::pair<std::size_t, std::size_t>> run() const { return run_; }
  // The index of a run within a window (its positions are walked there),
  // or null.
  const RangeIndex* window_run() const { return run_index_; }
  std::pair<std::size_t, std::size_t> window_run_numbers() const { return run_numbers_; }
  std::uint64_t size_of_range() const { return size_; }
  std::uint64_t base() const { return base_; }
  std::uint64_t in_parts() const;
  // How many positions it selects.
  std::uint64_t count() const { return complement_ ? size_ - in_parts() : in_parts(); }

 private:
  static constexpr std::size_t kInParts = 2;
  std::uint64_t size_ = 0;
  std::uint64_t base_ = 0;
  std::array<std::span<const std::uint32_t>, kInParts> in_place_{};
  std::vector<std::span<const std::uint32_t>> more_;  // all of them, once there are more
  std::size_t count_ = 0;
  std::vector<std::vector<std::uint32_t>> owned_;
  std::shared_ptr<const void> held_;
  bool complement_ = false;
  bool ascending_ = true;
  std::optional<std::pair<std::size_t, std::size_t>> run_;
  const RangeIndex* run_index_ = nullptr;
  std::pair<std::size_t, std::size_t> run_numbers_;
  mutable std::optional<std::uint64_t> run_count_;  // of a window's run (counted when asked) or text runs
  std::optional<TextRuns> text_runs_;
};

// What one criterion selects of the range the window reads; nothing when
// the index does not serve it (the caller scans).
Result<std::optional<Selection>> selection_of(const IndexWindow& window, const Criterion& criterion);

// The positions below `limit` every pair selects, found through the indexes
// of their ranges: one criterion's selection with the window its range
// reads, or, with more criteria, the positions of the most selective that
// meet the others (no window's index: the positions are the range's). Nothing when
// no index serves a criterion. `windows`, when given, are the windows the
// pairs' ranges read (none: tested by their cells), in place of those the
// recalculation's cache gives.
struct IndexedChoice {
  IndexWindow window;  // its index null: none
  Selection selection;
};
Result<std::optional<IndexedChoice>> indexed_choice(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                    const EvalContext& ctx,
                                                    const std::vector<std::optional<IndexWindow>>* windows = nullptr);

// How many positions below `limit` every pair selects, as the positions of
// indexed_choice would count, but counted without walking them where the
// indexes allow it; nothing when no index serves a criterion. `windows`:
// as for indexed_choice.
Result<std::optional<std::uint64_t>> indexed_count(std::size_t limit, const std::vector<CriteriaPair>& pairs,
                                                   const EvalContext& ctx,
                                                   const std::vector<std::optional<IndexWindow>>* windows = nullptr);

// What SUMIF and AVERAGEIF need of the selected numbers.
struct Totals {
  double sum = -0.0;
  std::size_t count = 0;
};

// The totals of the numbers of `values` at the chosen positions below
// `limit`, or the error at the first selected position holding one.
Result<Totals> selected_totals(const IndexedChoice& chosen, const ListView& values, std::size_t limit,
                               const EvalContext& ctx);
// The largest (or smallest) of them, NaN passed over (only NaN: NaN);
// nothing without a number.
Result<std::optional<double>> selected_extreme(const IndexedChoice& chosen, const ListView& values,
                                               std::size_t limit, bool largest, const EvalContext& ctx);

}  // namespace quarvid
