// Windows of lines read from a fixed first place to an end of their own,
// answered from what the lines hold before that end, read in place order as
// far as a window has reached (range_cache.h keeps them for one
// recalculation).
//
// A ledger's formulas read windows that all start at one row and end at
// their own: a running total "SUMIF($A$1:A9,A9,$B$1:B9)", the other
// categories' smallest "MINIFS($B$1:B9,$A$1:A9,"<>"&A9)", a balance by two
// criteria, the largest amount of the rows whose number lies below the
// row's own "MAXIFS($C$1:C9,$B$1:B9,"<"&B9)". From formula to formula such
// a question differs only in its end and in the operands of its equalities
// ("x" and "<>x"), or, for extremes beside no equality, in the bound of one
// ordering on a number ("<"&x, "<="&x, ">"&x, ">="&x: its operator too); its
// lines and their first places, the other criteria that test no equality
// (">=3", a pattern: filters) and what it asks (a count, a sum, an extreme)
// are one.
// For each such question a running window reads the lines' places in
// order, as far as the windows asked for reach, and keeps:
// - where every criterion is an equality or a filter: for each equality set
//   (the places whose values the equalities select alike: a number and the
//   texts that read as it are one set, blanks are in both the set of "="
//   and that of ""), its places and, at each, the count, the sum of the
//   numbers beside added in place order from -0 and the largest and
//   smallest so far; a window is answered by the entry of its last place in
//   the set, found by a binary search. So a sum is the bits a scan adds,
//   whatever the numbers, and a window may end anywhere before the end read.
// - where a criterion is "<>x": each such line's values by their class
//   (what "<>x" leaves out: the numbers equal to x, the texts equal to it,
//   blanks, a Boolean, an error) and the values beside, by place; and, for
//   each set left out (within each equality set of the other criteria), the
//   answer so far, carried on place by place as windows reach further;
//   once a window ending before where it was carried asks, it is kept at
//   each place of the equality set it was carried over (carried again
//   once), so that windows are answered in whatever order the formulas
//   ask (from the last row up, shuffled) as in row order. Each
//   set left out reads the places once: the cost is the places times the
//   sets asked for, not the places times the windows. Where one line is read by "<>", each equality set also
//   keeps its places in each class of that line as a set of its own (a
//   part): the rest is then the set less a part, without a walk, for a
//   count, for a sum where every number read adds up exactly in any order
//   (exact_sum.h), and for an extreme at the end read (from the two
//   classes holding the set's best); otherwise it is carried as above.
// - where one criterion is an ordering on a number and the others filters
//   (extremes only): the places the filters pass whose line holds a number
//   (never a text that reads as one, as an ordering compares numbers
//   only), in parts sorted by that number with the best so far from
//   either end (bound_extremes.h); a window is a binary search per part,
//   about log n of them, ending anywhere before the end read.
//
// Nothing is read ahead of what a window asks for. Every place read is one
// the recalculation has computed when a window reads it, and a value stored
// before the end read drops the window (cell_changed), while one stored at
// or past it is read when a window gets there. So lines computed in the
// same recalculation are read as they are stored: amounts that are
// formulas, a category computed from the running total above it.
//
// A question gets its window at its second ask (among the last four
// thousand or so, recent_asks.h: many formulas of a row may each ask one
// of their own), so a filter each formula has of its own ('">"&C9') makes
// none; one dropped thrice is not made again. That ask must end elsewhere
// than one before: a question every formula asks with the same end (a
// whole table's count, "COUNTIF(A$1:A$9999,"<>")") is left to the index of
// its rectangle, which answers it for less. Nor are more windows made of a
// question's shape (the question but for its first places and what its
// filters test) once its windows have read far more places than the asks
// they answered: blocks of rows each summed by a few formulas from their
// own first row, or a filter a few rows share ('"<"&C9' where rows share a
// date), are left to the line's index. A window reads every place, blanks
// too: one far longer than the sheet has cells (a whole column over a few
// rows) is left to the indexes, which read the stored cells only. Building
// visits a place every turn: every few thousand is an interrupt point
// (types/interrupt_watch.h), and a window the host stopped keeps what it
// read, the rest read at the next ask.
//
// Memory, taken from the budget of the recalculation's indexes: per place
// read, 4 bytes in its equality set, 4 more for a count of numbers beside,
// 8 for sums and 16 for extremes (twice that with parts); with "<>", per
// place 4 bytes for each line "<>" reads and 9 for the value beside, and
// per set left out asked out of row order, 8 bytes (sums) or 16
// (extremes) per place of its equality set, 8 more where there are no
// parts; for an
// ordering's extremes, 49 bytes per place it may select (twice that for
// the two parts a merge makes one). A window that would pass the budget is
// dropped and not made again; the entries of a set left out are kept only
// while a quarter of the budget is left, and given up past it (the set
// then answers windows from where it was carried on, as formulas in row
// order ask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/range_index/index_budget.h"
#include "formula/range_index/recent_asks.h"
#include "types/compare_op.h"
#include "types/flat_map.h"
#include "types/value.h"

namespace quarvid {

class Sheet;

// What an equality criterion names, as the criteria tell values apart.
struct EqualityKey {
  enum class Kind : std::uint8_t { Number, Text, EmptyText, Blank, Boolean, Error };
  Kind kind = Kind::Blank;
  double number = 0;      // Number
  std::string_view text;  // Text, as written (not empty)
  bool boolean = false;   // Boolean
  ErrorKind error{};      // Error
};

class RunningWindows {
 public:
  // A line as a window reads it: the window's position p is the line's
  // place first + p + 1 (places count from 1: a column's rows, a row's
  // columns).
  struct Line {
    bool across = false;  // a row; a column otherwise
    std::uint32_t number = 0;
    std::uint64_t first = 0;
    bool operator==(const Line&) const = default;
  };
  // How one criterion reads its line.
  struct Test {
    enum class Role : std::uint8_t { Equal, NotEqual, Filter, Bound };
    Line line;
    Role role = Role::Equal;
    // Equal: the values `key` names (a number and the texts that read as
    // it; a text, A-Z folded; blanks and empty texts; blanks; a Boolean; an
    // error). NotEqual: every value but those, where a number leaves out
    // the equal numbers only.
    EqualityKey key;
    // Bound: the numbers `op key.number` (an ordering) selects, the one
    // criterion that may change from formula to formula where the window
    // keeps extremes.
    CompareOp op = CompareOp::Lt;
    // Filter: a text naming what it tests (the same for the same test) and
    // the test, passes(value, test).
    std::string_view filter;
    bool (*passes)(const Value& value, const void* test) = nullptr;
    const void* test = nullptr;
  };
  // What a window keeps beside its sets: the count of positions (Count),
  // with the numbers' count and sum (Totals) or their extremes (Extremes).
  enum class Kept : std::uint8_t { Count, Totals, Extremes };
  struct Answer {
    std::uint64_t selected = 0;  // positions selected
    std::uint64_t numbers = 0;   // Integer, Float and Date values beside them, NaN included
    double sum = -0.0;           // those added in position order from -0 (Totals)
    // The largest and smallest of them, NaN passed over; NaN when there is
    // none but NaN (Extremes).
    double largest = std::numeric_limits<double>::quiet_NaN();
    double smallest = std::numeric_limits<double>::quiet_NaN();
    std::optional<std::uint64_t> first_error;  // the lowest selected position with an error beside
  };

  // The most tests a question may have.
  static constexpr std::size_t kMostTests = 16;

  RunningWindows(const Sheet& sheet, IndexBudget& budget);
  ~RunningWindows();
  RunningWindows(const RunningWindows&) = delete;
  RunningWindows& operator=(const RunningWindows&) = delete;

  // The positions [0, length) of `tests`' lines that every test selects,
  // and what `values` (none for a count) holds there; nothing when no
  // window serves the question (the caller reads the cells otherwise).
  // Every test's line and `values` are read from the window's position 0
  // to `length`. A test that is no equality takes part as a filter.
  std::optional<Answer> answer(std::span<const Test> tests, const std::optional<Line>& values, Kept kept,
                               std::uint64_t length);
  // The value at (row, col) changed: a window that read it goes.
  void cell_changed(std::uint32_t row, std::uint32_t col);
  // How many windows were made: what the tests watch.
  std::uint64_t builds() const { return builds_; }

 private:
  class Window;
  static constexpr unsigned kMostDrops = 3;
  // What the windows of one shape (questions alike but for their lines'
  // first places and what their filters test) have cost and served. The
  // first few are made whatever they serve; past them, a shape whose
  // windows have read more than two places for each ask they answered
  // (each window made counting as a few places more) makes no more. A
  // place read costs about what the line's index takes to answer an ask:
  // a window from each row's own first place (a summary of the block
  // below each row, asked by its row's few formulas) or under a filter a
  // few rows share ('"<"&C9' where rows share a date) reads from its first
  // place for a handful of asks, which the index answers for less.
  struct ShapeUse {
    static constexpr std::uint64_t kFree = 4;  // windows made whatever they serve
    static constexpr std::uint64_t kPlacesPerAsk = 2;
    static constexpr std::uint64_t kPlacesPerWindow = 8;
    std::uint64_t windows = 0, read = 0, answered = 0;
    std::vector<std::uint64_t> firsts;  // of the first line of each window not dropped
    bool pays() const {
      return windows < kFree || read + kPlacesPerWindow * windows <= kPlacesPerAsk * answered;
    }
  };

  void drop(std::uint32_t slot);
  static std::uint64_t watch_key(bool across, std::uint32_t number) {
    return (std::uint64_t{across} << 32) | number;
  }

  const Sheet& sheet_;
  IndexBudget& budget_;
  std::vector<std::unique_ptr<Window>> windows_;  // by slot; null: free
  std::vector<std::uint32_t> free_slots_;
  FlatMap<std::uint64_t, std::uint32_t> by_hash_;  // the hash of a question -> slot
  FlatMap<std::string, unsigned> drops_;        // question -> times dropped
  FlatMap<std::uint64_t, std::vector<std::uint32_t>> watchers_;  // line -> slots of the windows reading it
  FlatMap<std::string, std::uint32_t> shape_ids_;  // shape -> its entry in shapes_
  std::vector<ShapeUse> shapes_;
  std::string last_shape_key_;  // the shape last asked about, and its entry
  std::uint32_t last_shape_ = 0;
  std::string key_;  // a shape's or a question's key, as an ask builds it
  ManyRecentAsks asks_;  // of windows not made yet: a window is made at its second
  ManyRecentAsks ends_;  // the same with their ends
  std::uint64_t builds_ = 0;
};

}  // namespace quarvid
