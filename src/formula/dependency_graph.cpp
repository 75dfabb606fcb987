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
#include <cmath>
#include <cstdint>
#include <vector>

#include "types/flat_map.h"
#include "types/merge_sort.h"
#include "vm/cell_key.h"

namespace quarvid {
namespace {

// The formula cells of one column, ordered by row, and the lazily made inner
// nodes of the segment tree over them.
struct ColumnRun {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> cells;       // formula index per position
  std::vector<std::uint32_t> inner_node;  // graph node of inner node k (kNone until made)
};

constexpr std::uint32_t kNone = UINT32_MAX;

class DependencyGraph {
 public:
  DependencyGraph(std::span<const CellPos> cells, absl::FunctionRef<const FormulaExpr&(std::uint32_t)> tree)
      : cells_(cells) {
    node_count_ = static_cast<std::uint32_t>(cells.size());
    by_position_.reserve(cells.size());
    for (std::uint32_t i = 0; i < cells.size(); ++i) {
      const CellPos& f = cells[i];
      by_position_.emplace(pack_cell_key(f.row, f.col), i);
      // Formulas come in (row, col) order, so each run is ordered by row.
      auto [it, inserted] = columns_.try_emplace(f.col);
      if (inserted) column_keys_.push_back(f.col);
      it->second.rows.push_back(f.row);
      it->second.cells.push_back(i);
    }
    merge_sort(column_keys_, [](std::uint32_t a, std::uint32_t b) { return a < b; });
    for (std::uint32_t i = 0; i < cells.size(); ++i) add_references(i, tree(i));
  }

  // Kahn's method; formulas on or behind a cycle follow in index order.
  EvaluationOrder evaluation_order() const {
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
    out.order.reserve(real);
    std::vector<char> settled(n, 0);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t node = queue[head];
      settled[node] = 1;
      if (node < real) out.order.push_back(node);
      for (std::uint32_t e = start[node]; e < start[node + 1]; ++e)
        if (--indegree[next[e]] == 0) queue.push_back(next[e]);
    }
    if (out.order.size() == real) return out;
    out.circular = formulas_on_cycles(start, next, settled, real);
    for (std::uint32_t i = 0; i < real; ++i)
      if (!settled[i]) out.order.push_back(i);
    return out;
  }

 private:
  // The formulas among the unsettled nodes that lie on a cycle: those in a
  // strongly connected component of more than one node (a formula's
  // reference to its own cell adds no edge). Tarjan's method, iterative.
  static std::size_t formulas_on_cycles(const std::vector<std::uint32_t>& start, const std::vector<std::uint32_t>& next,
                                        const std::vector<char>& settled, std::uint32_t real) {
    const auto n = static_cast<std::uint32_t>(settled.size());
    std::vector<std::uint32_t> order(n, kNone), low(n, 0), stack;
    std::vector<char> on_stack(n, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (node, next edge)
    std::uint32_t counter = 0;
    std::size_t count = 0;
    auto visit = [&](std::uint32_t v) {
      order[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack[v] = 1;
      calls.emplace_back(v, start[v]);
    };
    for (std::uint32_t root = 0; root < n; ++root) {
      if (settled[root] || order[root] != kNone) continue;
      visit(root);
      while (!calls.empty()) {
        const std::uint32_t u = calls.back().first;
        std::uint32_t& e = calls.back().second;
        if (e < start[u + 1]) {
          const std::uint32_t w = next[e++];
          if (order[w] == kNone) visit(w);
          else if (on_stack[w]) low[u] = std::min(low[u], order[w]);
          continue;
        }
        if (low[u] == order[u]) {
          std::size_t size = 0, formulas = 0;
          std::uint32_t w = kNone;
          do {
            w = stack.back();
            stack.pop_back();
            on_stack[w] = 0;
            ++size;
            if (w < real) ++formulas;
          } while (w != u);
          if (size > 1) count += formulas;
        }
        calls.pop_back();
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[u]);
      }
    }
    return count;
  }

  std::span<const CellPos> cells_;
  FlatMap<std::uint64_t, std::uint32_t> by_position_;
  FlatMap<std::uint32_t, ColumnRun> columns_;
  std::vector<std::uint32_t> column_keys_;  // ascending
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;  // (before, after)
  std::uint32_t node_count_ = 0;

  void add_references(std::uint32_t self, const FormulaExpr& node) {
    using Kind = FormulaExpr::Kind;
    if (node.kind == Kind::CellRef) {
      const auto it = by_position_.find(pack_cell_key(node.row1, node.col1));
      if (it != by_position_.end() && it->second != self) edges_.emplace_back(it->second, self);
      return;
    }
    if (node.kind == Kind::RangeRef) {
      add_rectangle(self, std::min(node.row1, node.row2), std::max(node.row1, node.row2),
                    std::min(node.col1, node.col2), std::max(node.col1, node.col2));
      return;
    }
    if (node.kind == Kind::Call && node.text == "OFFSET") add_offset_target(self, node);
    for (const FormulaExpr& child : node.children) add_references(self, child);
  }

  // OFFSET reads cells away from its reference. When its shifts and size are
  // written as numbers, the rectangle it reads is known before evaluation and
  // is a dependency like a written range; otherwise only the reference is.
  void add_offset_target(std::uint32_t self, const FormulaExpr& call) {
    using Kind = FormulaExpr::Kind;
    const auto& args = call.children;
    if (args.size() < 3 || args.size() > 5 || (args[0].kind != Kind::CellRef && args[0].kind != Kind::RangeRef)) return;
    double n[4] = {0, 0, 0, 0};
    for (std::size_t i = 1; i < args.size(); ++i) {
      const FormulaExpr& a = args[i];
      if (a.kind == Kind::Number) n[i - 1] = a.number;
      else if (a.kind == Kind::Neg && a.children[0].kind == Kind::Number) n[i - 1] = -a.children[0].number;
      else return;
    }
    const FormulaExpr& ref = args[0];
    const std::int64_t r1 = std::min(ref.row1, ref.kind == Kind::RangeRef ? ref.row2 : ref.row1);
    const std::int64_t c1 = std::min(ref.col1, ref.kind == Kind::RangeRef ? ref.col2 : ref.col1);
    const std::int64_t rows = ref.kind == Kind::RangeRef ? std::int64_t{std::max(ref.row1, ref.row2)} - r1 + 1 : 1;
    const std::int64_t cols = ref.kind == Kind::RangeRef ? std::int64_t{std::max(ref.col1, ref.col2)} - c1 + 1 : 1;
    constexpr double kLimit = 4294967295.0;
    for (double x : n)
      if (!(std::fabs(x) <= kLimit)) return;
    const std::int64_t top = r1 + static_cast<std::int64_t>(n[0]), left = c1 + static_cast<std::int64_t>(n[1]);
    const std::int64_t height = args.size() > 3 ? static_cast<std::int64_t>(n[2]) : rows;
    const std::int64_t width = args.size() > 4 ? static_cast<std::int64_t>(n[3]) : cols;
    const std::int64_t bottom = top + height - 1, right = left + width - 1;
    if (top < 1 || left < 1 || bottom < top || right < left || bottom > UINT32_MAX || right > UINT32_MAX) return;
    add_rectangle(self, static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(bottom),
                  static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right));
  }

  void add_rectangle(std::uint32_t self, std::uint32_t r1, std::uint32_t r2, std::uint32_t c1, std::uint32_t c2) {
    auto col_it = std::lower_bound(column_keys_.begin(), column_keys_.end(), c1);
    for (; col_it != column_keys_.end() && *col_it <= c2; ++col_it) {
      ColumnRun& run = columns_.find(*col_it)->second;
      const auto lo = static_cast<std::uint32_t>(std::lower_bound(run.rows.begin(), run.rows.end(), r1) - run.rows.begin());
      const auto hi = static_cast<std::uint32_t>(std::upper_bound(run.rows.begin(), run.rows.end(), r2) - run.rows.begin());
      if (lo >= hi) continue;
      // A formula's reference to its own cell adds no edge.
      const CellPos& me = cells_[self];
      if (me.col == *col_it && me.row >= r1 && me.row <= r2) {
        const auto p = static_cast<std::uint32_t>(std::lower_bound(run.rows.begin(), run.rows.end(), me.row) - run.rows.begin());
        add_run(self, run, lo, p);
        add_run(self, run, p + 1, hi);
      } else {
        add_run(self, run, lo, hi);
      }
    }
  }

  // Edges from the positions [lo, hi) of a column run to `self`, through the
  // canonical nodes of the run's segment tree.
  void add_run(std::uint32_t self, ColumnRun& run, std::uint32_t lo, std::uint32_t hi) {
    const auto m = static_cast<std::uint32_t>(run.cells.size());
    for (std::uint64_t l = lo + static_cast<std::uint64_t>(m), r = hi + static_cast<std::uint64_t>(m); l < r; l >>= 1, r >>= 1) {
      if (l & 1) edges_.emplace_back(tree_node(run, static_cast<std::uint32_t>(l++)), self);
      if (r & 1) edges_.emplace_back(tree_node(run, static_cast<std::uint32_t>(--r)), self);
    }
  }

  // The graph node of segment-tree node k: a formula for a leaf, otherwise an
  // inner node made on first use, after every cell below it.
  std::uint32_t tree_node(ColumnRun& run, std::uint32_t k) {
    const auto m = static_cast<std::uint32_t>(run.cells.size());
    if (k >= m) return run.cells[k - m];
    if (run.inner_node.empty()) run.inner_node.assign(m, kNone);
    if (run.inner_node[k] != kNone) return run.inner_node[k];
    const std::uint32_t id = node_count_++;
    run.inner_node[k] = id;
    edges_.emplace_back(tree_node(run, 2 * k), id);
    edges_.emplace_back(tree_node(run, 2 * k + 1), id);
    return id;
  }
};

}  // namespace

EvaluationOrder evaluation_order(std::span<const CellPos> cells,
                                 absl::FunctionRef<const FormulaExpr&(std::uint32_t)> tree) {
  if (cells.empty()) return {};
  return DependencyGraph(cells, tree).evaluation_order();
}

}  // namespace quarvid
