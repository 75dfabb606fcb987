// The extremes beside the places of a line that a numeric ordering bound
// selects, for windows from the line's first place: the running window of
// "MAXIFS($C$1:C9,$B$1:B9,"<"&B9)", whose bound changes from formula to
// formula (running_windows.h keeps one per question).
//
// The places are read in order, as far as the windows reach. Each place
// whose line holds a number (NaN aside: no ordering selects it) is an entry:
// that number, its place and what lies beside it (a number, an error or
// neither). The entries are kept in parts, each a stretch of places sorted
// by number, of sizes that are powers of two, merged as places are read the
// way a binary counter carries (blocks of kBlock places are the units; the
// places of the block being read are kept in place order). Along each
// part's sorted entries, the best so far from either end: the largest and
// the smallest number beside, the first error beside, and the count of
// numbers beside. A bound selects a run at one end of each part's order
// (below it for "<" and "<=", above for ">" and ">="), found by a binary
// search, so a window of n places is answered in about log n binary
// searches; a part reaching past the window's end (only where a window
// ends before the end read) has its entries tested one by one.
//
// Equal numbers beside (0 and -0 among them) are told apart by place: the
// first wins, as a walk in place order keeps it.
//
// Memory, from the budget of the recalculation's indexes: 49 bytes per
// entry, and a merge holds its two parts and the merged one while it is
// made. Merging a part visits its entries, an interrupt point every few
// thousand; a merge the host stops leaves its parts as they were, merged
// at a later place.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "formula/range_index/index_budget.h"
#include "types/compare_op.h"

namespace quarvid {

class BoundExtremes {
 public:
  // What lies beside a place.
  enum class Beside : std::uint8_t { Nothing, Number, Error };
  struct Answer {
    std::uint64_t selected = 0;  // places the bound selects
    std::uint64_t numbers = 0;   // numbers beside them, NaN included
    // NaN where there is no number but NaN beside them.
    double largest = std::numeric_limits<double>::quiet_NaN();
    double smallest = std::numeric_limits<double>::quiet_NaN();
    std::optional<std::uint64_t> first_error;  // the first place selected with an error beside
  };

  explicit BoundExtremes(BudgetShare& share) : share_(share) {}

  // The next place (read() so far) has been read: `key` the number its line
  // holds, if it is one the bound may select, and what lies beside it.
  // False when the budget refuses it (nothing kept of the place).
  bool read(std::optional<double> key, Beside beside, double value);
  // The places read so far.
  std::uint64_t places() const { return places_; }
  // The answer for the places [0, length), all read, which the bound
  // `op number` selects (op an ordering, number not NaN).
  Answer answer(CompareOp op, double number, std::uint64_t length) const;

 private:
  static constexpr std::uint32_t kBlock = 32;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Entries sorted by key (ties in place order) and, at each, the best of
  // the entries up to it (first) and from it on (last).
  struct Part {
    std::uint64_t begin = 0, end = 0;  // its places
    std::vector<double> keys, values;
    std::vector<std::uint32_t> places;
    std::vector<Beside> besides;
    // Index of the entry holding the best so far; kNone: none yet.
    std::vector<std::uint32_t> low_max, low_min, high_max, high_min;
    // The first error's place so far (kNone: none).
    std::vector<std::uint32_t> low_error, high_error;
    std::vector<std::uint32_t> numbers_before;  // numbers beside the entries before i (size + 1)
    std::size_t bytes = 0;
  };
  struct Entry {
    double key;
    double value;
    std::uint32_t place;
    Beside beside;
  };

  struct Tally;  // an answer being made, with the places of its extremes

  bool close_block();
  bool carry();
  // The parts at `at` and `at + 1` made one; false when refused.
  bool merge_at(std::size_t at);
  bool made_from(Part& part, const std::vector<Entry>& entries);
  static void take(Tally& t, const Entry& e);
  static void take_run(Tally& t, const Part& part, std::size_t from, std::size_t to);

  BudgetShare& share_;
  std::uint64_t places_ = 0;
  std::vector<Part> parts_;     // in place order
  std::vector<Entry> block_;    // the entries of the block being read, in place order
  std::uint64_t block_begin_ = 0;
};

}  // namespace quarvid
