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

// Nesting costs stack in the functions that recurse (parse_expr,
// parse_binary, continue_binary, parse_operand, parse_primary,
// parse_ident_primary, parse_name_expr, parse_call_expr, parse_args): they
// hold only pointers and hand every node they build, every text they copy
// and every failure message to a function of its own, whose frame is gone
// before the next level starts. So a thousand levels fit in a small stack,
// also under the sanitizers.

Parsed<VbaExprPtr> VbaParser::checked(VbaExprPtr node) const {
  VBA_TRY(check_depth(node->height()));
  return node;
}

Parsed<VbaExprPtr> VbaParser::fold(VbaBinOp op, VbaExprPtr lhs, VbaExprPtr rhs) {
  return checked(make_expr(VbaExpr::Binary{op, std::move(lhs), std::move(rhs)}));
}

Parsed<VbaExprPtr> VbaParser::build_unary(bool is_not, VbaExprPtr operand) {
  return checked(is_not ? make_expr(VbaExpr::Not{std::move(operand)}) : make_expr(VbaExpr::Neg{std::move(operand)}));
}

Parsed<VbaExprPtr> VbaParser::parse_expr() {
  Level level(*this);
  VBA_TRY(check_depth());
  return parse_binary(1);
}

// An expression whose operators all bind at min_level or tighter.
Parsed<VbaExprPtr> VbaParser::parse_binary(int min_level) {
  VbaExprPtr left;
  VBA_ASSIGN(left, parse_operand(min_level));
  return continue_binary(std::move(left), min_level);
}

Parsed<VbaExprPtr> VbaParser::continue_binary(VbaExprPtr left, int min_level) {
  // «var Is Nothing» may follow the first operand of a comparison level,
  // once the operators that bind tighter than comparisons are folded.
  bool is_nothing_checked = min_level > kComparisonLevel;
  for (;;) {
    BinaryOperator next = binary_operator(current());
    if (!is_nothing_checked && next.level <= kComparisonLevel) {
      is_nothing_checked = true;
      if (take_is_nothing(left)) next = binary_operator(current());
    }
    if (next.level == 0 || next.level < min_level) return left;
    advance();
    VbaExprPtr right;
    VBA_ASSIGN(right, parse_binary(next.level + 1));
    VBA_ASSIGN(left, fold(next.op, std::move(left), std::move(right)));
  }
}

// «var Is Nothing»: replaces a plain variable by the test.
bool VbaParser::take_is_nothing(VbaExprPtr& left) {
  const auto* var = left->get_if<VbaExpr::Var>();
  if (!var || !peek_keyword("is") || !peek_keyword_at(1, "nothing")) return false;
  advance();
  advance();
  left = make_expr(VbaExpr::IsNothing{var->name});
  return true;
}

Parsed<VbaExprPtr> VbaParser::parse_operand(int min_level) {
  if (min_level <= kComparisonLevel && peek_keyword("not")) {
    advance();
    return parse_prefixed(true, kComparisonLevel);
  }
  if (at(VbaTokenKind::Minus)) {
    advance();
    return parse_prefixed(false, std::max(min_level, kPowerLevel));
  }
  return parse_primary();
}

// The operand of Not or of a minus sign, parsed at `level`.
Parsed<VbaExprPtr> VbaParser::parse_prefixed(bool is_not, int level) {
  Level nested(*this);
  VBA_TRY(check_depth());
  VbaExprPtr operand;
  VBA_ASSIGN(operand, parse_binary(level));
  return build_unary(is_not, std::move(operand));
}

Parsed<VbaExprPtr> VbaParser::parse_primary() {
  switch (current().kind) {
    case VbaTokenKind::LParen: {
      advance();
      VbaExprPtr inner;
      VBA_ASSIGN(inner, parse_expr());
      VBA_TRY(expect_token(VbaTokenKind::RParen));
      return inner;
    }
    case VbaTokenKind::Ident: return parse_ident_primary();
    default: return parse_literal();
  }
}

// A literal, or a With member «.a.b».
Parsed<VbaExprPtr> VbaParser::parse_literal() {
  const VbaToken& token = current();
  switch (token.kind) {
    case VbaTokenKind::Dot: {
      advance();
      std::string first;
      VBA_ASSIGN(first, expect_ident());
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
      Result<std::int64_t> serial = parse_date_literal(token.text);
      if (!serial) return fail(std::move(serial.error().message));
      advance();
      return make_expr(VbaExpr::Date{*serial});
    }
    default: return fail_at_token("unexpected token in expression: ");
  }
}

Parsed<VbaExprPtr> VbaParser::parse_ident_primary() {
  const std::string& word = current().text;
  if (word == "err" && at_err_field()) return parse_err_field();
  if (word == "true" || word == "false" || word == "rows" || word == "columns") return parse_keyword_value();
  if (word == "cells") return parse_cells_chain();
  if (word == "range") return parse_range_chain();
  if (word == "worksheets" || word == "sheets") return parse_worksheets_ref();
  if (word == "workbooks") return parse_workbooks_chain();
  if (word == "application") {
    advance();
    VBA_TRY(expect_token(VbaTokenKind::Dot));
    VBA_TRY(expect_keyword("worksheetfunction"));
    return parse_worksheet_function_call();
  }
  if (word == "activesheet" && peek(1).is(VbaTokenKind::Dot)) return parse_active_sheet_chain();
  if ((word == "thisworkbook" || word == "activeworkbook") &&
      (peek_keyword_at(2, "worksheets") || peek_keyword_at(2, "sheets"))) {
    advance();
    VBA_TRY(expect_token(VbaTokenKind::Dot));
    return parse_worksheets_ref();
  }
  if (word == "worksheetfunction") return parse_worksheet_function_call();
  return parse_name_expr();
}

Parsed<VbaExprPtr> VbaParser::parse_active_sheet_chain() {
  advance();
  return parse_sheet_ref_chain(make_expr(VbaExpr::ActiveSheetName{}));
}

// «Err.Number» and the other fields: the cursor on err, a field two on.
bool VbaParser::at_err_field() const {
  const VbaToken& field = peek(2);
  return field.is_ident("number") || field.is_ident("description") || field.is_ident("source") ||
         field.is_ident("helpfile") || field.is_ident("helpcontext");
}

Parsed<VbaExprPtr> VbaParser::parse_err_field() {
  advance();
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  const std::string field = current().text;
  advance();
  if (field == "number") return make_expr(VbaExpr::ErrNumber{});
  if (field == "description") return make_expr(VbaExpr::ErrDescription{});
  if (field == "source") return make_expr(VbaExpr::ErrSource{});
  if (field == "helpfile") return make_expr(VbaExpr::ErrHelpFile{});
  return make_expr(VbaExpr::ErrHelpContext{});
}

// True, False, Rows.Count, Columns.Count.
Parsed<VbaExprPtr> VbaParser::parse_keyword_value() {
  const std::string word = current().text;
  advance();
  if (word == "true" || word == "false") return make_expr(VbaExpr::Bool{word == "true"});
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  VBA_TRY(expect_keyword("count"));
  return word == "rows" ? make_expr(VbaExpr::RowsCount{}) : make_expr(VbaExpr::ColumnsCount{});
}

// «WorksheetFunction.F(args)»: the call named "wsf_f". The cursor stands on
// the word worksheetfunction, or on the dot after it.
Parsed<VbaExprPtr> VbaParser::parse_worksheet_function_call() {
  if (peek_keyword("worksheetfunction")) advance();
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  const std::size_t name_at = pos_;
  VBA_TRY(expect_ident());
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VbaExprList args;
  VBA_ASSIGN(args, parse_args());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  return finish_call(name_at, "wsf_", std::move(args));
}

// A name with what may follow it: a call, a member, a sheet chain. The name
// is read from its token when the node is built, never copied on the way.
Parsed<VbaExprPtr> VbaParser::parse_name_expr() {
  const std::size_t name_at = pos_;
  advance();
  if (at(VbaTokenKind::LParen)) return parse_call_expr(name_at);
  if (at(VbaTokenKind::Dot)) {
    const bool sheet_member = peek_keyword_at(1, "range") || peek_keyword_at(1, "cells");
    const bool collection = peek_keyword_at(1, "worksheets") || peek_keyword_at(1, "sheets");
    if (sheet_member && peek(2).is(VbaTokenKind::LParen)) return parse_object_sheet_chain(name_at);
    if (collection && peek(2).is(VbaTokenKind::LParen)) {
      // wb.Worksheets("x") means Worksheets("x"): the workbook is dropped.
      advance();
      return parse_worksheets_ref();
    }
    return parse_member_expr(name_at);
  }
  return var_expr(name_at);
}

Parsed<VbaExprPtr> VbaParser::var_expr(std::size_t name_at) const {
  return make_expr(VbaExpr::Var{tokens_[name_at].text});
}

// «ws.Range(...)» or «ws.Cells(...)»: the sheet held by the variable ws.
Parsed<VbaExprPtr> VbaParser::parse_object_sheet_chain(std::size_t name_at) {
  return parse_sheet_ref_chain(make_expr(VbaExpr::ObjectName{tokens_[name_at].text}));
}

// «name(args)» or «name(args).member»; the cursor on the parenthesis. The
// arguments are read here rather than through parse_args, one frame less
// per level of nested calls.
Parsed<VbaExprPtr> VbaParser::parse_call_expr(std::size_t name_at) {
  advance();
  VbaExprList args;
  while (!at(VbaTokenKind::RParen)) {
    VbaExprPtr arg;
    VBA_ASSIGN(arg, parse_expr());
    args.push_back(std::move(arg));
    if (!at(VbaTokenKind::Comma)) break;
    advance();
  }
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  return finish_call(name_at, "", std::move(args));
}

Parsed<VbaExprPtr> VbaParser::finish_call(std::size_t name_at, std::string_view prefix, VbaExprList args) {
  std::string name = std::string(prefix) + tokens_[name_at].text;
  if (prefix.empty() && at(VbaTokenKind::Dot) && peek(1).is(VbaTokenKind::Ident)) {
    advance();
    std::string member = current().text;
    advance();
    return checked(make_expr(VbaExpr::IndexedMember{std::move(name), std::move(args), std::move(member)}));
  }
  return checked(make_expr(VbaExpr::Call{std::move(name), std::move(args)}));
}

// «name.a» or «name.a.b...»; the cursor on the dot.
Parsed<VbaExprPtr> VbaParser::parse_member_expr(std::size_t name_at) {
  advance();
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  NameList path = parse_dotted_names(std::move(member));
  std::string name = tokens_[name_at].text;
  if (path.size() == 1) return make_expr(VbaExpr::Member{std::move(name), std::move(path[0])});
  return make_expr(VbaExpr::MemberPath{std::move(name), std::move(path)});
}

Parsed<VbaExprList> VbaParser::parse_args() {
  if (at(VbaTokenKind::RParen)) return VbaExprList{};
  return parse_expr_list();
}

Parsed<VbaExprList> VbaParser::parse_expr_list() {
  VbaExprList list;
  for (;;) {
    VbaExprPtr item;
    VBA_ASSIGN(item, parse_expr());
    list.push_back(std::move(item));
    if (!at(VbaTokenKind::Comma)) return list;
    VBA_TRY(keep_going());
    advance();
  }
}

// The rest of an expression whose first operand is already parsed: the
// argument of a call statement written «DoWork (a + b) * 2».
Parsed<VbaExprPtr> VbaParser::continue_expr(VbaExprPtr first) {
  Level level(*this);
  VBA_TRY(check_depth(first->height()));
  return continue_binary(std::move(first), 1);
}

Result<VbaExprPtr> parse_vba_expression(std::string_view text) {
  VbaParser parser(tokenize(text));
  Parsed<VbaExprPtr> expr = parser.parse_expr();
  if (expr && !parser.at(VbaTokenKind::Eof)) expr = parser.fail_at_token("unexpected token after expression: ");
  if (!expr) return fail(parser.failure());
  return std::move(*expr);
}

}  // namespace quarvid
