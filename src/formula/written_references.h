// Where a formula reads cells as far as its text says: its cell and range
// references, and the rectangle of an OFFSET whose shifts and size are
// written as numbers; not the references a function only looks at for where
// they lie (ROW, COLUMN, CELL's position, FORMULATEXT, the base of OFFSET),
// also when a call such as INDEX, OFFSET or IF gives them, whose values it
// never reads. Recalculation orders formulas by these before it evaluates
// anything. A call that builds its reference from values (INDIRECT, an
// OFFSET of computed shifts or size) reaches cells that only evaluation
// knows: the text names no place for it (formula/run_time_reads.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formula/formula_expr.h"
#include "types/cell_range.h"

namespace quarvid {

// Whether `node` is a cell or range reference written in the text.
inline bool is_written_reference(const FormulaExpr& node) {
  return node.kind == FormulaExpr::Kind::CellRef || node.kind == FormulaExpr::Kind::RangeRef;
}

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
// Whether the cells SUMIF or AVERAGEIF with these arguments sums take a
// shape only evaluation knows: it has a sum range, and that range or the
// criteria range is not written (INDIRECT, OFFSET, IF...). The evaluator
// then reports the cells it sums as read at run time.
bool sum_range_shaped_at_run_time(std::span<const FormulaExpr> args);

// What a call reaches beyond its arguments' own references: the rectangle
// its text names (an OFFSET of written numbers, a sum range that takes the
// criteria range's shape), or a reference built at run time (INDIRECT, any
// other OFFSET); and how it reads its arguments.
//
// Some arguments are read only for where they lie, never for their values:
// those of ROW, COLUMN and FORMULATEXT, the reference of a CELL that asks
// for a position, the base of OFFSET. A call that gives back a reference
// one of its arguments refers to (INDEX's table, the branches of IF and
// CHOOSE, LET's result...) reads that argument as it is itself read: for
// its values where its caller wants them, only for where it lies inside
// ROW(...). Such a call asked only for where it lies reads no cell of the
// reference it gives back either. Its other arguments (an INDEX position,
// OFFSET's shifts, IF's condition) are always read for their values, and
// so is IFERROR's first, whose value decides whether it is passed on: but
// for a written range of more than one cell, which it passes on unread.
//
// The calls listed here as giving back references are those the function
// table serves through reference bodies (FunctionTable::add_reference). The
// order is built from the sheet alone, with no table at hand, and asks this
// for every call of every formula, so the list stands here; a test holds
// the two equal.
struct CallReach {
  enum class Args : std::uint8_t {
    Values,       // every argument for its values
    Places,       // every argument only for where it lies
    FirstPlace,   // the first only for where it lies
    SecondPlace,  // the second only for where it lies
    // Gives back what these arguments refer to:
    FirstPasses,    // the first (INDEX)
    RestPass,       // all but the first (IF, CHOOSE)
    CheckedPass,    // every one, the first once its value is read, but for a
                    // written range of more than one cell (IFERROR)
    LastPasses,     // the last (LET)
    OddPass,        // the second, fourth... (IFS)
    ResultsPass,    // the results and the default (SWITCH)
  };
  std::optional<CellRange> written;
  bool built = false;
  Args args = Args::Values;
  bool gives_reference = false;
};

// How CELL reads: only where its reference lies when it asks, in written
// text, for anything but the cell's contents or type; without a reference it
// looks at the sheet's first cell, whose value it reads unless it asks for a
// position.
CallReach cell_reach(const FormulaExpr& call);
// How SUMIF and AVERAGEIF reach beyond their arguments: the written sum
// range in the criteria range's shape, or one known only at run time.
CallReach sum_range_reach(const FormulaExpr& call);

inline CallReach call_reach(const FormulaExpr& call) {
  using Args = CallReach::Args;
  if (call.kind != FormulaExpr::Kind::Call) return {};
  // Every call of every formula is asked when the order is built: the
  // lengths sort most names out before a byte is compared.
  const std::string_view name = call.text;
  switch (name.size()) {
    case 2:
      if (name == "IF") return CallReach{std::nullopt, false, Args::RestPass, true};
      break;
    case 3:
      if (name == "ROW") return CallReach{std::nullopt, false, Args::Places, false};
      if (name == "LET") return CallReach{std::nullopt, false, Args::LastPasses, true};
      if (name == "IFS") return CallReach{std::nullopt, false, Args::OddPass, true};
      break;
    case 4:
      if (name == "CELL") return cell_reach(call);
      break;
    case 5:
      if (name == "SUMIF") return sum_range_reach(call);
      if (name == "INDEX") return CallReach{std::nullopt, false, Args::FirstPasses, true};
      break;
    case 6:
      if (name == "COLUMN") return CallReach{std::nullopt, false, Args::Places, false};
      if (name == "OFFSET") {
        auto target = written_offset_target(call);
        return CallReach{std::move(target.rect), !target.written, Args::FirstPlace, true};
      }
      if (name == "CHOOSE") return CallReach{std::nullopt, false, Args::RestPass, true};
      if (name == "SWITCH") return CallReach{std::nullopt, false, Args::ResultsPass, true};
      break;
    case 7:
      if (name == "IFERROR") return CallReach{std::nullopt, false, Args::CheckedPass, true};
      break;
    case 8:
      if (name == "INDIRECT") return CallReach{std::nullopt, true, Args::Values, true};
      break;
    case 9:
      if (name == "AVERAGEIF") return sum_range_reach(call);
      break;
    case 11:
      if (name == "FORMULATEXT") return CallReach{std::nullopt, false, Args::Places, false};
      break;
    default: break;
  }
  return {};
}
inline bool builds_reference_at_run_time(const FormulaExpr& call) { return call_reach(call).built; }

// Whether argument i of the n a call has, `arg`, is read only for where it
// lies; `call_place` says whether the call itself is.
inline bool argument_place_only(CallReach::Args args, std::size_t i, std::size_t n, bool call_place,
                                const FormulaExpr& arg) {
  using Args = CallReach::Args;
  switch (args) {
    case Args::Values: return false;
    case Args::Places: return true;
    case Args::FirstPlace: return i == 0;
    case Args::SecondPlace: return i == 1;
    case Args::FirstPasses: return call_place && i == 0;
    case Args::RestPass: return call_place && i > 0;
    case Args::CheckedPass:
      return call_place && (i > 0 || (is_written_reference(arg) && !written_rect(arg).is_single_cell()));
    case Args::LastPasses: return call_place && i + 1 == n;
    case Args::OddPass: return call_place && i % 2 == 1;
    case Args::ResultsPass: return call_place && i >= 2 && (i % 2 == 0 || i + 1 == n);
  }
  return false;
}

// For each argument of a LET, whether it is read for its value: a value
// whose name the rest of the LET reads only for where what it holds lies (a
// ROW(x), also through a later name bound to what it finds:
// LET(r,A1:A9,s,INDEX(r,2),ROW(s))), or does not read at all (a later
// binding of the same name hides it), orders nothing. `let_place` says
// whether the LET is itself read only for where its result lies. A mention
// of the name inside an inner LET or LAMBDA that binds it anew is no read of
// the outer binding. A call that is no LET of an odd count of at least
// three arguments reads all it has (it fails before it reads anything).
std::vector<char> let_values_read(const FormulaExpr& let, bool let_place);

// Calls on_rect(CellRange) for each place the tree names whose values it
// may read (corners ordered; a cell reference as a one-cell rectangle), in
// the order they stand. Returns whether the tree also builds a reference at
// run time whose cells it reads. `place_only`: the tree is read only for
// where the reference it gives lies. Parsed trees are at most
// kMaxFormulaDepth deep, so the recursion is bounded.
template <typename OnRect>
bool for_each_written_reference(const FormulaExpr& node, OnRect&& on_rect, bool place_only = false) {
  using Kind = FormulaExpr::Kind;
  if (is_written_reference(node)) {
    if (!place_only) on_rect(written_rect(node));
    return false;
  }
  bool built = false;
  CallReach reach;
  if (node.kind == Kind::Call) {
    reach = call_reach(node);
    // A call that gives back no reference is evaluated for its value.
    place_only = place_only && reach.gives_reference;
    if (!place_only) {
      if (reach.written) on_rect(*reach.written);
      built = reach.built;
    }
  } else {
    place_only = false;
  }
  // References among the arguments are read here rather than one call
  // deeper: every formula of a sheet passes through this when it is ordered.
  const std::size_t n = node.children.size();
  // The values a LET binds that nothing but ROW(name) and the like reads.
  const std::vector<char> values_read =
      reach.args == CallReach::Args::LastPasses ? let_values_read(node, place_only) : std::vector<char>();
  for (std::size_t i = 0; i < n; ++i) {
    const FormulaExpr& child = node.children[i];
    bool child_place = argument_place_only(reach.args, i, n, place_only, child);
    if (!values_read.empty() && i + 1 < n && !values_read[i]) child_place = true;
    if (is_written_reference(child)) {
      if (!child_place) on_rect(written_rect(child));
    } else if (!child.children.empty()) {
      built = for_each_written_reference(child, on_rect, child_place) || built;
    }
  }
  return built;
}

}  // namespace quarvid
