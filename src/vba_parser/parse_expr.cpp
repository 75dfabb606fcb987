// The expression parser: twelve precedence levels, parsed by precedence
// climbing so that one parenthesis costs a handful of stack frames.
//
// Levels, lowest first: 1 Xor, 2 Or, 3 And, 4 comparisons (with a prefix Not
// that takes a whole level-4 expression, and «var Is Nothing»), 5 &, 6 + -,
// 7 Mod, 8 \, 9 * /, 10 ^ (with a prefix minus that takes a whole level-10
// expression, so -2 ^ 2 is Neg(Pow(2, 2))), 11 prefix minus (an exponent's
// sign: 2 ^ -1), 12 primaries. Every binary level folds to the left.
#include <algorithm>

#include "vba_parser/date_literal.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

namespace {

struct BinaryOperator {
  int level = 0;  // 0: not a binary operator
  VbaBinOp op = VbaBinOp::Add;
};

BinaryOperator binary_operator(const VbaToken& token) {
  switch (token.kind) {
    case VbaTokenKind::Eq: return {4, VbaBinOp::Eq};
    case VbaTokenKind::Ne: return {4, VbaBinOp::Ne};
    case VbaTokenKind::Lt: return {4, VbaBinOp::Lt};
    case VbaTokenKind::Le: return {4, VbaBinOp::Le};
    case VbaTokenKind::Gt: return {4, VbaBinOp::Gt};
    case VbaTokenKind::Ge: return {4, VbaBinOp::Ge};
    case VbaTokenKind::Amp: return {5, VbaBinOp::Concat};
    case VbaTokenKind::Plus: return {6, VbaBinOp::Add};
    case VbaTokenKind::Minus: return {6, VbaBinOp::Sub};
    case VbaTokenKind::Backslash: return {8, VbaBinOp::IntDiv};
    case VbaTokenKind::Star: return {9, VbaBinOp::Mul};
    case VbaTokenKind::Slash: return {9, VbaBinOp::Div};
    case VbaTokenKind::Caret: return {10, VbaBinOp::Pow};
    case VbaTokenKind::Ident:
      if (token.text == "xor") return {1, VbaBinOp::Xor};
      if (token.text == "or") return {2, VbaBinOp::Or};
      if (token.text == "and") return {3, VbaBinOp::And};
      if (token.text == "mod") return {7, VbaBinOp::Mod};
      return {};
    default: return {};
  }
}

constexpr int kComparisonLevel = 4;
constexpr int kPowerLevel = 10;

}  // namespace

bool VbaParser::at_binary_operator() const { return binary_operator(current()).level != 0; }

Result<VbaExprPtr> VbaParser::checked(VbaExprPtr node) const {
  QV_TRY(check_depth(node->height()));
  return node;
}

Result<VbaExprPtr> VbaParser::fold(VbaBinOp op, VbaExprPtr lhs, VbaExprPtr rhs) {
  return checked(make_expr(VbaExpr::Binary{op, std::move(lhs), std::move(rhs)}));
}

Result<VbaExprPtr> VbaParser::parse_expr() {
  Level level(*this);
  QV_TRY(check_depth());
  return parse_binary(1);
}

// An expression whose operators all bind at min_level or tighter.
Result<VbaExprPtr> VbaParser::parse_binary(int min_level) {
  QV_ASSIGN_OR_RETURN(VbaExprPtr left, parse_operand(min_level));
  return continue_binary(std::move(left), min_level);
}

Result<VbaExprPtr> VbaParser::continue_binary(VbaExprPtr left, int min_level) {
  // «var Is Nothing» may follow the first operand of a comparison level,
  // once the operators that bind tighter than comparisons are folded.
  bool is_nothing_checked = min_level > kComparisonLevel;
  for (;;) {
    BinaryOperator next = binary_operator(current());
    if (!is_nothing_checked && next.level <= kComparisonLevel) {
      is_nothing_checked = true;
      if (const auto* var = left->get_if<VbaExpr::Var>();
          var && peek_keyword("is") && peek_keyword_at(1, "nothing")) {
        advance();
        advance();
        left = make_expr(VbaExpr::IsNothing{var->name});
        next = binary_operator(current());
      }
    }
    if (next.level == 0 || next.level < min_level) return left;
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprPtr right, parse_binary(next.level + 1));
    QV_ASSIGN_OR_RETURN(left, fold(next.op, std::move(left), std::move(right)));
  }
}

Result<VbaExprPtr> VbaParser::parse_operand(int min_level) {
  if (min_level <= kComparisonLevel && peek_keyword("not")) {
    advance();
    Level level(*this);
    QV_TRY(check_depth());
    QV_ASSIGN_OR_RETURN(VbaExprPtr operand, parse_binary(kComparisonLevel));
    return checked(make_expr(VbaExpr::Not{std::move(operand)}));
  }
  if (at(VbaTokenKind::Minus)) {
    advance();
    Level level(*this);
    QV_TRY(check_depth());
    QV_ASSIGN_OR_RETURN(VbaExprPtr operand, parse_binary(std::max(min_level, kPowerLevel)));
    return checked(make_expr(VbaExpr::Neg{std::move(operand)}));
  }
  return parse_primary();
}

Result<VbaExprPtr> VbaParser::parse_primary() {
  const VbaToken& token = current();
  switch (token.kind) {
    case VbaTokenKind::LParen: {
      advance();
      QV_ASSIGN_OR_RETURN(VbaExprPtr inner, parse_expr());
      QV_TRY(expect_token(VbaTokenKind::RParen));
      return inner;
    }
    case VbaTokenKind::Dot: {
      advance();
      QV_ASSIGN_OR_RETURN(std::string first, expect_ident());
      return make_expr(VbaExpr::WithMember{parse_dotted_names(std::move(first))});
    }
    case VbaTokenKind::Int: {
      const std::int64_t value = token.int_value;
      advance();
      return make_expr(VbaExpr::Int{value});
    }
    case VbaTokenKind::Float: {
      const double value = token.float_value;
      advance();
      return make_expr(VbaExpr::Float{value});
    }
    case VbaTokenKind::Str: {
      std::string text = token.text;
      advance();
      return make_expr(VbaExpr::Str{std::move(text)});
    }
    case VbaTokenKind::Date: {
      QV_ASSIGN_OR_RETURN(const std::int64_t serial, parse_date_literal(token.text));
      advance();
      return make_expr(VbaExpr::Date{serial});
    }
    case VbaTokenKind::Ident: break;
    default: return syntax_error("unexpected token in expression: " + token_debug_text(token));
  }

  const std::string& word = token.text;
  if (word == "err") {
    const VbaToken& field = peek(2);
    if (field.is(VbaTokenKind::Ident)) {
      std::optional<VbaExpr::Node> node;
      if (field.text == "number") node = VbaExpr::ErrNumber{};
      else if (field.text == "description") node = VbaExpr::ErrDescription{};
      else if (field.text == "source") node = VbaExpr::ErrSource{};
      else if (field.text == "helpfile") node = VbaExpr::ErrHelpFile{};
      else if (field.text == "helpcontext") node = VbaExpr::ErrHelpContext{};
      if (node) {
        advance();
        QV_TRY(expect_token(VbaTokenKind::Dot));
        advance();
        return make_expr(std::move(*node));
      }
    }
  }
  if (word == "true" || word == "false") {
    const bool value = word == "true";
    advance();
    return make_expr(VbaExpr::Bool{value});
  }
  if (word == "rows" || word == "columns") {
    const bool rows = word == "rows";
    advance();
    QV_TRY(expect_token(VbaTokenKind::Dot));
    QV_TRY(expect_keyword("count"));
    return rows ? make_expr(VbaExpr::RowsCount{}) : make_expr(VbaExpr::ColumnsCount{});
  }
  if (word == "cells") return parse_cells_chain();
  if (word == "range") return parse_range_chain();
  if (word == "worksheets" || word == "sheets") return parse_worksheets_ref();
  if (word == "workbooks") return parse_workbooks_chain();
  if (word == "application") {
    advance();
    QV_TRY(expect_token(VbaTokenKind::Dot));
    QV_TRY(expect_keyword("worksheetfunction"));
    return parse_worksheet_function_call();
  }
  if (word == "activesheet" && peek(1).is(VbaTokenKind::Dot)) {
    advance();
    return parse_sheet_ref_chain(make_expr(VbaExpr::ActiveSheetName{}));
  }
  if ((word == "thisworkbook" || word == "activeworkbook") &&
      (peek_keyword_at(2, "worksheets") || peek_keyword_at(2, "sheets"))) {
    advance();
    QV_TRY(expect_token(VbaTokenKind::Dot));
    return parse_worksheets_ref();
  }
  if (word == "worksheetfunction") return parse_worksheet_function_call();
  return parse_name_expr();
}

// «WorksheetFunction.F(args)»: the call named "wsf_f". The cursor stands on
// the word worksheetfunction, or on the dot after it.
Result<VbaExprPtr> VbaParser::parse_worksheet_function_call() {
  if (peek_keyword("worksheetfunction")) advance();
  QV_TRY(expect_token(VbaTokenKind::Dot));
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  QV_TRY(expect_token(VbaTokenKind::LParen));
  QV_ASSIGN_OR_RETURN(VbaExprList args, parse_args());
  QV_TRY(expect_token(VbaTokenKind::RParen));
  return checked(make_expr(VbaExpr::Call{"wsf_" + name, std::move(args)}));
}

// A name with what may follow it: a call, a member, a sheet chain.
Result<VbaExprPtr> VbaParser::parse_name_expr() {
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  if (at(VbaTokenKind::LParen)) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprList args, parse_args());
    QV_TRY(expect_token(VbaTokenKind::RParen));
    if (at(VbaTokenKind::Dot) && peek(1).is(VbaTokenKind::Ident)) {
      advance();
      QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
      return checked(make_expr(VbaExpr::IndexedMember{std::move(name), std::move(args), std::move(member)}));
    }
    return checked(make_expr(VbaExpr::Call{std::move(name), std::move(args)}));
  }
  if (at(VbaTokenKind::Dot)) {
    const bool sheet_member = peek_keyword_at(1, "range") || peek_keyword_at(1, "cells");
    const bool collection = peek_keyword_at(1, "worksheets") || peek_keyword_at(1, "sheets");
    if (sheet_member && peek(2).is(VbaTokenKind::LParen)) {
      return parse_sheet_ref_chain(make_expr(VbaExpr::ObjectName{std::move(name)}));
    }
    if (collection && peek(2).is(VbaTokenKind::LParen)) {
      // wb.Worksheets("x") means Worksheets("x"): the workbook is dropped.
      advance();
      return parse_worksheets_ref();
    }
    advance();
    QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
    NameList path = parse_dotted_names(std::move(member));
    if (path.size() == 1) return make_expr(VbaExpr::Member{std::move(name), std::move(path[0])});
    return make_expr(VbaExpr::MemberPath{std::move(name), std::move(path)});
  }
  return make_expr(VbaExpr::Var{std::move(name)});
}

Result<VbaExprList> VbaParser::parse_args() {
  if (at(VbaTokenKind::RParen)) return VbaExprList{};
  return parse_expr_list();
}

// The rest of an expression whose first operand is already parsed: the
// argument of a call statement written «DoWork (a + b) * 2».
Result<VbaExprPtr> VbaParser::continue_expr(VbaExprPtr first) {
  Level level(*this);
  QV_TRY(check_depth(first->height()));
  return continue_binary(std::move(first), 1);
}

Result<VbaExprPtr> parse_vba_expression(std::string_view text) {
  VbaParser parser(tokenize(text));
  QV_ASSIGN_OR_RETURN(VbaExprPtr expr, parser.parse_expr());
  if (!parser.at(VbaTokenKind::Eof)) {
    return syntax_error("unexpected token after expression: " + token_debug_text(parser.current()));
  }
  return expr;
}

}  // namespace quarvid
