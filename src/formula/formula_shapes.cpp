#include "formula/formula_shapes.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace quarvid {
namespace {

using Kind = FormulaExpr::Kind;

void put_u32(std::string& key, std::uint32_t x) {
  char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  key.append(bytes, sizeof x);
}

void put_i64(std::string& key, std::int64_t x) {
  char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  key.append(bytes, sizeof x);
}

void put_text(std::string& key, const std::string& text) {
  put_u32(key, static_cast<std::uint32_t>(text.size()));
  key += text;
}

// A coordinate in the key: absolute ones as written, relative ones as the
// offset from the formula's own cell (tagged, so the two never meet).
void put_coordinate(std::string& key, std::uint32_t value, bool absolute, std::uint32_t own) {
  key.push_back(absolute ? 'a' : 'r');
  put_i64(key, absolute ? std::int64_t{value} : std::int64_t{value} - std::int64_t{own});
}

// The shape key of `node` as the formula at `at` (pre-order), and its number
// literals in the same order. Trees are at most kMaxFormulaDepth deep.
// Returns the number of nodes.
std::size_t shape_key(const FormulaExpr& node, CellPos at, std::string& key, std::vector<double>& numbers) {
  key.push_back(static_cast<char>(node.kind));
  switch (node.kind) {
    case Kind::Number: numbers.push_back(node.number); break;
    case Kind::Text: put_text(key, node.text); break;
    case Kind::Call:
      put_text(key, node.text);
      key.push_back(node.name_only ? '1' : '0');
      break;
    case Kind::Bool: key.push_back(node.boolean ? '1' : '0'); break;
    case Kind::CellRef:
      put_coordinate(key, node.row1, node.row_abs1, at.row);
      put_coordinate(key, node.col1, node.col_abs1, at.col);
      break;
    case Kind::RangeRef:
      put_coordinate(key, node.row1, node.row_abs1, at.row);
      put_coordinate(key, node.col1, node.col_abs1, at.col);
      put_coordinate(key, node.row2, node.row_abs2, at.row);
      put_coordinate(key, node.col2, node.col_abs2, at.col);
      break;
    case Kind::Binary:
      key.push_back(static_cast<char>(node.op));
      key.push_back(static_cast<char>(node.compare));
      break;
    case Kind::Neg: break;
  }
  put_u32(key, static_cast<std::uint32_t>(node.children.size()));
  std::size_t count = 1;
  for (const FormulaExpr& child : node.children) count += shape_key(child, at, key, numbers);
  return count;
}

// A coordinate of the formula at `own`: the offset was taken from a formula
// of this shape whose own coordinate was in range, so this one is too.
std::uint32_t moved(std::uint32_t own, std::int64_t offset) {
  return static_cast<std::uint32_t>(std::int64_t{own} + offset);
}

}  // namespace

// The reference and number nodes of a kept tree, in the order of its key;
// each reference with its offsets from `at`, the cell of the formula the
// tree came from.
void ShapeTable::index_nodes(FormulaExpr& node, CellPos at, Shape& shape) {
  ++nodes_;
  if (node.kind == Kind::Number) shape.numbers.push_back(&node);
  if (node.kind == Kind::CellRef || node.kind == Kind::RangeRef) {
    const auto from = [](std::uint32_t value, std::uint32_t own) { return std::int64_t{value} - std::int64_t{own}; };
    shape.refs.push_back({&node, {from(node.row1, at.row), from(node.col1, at.col), from(node.row2, at.row),
                                  from(node.col2, at.col)}});
  }
  for (FormulaExpr& child : node.children) index_nodes(child, at, shape);
}

std::optional<ShapeTable::Use> ShapeTable::add(FormulaExpr&& tree, CellPos at, std::size_t node_budget) {
  key_.clear();
  found_.clear();
  const std::size_t count = shape_key(tree, at, key_, found_);
  if (literals_.size() + found_.size() > UINT32_MAX) throw std::bad_alloc();
  Use use{0, static_cast<std::uint32_t>(literals_.size())};
  if (const auto it = ids_.find(key_); it != ids_.end()) {
    use.shape = it->second;
  } else {
    if (nodes_ + count > node_budget) return std::nullopt;
    use.shape = static_cast<std::uint32_t>(shapes_.size());
    shapes_.push_back(std::make_unique<Shape>());
    shapes_.back()->tree = std::move(tree);
    index_nodes(shapes_.back()->tree, at, *shapes_.back());
    ids_.try_emplace(key_, use.shape);
  }
  literals_.insert(literals_.end(), found_.begin(), found_.end());
  return use;
}

const FormulaExpr& ShapeTable::tree(Use use, CellPos at) {
  Shape& shape = *shapes_[use.shape];
  for (RefSlot& ref : shape.refs) {
    FormulaExpr& n = *ref.node;
    if (!n.row_abs1) n.row1 = moved(at.row, ref.offset[0]);
    if (!n.col_abs1) n.col1 = moved(at.col, ref.offset[1]);
    if (n.kind != Kind::RangeRef) continue;
    if (!n.row_abs2) n.row2 = moved(at.row, ref.offset[2]);
    if (!n.col_abs2) n.col2 = moved(at.col, ref.offset[3]);
  }
  const double* numbers = literals_.data() + use.numbers;
  for (FormulaExpr* n : shape.numbers) n->number = *numbers++;
  return shape.tree;
}

void ShapeTable::seal() noexcept {
  ids_ = {};
  key_ = std::string();
  found_ = std::vector<double>();
  try {
    literals_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Keeping the spare capacity is harmless.
  }
}

}  // namespace quarvid
