#include "vba_parser/vba_expr.h"

#include <algorithm>
#include <type_traits>

namespace quarvid {

namespace {

// Calls f on every child pointer of an expression node, in payload order.
template <typename NodeT, typename F>
void for_each_child(NodeT& node, F&& f) {
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, VbaExpr::Binary>) {
          f(n.lhs);
          f(n.rhs);
        } else if constexpr (std::is_same_v<T, VbaExpr::Neg> || std::is_same_v<T, VbaExpr::Not>) {
          f(n.operand);
        } else if constexpr (std::is_same_v<T, VbaExpr::CellsRead> || std::is_same_v<T, VbaExpr::CellsEnd>) {
          f(n.row);
          f(n.col);
        } else if constexpr (std::is_same_v<T, VbaExpr::Call>) {
          for (auto& arg : n.args) f(arg);
        } else if constexpr (std::is_same_v<T, VbaExpr::RangeOffsetRead>) {
          f(n.row_offset);
          f(n.col_offset);
        } else if constexpr (std::is_same_v<T, VbaExpr::CellsFind>) {
          f(n.what);
        } else if constexpr (std::is_same_v<T, VbaExpr::SheetCellsRead>) {
          f(n.sheet);
          f(n.row);
          f(n.col);
        } else if constexpr (std::is_same_v<T, VbaExpr::SheetRangeRead>) {
          f(n.sheet);
        } else if constexpr (std::is_same_v<T, VbaExpr::WorkbookSheetRef>) {
          f(n.book);
          f(n.sheet);
        } else if constexpr (std::is_same_v<T, VbaExpr::IndexedMember>) {
          for (auto& index : n.indices) f(index);
        }
      },
      node);
}

}  // namespace

static_assert(std::variant_size_v<VbaExpr::Node> == 32);

std::string_view bin_op_name(VbaBinOp op) {
  static constexpr std::string_view kNames[] = {"Add", "Sub", "Mul", "Div", "Mod", "IntDiv",
                                                "Pow", "Eq",  "Ne",  "Lt",  "Le",  "Gt",
                                                "Ge",  "Concat", "And", "Or", "Xor"};
  return kNames[static_cast<std::size_t>(op)];
}

VbaExpr::VbaExpr(Node node) : node_(std::move(node)) {
  std::uint32_t deepest = 0;
  for_each_child(node_, [&](const VbaExprPtr& child) {
    if (child) deepest = std::max(deepest, child->height_);
  });
  height_ = deepest + 1;
}

void VbaExpr::children(std::vector<const VbaExpr*>& out) const {
  for_each_child(node_, [&](const VbaExprPtr& child) {
    if (child) out.push_back(child.get());
  });
}

void VbaExpr::take_children(std::vector<VbaExprPtr>& out) {
  for_each_child(node_, [&](VbaExprPtr& child) {
    if (!child) return;
    try {
      out.push_back(std::move(child));
    } catch (...) {
      // Out of memory while tearing down: this child is released the plain
      // way, which recurses at most kMaxVbaNesting levels for a parsed tree.
    }
  });
}

// Releases the subtree from a heap stack, so a deep tree never recurses: each
// node whose last owner is this tree hands its children over before it goes.
VbaExpr::~VbaExpr() {
  if (height_ <= 2) return;
  std::vector<VbaExprPtr> pending;
  take_children(pending);
  while (!pending.empty()) {
    VbaExprPtr node = std::move(pending.back());
    pending.pop_back();
    // Nodes are created non-const by make_expr; the last owner may take their
    // children apart.
    if (node.use_count() == 1 && node->height_ > 2) const_cast<VbaExpr&>(*node).take_children(pending);
  }
}

VbaExprPtr make_expr(VbaExpr::Node node) { return std::make_shared<VbaExpr>(std::move(node)); }

VbaObjectExpr::VbaObjectExpr(Node node) : node_(std::move(node)) {
  std::uint32_t deepest = 0;
  std::visit(
      [&](const auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Union>) {
          for (const auto& part : n.parts) deepest = std::max(deepest, part->height());
        } else if constexpr (std::is_same_v<T, Areas>) {
          deepest = std::max(n.base->height(), n.index ? n.index->height() : 0);
        } else if constexpr (std::is_same_v<T, SpecialCellsVisible>) {
          deepest = n.base->height();
        }
      },
      node_);
  height_ = deepest + 1;
}

VbaObjectExprPtr make_object_expr(VbaObjectExpr::Node node) {
  return std::make_shared<VbaObjectExpr>(std::move(node));
}

}  // namespace quarvid
