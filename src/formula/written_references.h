// Where a formula reads cells as far as its text says: its cell and range
// references, and the rectangle of an OFFSET whose shifts and size are
// written as numbers; not the references a function only looks at for where
// they lie (ROW, COLUMN, FORMULATEXT, the base of OFFSET), whose values it
// never reads. Recalculation orders formulas by these before it evaluates
// anything. A call that builds its reference from values (INDIRECT, an
// OFFSET of computed shifts or size) reaches cells that only evaluation
// knows: the text names no place for it (formula/run_time_reads.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formula/formula_expr.h"
#include "types/cell_range.h"

namespace quarvid {

// The cells a cell or range reference node names, corners ordered.
inline CellRange written_rect(const FormulaExpr& ref) {
  if (ref.kind == FormulaExpr::Kind::CellRef) return CellRange{ref.row1, ref.col1, ref.row1, ref.col1};
  return CellRange{std::min(ref.row1, ref.row2), std::min(ref.col1, ref.col2), std::max(ref.row1, ref.row2),
                   std::max(ref.col1, ref.col2)};
}

// What an OFFSET call reads as far as its text says. When its shifts and
// size are written as numbers (`written`), the rectangle they make, or none
// when that leaves the sheet: the call is #REF! and reads no cell, so it
// orders nothing. Otherwise only evaluation knows.
struct OffsetTarget {
  bool written = false;
  std::optional<CellRange> rect;
};
OffsetTarget written_offset_target(const FormulaExpr& call);
// The cells SUMIF or AVERAGEIF sums when its sum range, written, has another
// shape than its written criteria range: the criteria range's shape from the
// sum range's top-left cell (SUMIF(A1:A5,"x",B1) sums B1:B5); none when the
// shapes agree or either is not written.
std::optional<CellRange> written_sum_range(const FormulaExpr& call);

// What a call reaches beyond its arguments' own references: the rectangle
// its text names (an OFFSET of written numbers, a sum range that takes the
// criteria range's shape), or a reference built at run time (INDIRECT, any
// other OFFSET); and which of the references written as its arguments it
// reads only for where they lie, never their values: the base of OFFSET,
// the arguments of ROW, COLUMN and FORMULATEXT.
struct CallReach {
  enum class Bounds : std::uint8_t { None, First, All };
  std::optional<CellRange> written;
  bool built = false;
  Bounds bounds = Bounds::None;
};
inline CallReach call_reach(const FormulaExpr& call) {
  using Bounds = CallReach::Bounds;
  if (call.kind != FormulaExpr::Kind::Call) return {};
  // Every call of every formula is asked when the order is built: the
  // lengths sort most names out before a byte is compared.
  const std::string_view name = call.text;
  switch (name.size()) {
    case 3:
      if (name == "ROW") return CallReach{std::nullopt, false, Bounds::All};
      break;
    case 5:
      if (name == "SUMIF") return CallReach{written_sum_range(call), false, Bounds::None};
      break;
    case 6:
      if (name == "COLUMN") return CallReach{std::nullopt, false, Bounds::All};
      if (name == "OFFSET") {
        auto target = written_offset_target(call);
        return CallReach{std::move(target.rect), !target.written, Bounds::First};
      }
      break;
    case 8:
      if (name == "INDIRECT") return CallReach{std::nullopt, true, Bounds::None};
      break;
    case 9:
      if (name == "AVERAGEIF") return CallReach{written_sum_range(call), false, Bounds::None};
      break;
    case 11:
      if (name == "FORMULATEXT") return CallReach{std::nullopt, false, Bounds::All};
      break;
    default: break;
  }
  return {};
}
inline bool builds_reference_at_run_time(const FormulaExpr& call) { return call_reach(call).built; }

// Calls on_rect(CellRange) for each place the tree names whose values it
// may read (corners ordered; a cell reference as a one-cell rectangle), in
// the order they stand. Returns whether the tree also builds a reference at
// run time. Parsed trees are at most kMaxFormulaDepth deep, so the recursion
// is bounded.
template <typename OnRect>
bool for_each_written_reference(const FormulaExpr& node, OnRect&& on_rect) {
  using Kind = FormulaExpr::Kind;
  const auto written = [](const FormulaExpr& n) { return n.kind == Kind::CellRef || n.kind == Kind::RangeRef; };
  if (written(node)) {
    on_rect(written_rect(node));
    return false;
  }
  bool built = false;
  CallReach::Bounds bounds = CallReach::Bounds::None;
  if (node.kind == Kind::Call) {
    const CallReach reach = call_reach(node);
    if (reach.written) on_rect(*reach.written);
    built = reach.built;
    bounds = reach.bounds;
  }
  // References among the arguments are read here rather than one call
  // deeper: every formula of a sheet passes through this when it is ordered.
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const FormulaExpr& child = node.children[i];
    if (written(child)) {
      if (bounds == CallReach::Bounds::All || (bounds == CallReach::Bounds::First && i == 0)) continue;
      on_rect(written_rect(child));
    } else if (!child.children.empty()) {
      built = for_each_written_reference(child, on_rect) || built;
    }
  }
  return built;
}

}  // namespace quarvid
