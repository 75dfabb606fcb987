/*
 * Tracks, for one recalculation, which formulas are open, waiting or computed, and sorts each
 * reported read into nothing to do, a miss or a loop. A try starts with begin, collects misses
 * through the reads, and ends in finish or wait. Waiting formulas form a stack, chain_, with skip_
 * parallel to it, so they must resume from the top down.
 */
#include "formula/run_time_reads.h"

#include <algorithm>

#include "formula/written_references.h"
#include "types/result.h"

namespace quarvid {

RunTimeReads::RunTimeReads(const FormulaPositions& positions, std::span<const std::uint8_t> on_known_cycle)
    : positions_(positions), on_known_cycle_(on_known_cycle) {
  std::size_t formulas = 0;
  for (std::uint32_t k = 0; k < positions.column_count(); ++k) formulas += positions.column(k).cells.size();
  state_.assign(formulas, kOpen);
  on_loop_.assign(formulas, 0);
  chain_at_.assign(formulas, 0);
  missed_in_.assign(formulas, 0);
  first_open_.assign(positions.column_count(), 0);
}

void RunTimeReads::resume(std::uint32_t formula) {
  // Popping any other formula would leave the positions in chain_at_ and skip_ pointing at the
  // wrong entries.
  if (chain_.empty() || chain_.back() != formula) throw InternalError("a formula resumed out of turn");
  chain_.pop_back();
  skip_.pop_back();
  state_[formula] = kOpen;
}

void RunTimeReads::restart_tries() {
  // After four billion tries the marks start again.
  std::fill(missed_in_.begin(), missed_in_.end(), 0);
  // Zero is the cleared mark, so a try numbered 0 would take every formula as missed already and
  // record no misses.
  try_ = 1;
}

void RunTimeReads::read_named(const FormulaExpr& tree) {
  for_each_written_reference(tree, [&](const CellRange& r) { read_rect(r, false); });
}

void RunTimeReads::read_rect(const CellRange& r) { read_rect(r, true); }

void RunTimeReads::read_rect(const CellRange& r, bool own_cell_is_loop) {
  if (r.is_single_cell()) {
    const std::uint32_t j = positions_.at(r.r1, r.c1);
    if (j != kNone) read_formula(j, own_cell_is_loop);
    return;
  }
  positions_.for_each_in(r, [&](std::uint32_t k, std::uint32_t lo, std::uint32_t hi) {
    // Most reads of a column meet only computed formulas: those before the
    // first open one are passed over at once.
    const std::vector<std::uint32_t>& cells = positions_.column(k).cells;
    for (std::uint32_t p = std::max(lo, first_open(k)); p < hi; ++p) read_formula(cells[p], own_cell_is_loop);
  });
}

void RunTimeReads::read_formula(std::uint32_t j, bool own_cell_is_loop) {
  switch (state_[j]) {
    case kComputed: return;
    // A waiting formula is not listed as a miss: it waits, directly or through others, for the
    // current one, so neither could ever finish first.
    case kWaiting: mark_loop(chain_at_[j]); return;
    default:
      if (j == current_) {
        if (own_cell_is_loop) mark(j);
        return;
      }
      if (missed_in_[j] != try_) {
        missed_in_[j] = try_;
        misses_.push_back(j);
      }
  }
}

void RunTimeReads::wait() {
  const auto at = static_cast<std::uint32_t>(chain_.size());
  chain_.push_back(current_);
  // A formula already on a loop needs no marking again.
  skip_.push_back(on_loop_[current_] ? (at == 0 ? kNone : at - 1) : at);
  chain_at_[current_] = at;
  state_[current_] = kWaiting;
}

// With chain_ holding 5, 8, 3 and the current formula 9 reading 8, `from` is 1: 9, 3 and 8 are
// marked, while 5 below them stays unmarked. The chain is not empty here, since the formula read
// is on it.
void RunTimeReads::mark_loop(std::uint32_t from) {
  mark(current_);
  for (std::uint32_t k = unmarked_at_or_below(static_cast<std::uint32_t>(chain_.size()) - 1); k != kNone && k >= from;
       k = k == 0 ? kNone : unmarked_at_or_below(k - 1)) {
    mark(chain_[k]);
    skip_[k] = k == 0 ? kNone : k - 1;
  }
}

void RunTimeReads::mark(std::uint32_t formula) {
  if (on_loop_[formula]) return;
  on_loop_[formula] = 1;
  // One the order already counts is still marked, so later loops skip it, but it is not reported
  // again.
  if (on_known_cycle_.empty() || !on_known_cycle_[formula]) circular_.push_back(formula);
}

std::uint32_t RunTimeReads::unmarked_at_or_below(std::uint32_t k) {
  std::uint32_t found = k;
  while (found != kNone && skip_[found] != found) found = skip_[found];
  // Points every position passed straight at the result: with 3 leading to 2 and 2 to 1, both then
  // lead to 1. Links only go down, so popping the top never breaks one.
  while (k != kNone && skip_[k] != k) {
    const std::uint32_t next = skip_[k];
    skip_[k] = found;
    k = next;
  }
  return found;
}

}  // namespace quarvid
