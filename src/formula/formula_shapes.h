// One parsed tree for all the formulas of a sheet that share a shape.
//
// Formulas filled down or across a sheet differ only in their relative
// references and their number literals: "=F1+C2*1.5" in F2, "=F2+C3*1.5" in
// F3, and so on. Two formulas have the same shape when their trees are equal
// once every relative coordinate is taken as an offset from the formula's
// own cell and number literals are left out. A ShapeTable keeps one tree per
// shape and the number literals of each formula, and gives the tree of any
// formula by moving the shape's relative references to that formula's cell
// and writing its numbers in: exactly the tree its text parses to, for a few
// dozen bytes a formula instead of a tree of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formula/formula_expr.h"
#include "types/cell_range.h"
#include "types/flat_map.h"

namespace quarvid {

class ShapeTable {
 public:
  // How a formula was recorded: its shape and where its numbers start.
  struct Use {
    std::uint32_t shape = 0;
    std::uint32_t numbers = 0;
  };

  // Records the parsed tree of the formula at `at`, which must name no
  // sheet. The tree is taken when its shape is new, unless that would take
  // the nodes kept past `node_budget`: then nothing is recorded (none). A
  // tree not taken is left as it was given.
  // A table whose add() failed (std::bad_alloc) is only fit to be dropped.
  std::optional<Use> add(FormulaExpr&& tree, CellPos at, std::size_t node_budget);
  // The tree of the formula recorded as `use` at `at`; it stays as given
  // until the next call for the same shape.
  const FormulaExpr& tree(Use use, CellPos at);

  std::size_t shapes() const { return shapes_.size(); }
  // Tree nodes kept, over all shapes.
  std::size_t nodes() const { return nodes_; }
  // Drops what only add() needs. add() must not be called afterwards.
  void seal() noexcept;

 private:
  struct RefSlot {
    FormulaExpr* node;
    std::int64_t offset[4];  // row1, col1, row2, col2 from the formula's cell, when relative
  };
  struct Shape {
    FormulaExpr tree;
    std::vector<RefSlot> refs;
    std::vector<FormulaExpr*> numbers;  // the Number nodes, in the order of the key
  };

  void index_nodes(FormulaExpr& node, CellPos at, Shape& shape);

  FlatMap<std::string, std::uint32_t> ids_;  // key -> shape
  std::vector<std::unique_ptr<Shape>> shapes_;
  std::vector<double> literals_;  // each formula's numbers, one run per formula
  std::size_t nodes_ = 0;
  std::string key_;   // scratch: the key being built
  std::vector<double> found_;  // scratch: the numbers of the tree being added
};

}  // namespace quarvid
