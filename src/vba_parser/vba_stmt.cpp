/*
 * Holds a block's statements behind one shared pointer, left null for an empty list, when stmts()
 * returns a static empty vector.
 */
#include "vba_parser/vba_stmt.h"

namespace quarvid {

static_assert(std::variant_size_v<VbaStmt::Node> == 58);

VbaBlock::VbaBlock(std::vector<VbaSpannedStmt> stmts) {
  if (!stmts.empty()) p_ = std::make_shared<const std::vector<VbaSpannedStmt>>(std::move(stmts));
}

const std::vector<VbaSpannedStmt>& VbaBlock::stmts() const {
  static const std::vector<VbaSpannedStmt> kEmpty;
  return p_ ? *p_ : kEmpty;
}

}  // namespace quarvid
