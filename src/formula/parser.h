// The formula parser: formula text to a FormulaExpr tree, and, for the
// reference rewriters, the references it met with their character spans.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formula/formula_expr.h"
#include "formula/formula_lexer.h"  // formula_body: the text the parser reads
#include "types/result.h"

namespace quarvid {

// How deep a parsed tree may be. Left-deep operator chains count one level
// per operator, and so does every parenthesis, call and sign; deeper formulas
// are refused so that no walk over a tree can exhaust the stack.
inline constexpr std::uint32_t kMaxFormulaDepth = 1000;
// How deeply function calls may nest inside each other's arguments. Each
// level costs a worksheet function's frames during evaluation, far more than
// an operator does, so calls have a bound of their own.
inline constexpr std::uint32_t kMaxCallNesting = 128;

// A half-open span of character positions (Unicode scalar values) in the
// parsed text, that is the formula text after formula_body().
struct TextSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// One reference met while parsing, in text order.
struct RefOccurrence {
  enum class Kind : std::uint8_t { CellRef, RangeRef };
  Kind kind = Kind::CellRef;
  std::optional<SheetRef> sheet;
  // CellRef: the cell text ("$B$3"); RangeRef: the whole coordinate part,
  // from the first corner to the end of the second (":" and blanks included).
  TextSpan span;
  TextSpan first;   // RangeRef: the first corner
  TextSpan second;  // RangeRef: the second corner
  // CellRef uses row1/col1 and their flags.
  std::uint32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
  bool col_abs1 = false, row_abs1 = false, col_abs2 = false, row_abs2 = false;
};

struct ParsedFormula {
  FormulaExpr expr;
  std::vector<RefOccurrence> refs;
};

Result<FormulaExpr> parse_formula(std::string_view text);
Result<ParsedFormula> parse_formula_with_refs(std::string_view text);

// Whether a refusal of the two above is for nesting past the limits above,
// not for text the parser cannot read: it stopped before reading the rest.
bool is_nesting_refusal(const Failure& refused);

}  // namespace quarvid
