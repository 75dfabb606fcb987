// The syntax tree of a formula.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/compare_op.h"

namespace quarvid {

// The binary operators; a comparison's operator is the node's `compare`.
enum class FormulaBinOp : std::uint8_t { Add = 0, Sub, Mul, Div, Compare, Concat };

// The sheet prefix of a reference.
struct SheetRef {
  std::string raw;         // as written, quotes kept: 'It''s'
  std::string name;        // unescaped: It's
  std::uint32_t start = 0; // character span of the name token in the parsed text
  std::uint32_t end = 0;
};

// One node; a node owns its children.
struct FormulaExpr {
  enum class Kind : std::uint8_t { Number = 0, Text, Bool, CellRef, RangeRef, Binary, Neg, Call };

  Kind kind = Kind::Number;
  double number = 0;        // Number (never negative)
  std::string text;         // Text: the literal; Call: the upper-case name
  bool boolean = false;     // Bool
  // Call without arguments: written without parentheses ("Rate", not
  // "RATE()"), so a defined name so called is that name, not the function.
  bool name_only = false;
  std::optional<SheetRef> sheet;  // CellRef, RangeRef
  // CellRef uses row1/col1 and their flags; RangeRef both corners as written.
  std::uint32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
  bool row_abs1 = false, col_abs1 = false, row_abs2 = false, col_abs2 = false;
  FormulaBinOp op = FormulaBinOp::Add;  // Binary
  CompareOp compare = CompareOp::Eq;    // Binary with op Compare
  // Binary: {lhs, rhs}; Neg: {operand}; Call: the arguments (unevaluated).
  std::vector<FormulaExpr> children;

  FormulaExpr() = default;
  FormulaExpr(const FormulaExpr&) = default;
  FormulaExpr(FormulaExpr&&) noexcept = default;
  FormulaExpr& operator=(const FormulaExpr&) = default;
  FormulaExpr& operator=(FormulaExpr&&) noexcept = default;
  // Tears deep trees down without deep recursion.
  ~FormulaExpr();
};

}  // namespace quarvid
