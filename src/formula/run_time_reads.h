// The formula cells a recalculation reaches through references built at run
// time, and the order it computes them in.
//
// The order of evaluation (formula/dependency_graph.h) follows the places
// formulas name. A formula that builds a reference from values (INDIRECT, an
// OFFSET of computed shifts or size) may read a formula cell that the order
// puts after it, or that only an edit of values made its target. On a sheet
// holding such formulas the evaluator reports every cell it reads at a place
// known only at run time (get_cell_value, and the rectangles eval_reference
// gets from such a call); a formula cell not yet computed in this run is a
// miss. The evaluation goes on (its result is dropped), so that one try finds
// every miss it can; the formula then waits while the missed cells are
// computed, each first after the cells it names and the cells it misses in
// turn, and is evaluated again. Nothing is evaluated inside another
// evaluation: the waiting formulas are a list, so a chain of any length
// costs no stack.
//
// A read that reaches a formula waiting for its misses closes a loop: that
// formula, the ones waiting above it and the reader lie on a circular
// reference, and the reader takes what the cell holds at that moment, as the
// cells of a cycle the order knows do. So does a formula that reaches its
// own cell that way: it reads its previous value, as one whose text names
// its own cell does (the order counts that one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formula/formula_expr.h"
#include "formula/formula_positions.h"
#include "types/cell_range.h"

namespace quarvid {

class RunTimeReads {
 public:
  // `positions` are those of the formulas the recalculation computes;
  // `on_known_cycle` marks per formula those its order already counts on a
  // circular reference (empty when none is). Both must outlive this object.
  // Allocates all it needs for the run but the lists of misses and of
  // waiting formulas.
  RunTimeReads(const FormulaPositions& positions, std::span<const std::uint8_t> on_known_cycle);

  // ---- what the evaluator reports

  // The value of the formula cell at (row, col) is read. Most such reads
  // meet a formula above the first one of its column not computed yet: they
  // are settled there, without looking the cell up among the formulas.
  void read_cell(std::uint32_t row, std::uint32_t col) {
    const std::uint32_t k = positions_.column_index(col);
    if (k == kNone) return;
    const std::vector<std::uint32_t>& rows = positions_.column(k).rows;
    const std::uint32_t first = first_open(k);
    if (first == rows.size() || row < rows[first]) return;
    const std::uint32_t j = positions_.at(row, col);
    if (j != kNone && state_[j] != kComputed) read_formula(j, true);
  }
  // The values of the rectangle are read.
  void read_rect(const CellRange& r);
  // How many references built at run time were given back so far: a call
  // whose reference body met one gives back a reference that depends on it.
  std::uint64_t built_references() const { return built_; }
  void count_built_reference() { ++built_; }

  // ---- what the recalculation does

  bool computed(std::uint32_t formula) const { return state_[formula] == kComputed; }
  // Starts a try at `formula`, which must be the last formula that waits
  // when it waits; the reads from here on are its reads.
  void begin(std::uint32_t formula) {
    if (state_[formula] == kWaiting) resume(formula);
    current_ = formula;
    misses_.clear();
    if (++try_ == 0) restart_tries();
  }
  // Reads the places the formula's tree names, as the order does: its own
  // cell is no miss.
  void read_named(const FormulaExpr& tree);
  bool missed() const { return !misses_.empty(); }
  // The formula cells the current try missed, each once, in the order met.
  std::span<const std::uint32_t> misses() const { return misses_; }
  // The current formula waits for its misses.
  void wait();
  // The current formula has its value.
  void finish() { state_[current_] = kComputed; }
  // The formulas found on a loop that the order did not count already,
  // each once, in the order found.
  std::span<const std::uint32_t> circular() const { return circular_; }

 private:
  enum : std::uint8_t { kOpen = 0, kWaiting = 1, kComputed = 2 };
  static constexpr std::uint32_t kNone = FormulaPositions::kNone;

  // The position in column k of its first formula not computed yet (its
  // size when there is none); moves on as formulas are computed.
  std::uint32_t first_open(std::uint32_t k) {
    const std::vector<std::uint32_t>& cells = positions_.column(k).cells;
    std::uint32_t& first = first_open_[k];
    while (first < cells.size() && state_[cells[first]] == kComputed) ++first;
    return first;
  }
  void resume(std::uint32_t formula);
  void restart_tries();
  void read_formula(std::uint32_t j, bool own_cell_is_loop);
  void read_rect(const CellRange& r, bool own_cell_is_loop);
  // The current formula and the waiting ones from chain position `from` up
  // lie on a loop.
  void mark_loop(std::uint32_t from);
  void mark(std::uint32_t formula);
  // The highest chain position at or below `k` not marked yet, or kNone.
  std::uint32_t unmarked_at_or_below(std::uint32_t k);

  const FormulaPositions& positions_;
  std::span<const std::uint8_t> on_known_cycle_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> on_loop_;
  std::vector<std::uint32_t> chain_at_;     // per formula, its position in chain_ while it waits
  std::vector<std::uint32_t> missed_in_;    // per formula, the try that last missed it
  std::vector<std::uint32_t> first_open_;   // per column of positions_, the first position not known computed
  std::vector<std::uint32_t> chain_;        // the waiting formulas, each waiting for the ones above it
  // Per chain position: itself while not marked on a loop, else a position
  // below from which to look on (kNone past the bottom); paths are shortened
  // as they are followed, so marking many loops along a long chain stays
  // about linear.
  std::vector<std::uint32_t> skip_;
  std::vector<std::uint32_t> misses_;
  std::uint32_t current_ = kNone;
  std::uint32_t try_ = 0;
  std::uint64_t built_ = 0;
  std::vector<std::uint32_t> circular_;
};

}  // namespace quarvid
