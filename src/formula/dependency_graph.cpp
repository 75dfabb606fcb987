// The evaluation order of a sheet's formula cells.
//
// The dependency graph never expands a rectangle position by position. Formula
// cells are indexed per column, ordered by row; a reference to a rectangle
// looks up, column by column, the run of formula cells inside it. So that a
// long run (a running total over a column of formulas, say) does not add one
// edge per cell to every formula that reads it, each column's run is covered
// by an implicit segment tree whose inner nodes are graph nodes of their own:
// a rectangle then costs O(log n) edges per column, and the order found by
// Kahn's method over real and inner nodes is a valid order of the formulas.
#include "formula/dependency_graph.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formula/written_references.h"
#include "types/interrupt_watch.h"

namespace quarvid {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

class DependencyGraph {
 public:
  DependencyGraph(std::span<const CellPos> cells, const FormulaPositions& positions)
      : cells_(cells), positions_(positions), inner_nodes_(positions.column_count()) {
    node_count_ = static_cast<std::uint32_t>(cells.size());
  }

  // The edges of every formula's references.
  Status add_formulas(absl::FunctionRef<const FormulaExpr&(std::uint32_t)> tree) {
    for (std::uint32_t i = 0; i < cells_.size(); ++i) {
      QV_TRY(interrupt_every(i));
      builds_references_ = for_each_written_reference(tree(i), [&](const CellRange& r) { add_reference(i, r); }) ||
                           builds_references_;
    }
    return {};
  }

  // Kahn's method; formulas on or behind a cycle follow in index order.
  Result<EvaluationOrder> evaluation_order() const {
    const std::uint32_t n = node_count_;
    std::vector<std::uint32_t> start(n + 1, 0), indegree(n, 0);
    for (const auto& [from, to] : edges_) {
      ++start[from + 1];
      ++indegree[to];
    }
    for (std::uint32_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::uint32_t> next(edges_.size()), fill(start.begin(), start.end() - 1);
    for (const auto& [from, to] : edges_) next[fill[from]++] = to;

    std::vector<std::uint32_t> queue;
    queue.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
      if (indegree[i] == 0) queue.push_back(i);
    const auto real = static_cast<std::uint32_t>(cells_.size());
    EvaluationOrder out;
    out.builds_references = builds_references_;
    out.order.reserve(real);
    std::vector<char> settled(n, 0);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      QV_TRY(interrupt_every(head));
      const std::uint32_t node = queue[head];
      settled[node] = 1;
      if (node < real) out.order.push_back(node);
      for (std::uint32_t e = start[node]; e < start[node + 1]; ++e)
        if (--indegree[next[e]] == 0) queue.push_back(next[e]);
    }
    if (out.order.size() < real) {
      out.on_cycle.assign(real, 0);
      QV_TRY(mark_formulas_on_cycles(start, next, settled, out.on_cycle));
      for (std::uint32_t i = 0; i < real; ++i)
        if (!settled[i]) out.order.push_back(i);
    }
    // A formula that reads its own cell lies on a circular reference too. It
    // keeps its place in the order (the reference adds no edge), after the
    // other cells it reads, and reads its own previous value.
    if (!self_readers_.empty() && out.on_cycle.empty()) out.on_cycle.assign(real, 0);
    for (const std::uint32_t i : self_readers_) out.on_cycle[i] = 1;
    return out;
  }

 private:
  // The formulas among the unsettled nodes that lie on a cycle: those in a
  // strongly connected component of more than one node (a formula's
  // reference to its own cell adds no edge: self_readers_ holds those),
  // marked in `on_cycle` (one entry per formula). Tarjan's method, iterative.
  static Status mark_formulas_on_cycles(const std::vector<std::uint32_t>& start,
                                        const std::vector<std::uint32_t>& next, const std::vector<char>& settled,
                                        std::vector<std::uint8_t>& on_cycle) {
    const auto real = static_cast<std::uint32_t>(on_cycle.size());
    const auto n = static_cast<std::uint32_t>(settled.size());
    std::vector<std::uint32_t> order(n, kNone), low(n, 0), stack;
    std::vector<char> on_stack(n, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (node, next edge)
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
      order[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack[v] = 1;
      calls.emplace_back(v, start[v]);
    };
    std::uint64_t steps = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
      if (settled[root] || order[root] != kNone) continue;
      visit(root);
      while (!calls.empty()) {
        QV_TRY(interrupt_every(steps++));
        const std::uint32_t u = calls.back().first;
        std::uint32_t& e = calls.back().second;
        if (e < start[u + 1]) {
          const std::uint32_t w = next[e++];
          if (order[w] == kNone) visit(w);
          else if (on_stack[w]) low[u] = std::min(low[u], order[w]);
          continue;
        }
        if (low[u] == order[u]) {
          // Popped only once the component is known to be a cycle: a lone
          // node is the common case and is popped at once.
          if (stack.back() == u) {
            stack.pop_back();
            on_stack[u] = 0;
          } else {
            std::uint32_t w = kNone;
            do {
              w = stack.back();
              stack.pop_back();
              on_stack[w] = 0;
              if (w < real) on_cycle[w] = 1;
            } while (w != u);
          }
        }
        calls.pop_back();
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[u]);
      }
    }
    return {};
  }

  std::span<const CellPos> cells_;
  const FormulaPositions& positions_;
  // Per column of `positions_`, the graph node of each inner node of its
  // segment tree (kNone until made); empty until the column is first read.
  std::vector<std::vector<std::uint32_t>> inner_nodes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;  // (before, after)
  std::uint32_t node_count_ = 0;
  bool builds_references_ = false;
  // The formulas that read their own cell, in index order, each once.
  std::vector<std::uint32_t> self_readers_;

  // Most references name one cell: that case stays inline.
  [[gnu::always_inline]] void add_reference(std::uint32_t self, const CellRange& r) {
    if (r.is_single_cell()) {
      const std::uint32_t j = positions_.at(r.r1, r.c1);
      if (j == self) reads_itself(self);
      else if (j != FormulaPositions::kNone) edges_.emplace_back(j, self);
      return;
    }
    add_rectangle(self, r);
  }

  // A formula's references come one after another, the formulas in index
  // order: one met again is the last listed.
  void reads_itself(std::uint32_t self) {
    if (self_readers_.empty() || self_readers_.back() != self) self_readers_.push_back(self);
  }

  [[gnu::noinline]] void add_rectangle(std::uint32_t self, const CellRange& r) {
    const CellPos& me = cells_[self];
    const bool holds_me = r.contains(me.row, me.col);
    if (holds_me) reads_itself(self);
    positions_.for_each_in(r, [&](std::uint32_t k, std::uint32_t lo, std::uint32_t hi) {
      // A formula's reference to its own cell adds no edge.
      const FormulaPositions::Column& column = positions_.column(k);
      if (holds_me && me.col == column.col) {
        const auto p = static_cast<std::uint32_t>(std::lower_bound(column.rows.begin(), column.rows.end(), me.row) -
                                                  column.rows.begin());
        add_run(self, k, lo, p);
        add_run(self, k, p + 1, hi);
      } else {
        add_run(self, k, lo, hi);
      }
    });
  }

  // Edges from the positions [lo, hi) of column `column` to `self`, through
  // the canonical nodes of the column's segment tree.
  void add_run(std::uint32_t self, std::uint32_t column, std::uint32_t lo, std::uint32_t hi) {
    const auto m = static_cast<std::uint32_t>(positions_.column(column).cells.size());
    for (std::uint64_t l = lo + static_cast<std::uint64_t>(m), r = hi + static_cast<std::uint64_t>(m); l < r; l >>= 1, r >>= 1) {
      if (l & 1) edges_.emplace_back(tree_node(column, static_cast<std::uint32_t>(l++)), self);
      if (r & 1) edges_.emplace_back(tree_node(column, static_cast<std::uint32_t>(--r)), self);
    }
  }

  // The graph node of segment-tree node k: a formula for a leaf, otherwise an
  // inner node made on first use, after every cell below it.
  std::uint32_t tree_node(std::uint32_t column, std::uint32_t k) {
    const std::vector<std::uint32_t>& cells = positions_.column(column).cells;
    const auto m = static_cast<std::uint32_t>(cells.size());
    if (k >= m) return cells[k - m];
    std::vector<std::uint32_t>& inner = inner_nodes_[column];
    if (inner.empty()) inner.assign(m, kNone);
    if (inner[k] != kNone) return inner[k];
    const std::uint32_t id = node_count_++;
    inner[k] = id;
    edges_.emplace_back(tree_node(column, 2 * k), id);
    edges_.emplace_back(tree_node(column, 2 * k + 1), id);
    return id;
  }
};

}  // namespace

Result<EvaluationOrder> evaluation_order(std::span<const CellPos> cells, const FormulaPositions& positions,
                                         absl::FunctionRef<const FormulaExpr&(std::uint32_t)> tree) {
  if (cells.empty()) return EvaluationOrder{};
  DependencyGraph graph(cells, positions);
  QV_TRY(graph.add_formulas(tree));
  return graph.evaluation_order();
}

}  // namespace quarvid
