// Statement dispatch, blocks and the compound statements: If, For, For Each,
// Do, While, Select Case, With, and Exit.
#include "types/unicode.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

Result<std::optional<VbaStmt>> VbaParser::parse_statement() {
  const VbaToken& token = current();
  switch (token.kind) {
    case VbaTokenKind::Newline: case VbaTokenKind::Eof: return std::optional<VbaStmt>{};
    case VbaTokenKind::Dot: {
      QV_ASSIGN_OR_RETURN(VbaStmt stmt, parse_with_dot_statement());
      QV_TRY(expect_end_of_statement());
      return std::optional<VbaStmt>(std::move(stmt));
    }
    case VbaTokenKind::Ident: break;
    default: return syntax_error("unexpected token starting statement: " + token_debug_text(token));
  }
  std::optional<Result<VbaStmt>> compound;
  if (peek(1).is(VbaTokenKind::Eq)) {
    // «if = 1» assigns the variable if: keywords are not reserved.
  } else if (token.text == "do") {
    compound = parse_do();
  } else if (token.text == "if") {
    compound = parse_if();
  } else if (token.text == "for") {
    compound = peek_keyword_at(1, "each") ? parse_for_each() : parse_for();
  } else if (token.text == "with") {
    compound = parse_with();
  } else if (token.text == "while") {
    compound = parse_while();
  } else if (token.text == "select") {
    compound = parse_select_case();
  }
  if (compound) {
    if (!*compound) return fail(std::move(compound->error()));
    return std::optional<VbaStmt>(std::move(**compound));
  }
  QV_ASSIGN_OR_RETURN(VbaStmt stmt,
                      peek(1).is(VbaTokenKind::Eq) ? parse_assignment() : parse_simple_statement());
  QV_TRY(expect_end_of_statement());
  return std::optional<VbaStmt>(std::move(stmt));
}

// The statements up to the terminator (or Eof), neither consumed. Each is
// stored with its span: from its first token to the token after its end.
Result<VbaBlock> VbaParser::parse_block(Terminator at_terminator) {
  Level level(*this);
  QV_TRY(check_depth());
  std::vector<VbaSpannedStmt> stmts;
  for (;;) {
    skip_newlines();
    if (at(VbaTokenKind::Eof) || (this->*at_terminator)()) break;
    const std::uint32_t start = current_start();
    QV_ASSIGN_OR_RETURN(std::optional<VbaStmt> stmt, parse_statement());
    if (!stmt) continue;
    stmts.push_back(VbaSpannedStmt{std::move(*stmt), start, current_start()});
  }
  return VbaBlock(std::move(stmts));
}

Result<VbaLoopCondition> VbaParser::parse_loop_condition() {
  const bool until = peek_keyword("until");
  advance();
  QV_ASSIGN_OR_RETURN(VbaExprPtr condition, parse_expr());
  return VbaLoopCondition{until, std::move(condition)};
}

Result<VbaStmt> VbaParser::parse_do() {
  QV_TRY(expect_keyword("do"));
  std::optional<VbaLoopCondition> pre;
  if (peek_keyword("while") || peek_keyword("until")) {
    QV_ASSIGN_OR_RETURN(pre, parse_loop_condition());
  }
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_loop));
  QV_TRY(expect_keyword("loop"));
  std::optional<VbaLoopCondition> post;
  if (peek_keyword("while") || peek_keyword("until")) {
    QV_ASSIGN_OR_RETURN(post, parse_loop_condition());
  }
  skip_newlines();
  return VbaStmt::DoLoop{std::move(pre), std::move(post), std::move(body)};
}

Result<VbaStmt> VbaParser::parse_while() {
  QV_TRY(expect_keyword("while"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr condition, parse_expr());
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_wend));
  QV_TRY(expect_keyword("wend"));
  skip_newlines();
  return VbaStmt::DoLoop{VbaLoopCondition{false, std::move(condition)}, std::nullopt, std::move(body)};
}

Result<VbaStmt> VbaParser::parse_select_case() {
  QV_TRY(expect_keyword("select"));
  QV_TRY(expect_keyword("case"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr selector, parse_expr());
  QV_TRY(expect_end_of_statement());
  skip_newlines();
  std::vector<VbaCaseArm> arms;
  VbaBlock else_body;
  while (!at_end_select() && !at(VbaTokenKind::Eof)) {
    if (!peek_keyword("case")) {
      return syntax_error("expected 'Case' in Select Case, got " + token_debug_text(current()));
    }
    advance();
    if (peek_keyword("else")) {
      advance();
      QV_TRY(expect_end_of_statement());
      QV_ASSIGN_OR_RETURN(else_body, parse_block(&VbaParser::at_case_or_end_select));
      continue;
    }
    QV_ASSIGN_OR_RETURN(std::vector<CaseItem> items, parse_case_items());
    QV_TRY(expect_end_of_statement());
    QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_case_or_end_select));
    arms.push_back(VbaCaseArm{std::move(items), std::move(body)});
  }
  QV_TRY(expect_end_keyword("select"));
  skip_newlines();
  return VbaStmt::SelectCase{std::move(selector), std::move(arms), std::move(else_body)};
}

Result<std::vector<CaseItem>> VbaParser::parse_case_items() {
  std::vector<CaseItem> items;
  QV_ASSIGN_OR_RETURN(CaseItem first, parse_case_item());
  items.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    QV_ASSIGN_OR_RETURN(CaseItem next, parse_case_item());
    items.push_back(std::move(next));
  }
  return items;
}

Result<CaseItem> VbaParser::parse_case_item() {
  if (peek_keyword("is")) {
    advance();
    std::optional<VbaBinOp> op;
    switch (current().kind) {
      case VbaTokenKind::Eq: op = VbaBinOp::Eq; break;
      case VbaTokenKind::Ne: op = VbaBinOp::Ne; break;
      case VbaTokenKind::Lt: op = VbaBinOp::Lt; break;
      case VbaTokenKind::Le: op = VbaBinOp::Le; break;
      case VbaTokenKind::Gt: op = VbaBinOp::Gt; break;
      case VbaTokenKind::Ge: op = VbaBinOp::Ge; break;
      default: return syntax_error("expected comparison operator, got " + token_debug_text(current()));
    }
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprPtr value, parse_expr());
    return CaseItem{CaseItem::Is{*op, std::move(value)}};
  }
  QV_ASSIGN_OR_RETURN(VbaExprPtr first, parse_expr());
  if (peek_keyword("to")) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprPtr second, parse_expr());
    return CaseItem{CaseItem::Range{std::move(first), std::move(second)}};
  }
  return CaseItem{CaseItem::Value{std::move(first)}};
}

Result<VbaStmt> VbaParser::parse_if() {
  QV_TRY(expect_keyword("if"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr condition, parse_expr());
  QV_TRY(expect_keyword("then"));
  if (!at(VbaTokenKind::Colon) && !at(VbaTokenKind::Newline) && !at(VbaTokenKind::Eof)) {
    QV_ASSIGN_OR_RETURN(VbaBlock then_body, parse_single_line_branch());
    VbaBlock else_body;
    if (peek_keyword("else")) {
      advance();
      QV_ASSIGN_OR_RETURN(else_body, parse_single_line_branch());
    }
    QV_TRY(expect_end_of_statement());
    return VbaStmt::If{std::move(condition), std::move(then_body), std::move(else_body)};
  }
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock then_body, parse_block(&VbaParser::at_else_or_end_if));
  VbaBlock else_body;
  if (at_else_if()) {
    QV_ASSIGN_OR_RETURN(else_body, parse_elseif_chain());
  } else if (peek_keyword("else")) {
    advance();
    QV_TRY(expect_end_of_statement());
    QV_ASSIGN_OR_RETURN(else_body, parse_block(&VbaParser::at_end_if));
  }
  QV_TRY(expect_end_keyword("if"));
  skip_newlines();
  return VbaStmt::If{std::move(condition), std::move(then_body), std::move(else_body)};
}

// «ElseIf c Then ...» clauses up to «End If» (not consumed). Each clause is
// an If nested in the else branch of the one before, all spanning from their
// ElseIf to the End; the chain is read in a loop and nested afterwards, so a
// long chain costs no stack while parsing.
Result<VbaBlock> VbaParser::parse_elseif_chain() {
  struct Clause {
    std::uint32_t start;
    VbaExprPtr condition;
    VbaBlock then_body;
  };
  std::vector<Clause> clauses;
  VbaBlock final_else;
  // Every clause sits one level deeper than the one before it.
  const std::uint32_t outer_depth = depth_;
  struct Restore {
    VbaParser& p;
    std::uint32_t depth;
    ~Restore() { p.depth_ = depth; }
  } restore{*this, outer_depth};
  while (at_else_if()) {
    ++depth_;
    QV_TRY(check_depth());
    const std::uint32_t start = current_start();
    if (peek_keyword("elseif")) {
      advance();
    } else {
      advance();
      advance();
    }
    QV_ASSIGN_OR_RETURN(VbaExprPtr condition, parse_expr());
    QV_TRY(expect_keyword("then"));
    QV_TRY(expect_end_of_statement());
    QV_ASSIGN_OR_RETURN(VbaBlock then_body, parse_block(&VbaParser::at_else_or_end_if));
    clauses.push_back(Clause{start, std::move(condition), std::move(then_body)});
    if (!at_else_if() && peek_keyword("else")) {
      advance();
      QV_TRY(expect_end_of_statement());
      QV_ASSIGN_OR_RETURN(final_else, parse_block(&VbaParser::at_end_if));
    }
  }
  const std::uint32_t end = current_start();
  VbaBlock else_body = std::move(final_else);
  for (auto clause = clauses.rbegin(); clause != clauses.rend(); ++clause) {
    std::vector<VbaSpannedStmt> nested;
    nested.push_back(VbaSpannedStmt{
        VbaStmt::If{std::move(clause->condition), std::move(clause->then_body), std::move(else_body)},
        clause->start, end});
    else_body = VbaBlock(std::move(nested));
  }
  return else_body;
}

Result<VbaBlock> VbaParser::parse_single_line_branch() {
  std::vector<VbaSpannedStmt> stmts;
  QV_ASSIGN_OR_RETURN(VbaSpannedStmt first, parse_single_line_statement());
  stmts.push_back(std::move(first));
  while (at(VbaTokenKind::Colon)) {
    while (at(VbaTokenKind::Colon)) advance();
    if (at(VbaTokenKind::Newline) || at(VbaTokenKind::Eof) || peek_keyword("else")) break;
    QV_ASSIGN_OR_RETURN(VbaSpannedStmt next, parse_single_line_statement());
    stmts.push_back(std::move(next));
  }
  return VbaBlock(std::move(stmts));
}

// One statement after Then or Else of a single-line If. Compound statements
// are not recognised here; the keyword router reads every name.
Result<VbaSpannedStmt> VbaParser::parse_single_line_statement() {
  const std::uint32_t start = current_start();
  struct Restore {
    VbaParser& p;
    bool was;
    ~Restore() { p.in_single_line_branch_ = was; }
  } restore{*this, in_single_line_branch_};
  in_single_line_branch_ = true;
  std::optional<VbaStmt> stmt;
  const VbaToken& token = current();
  const bool keyword = token.is(VbaTokenKind::Ident) && !peek(1).is(VbaTokenKind::Eq);
  if (keyword && token.text == "if") {
    QV_ASSIGN_OR_RETURN(stmt, parse_nested_single_line_if());
  } else if (keyword && (token.text == "for" || token.text == "do" || token.text == "while" ||
                         token.text == "select" || token.text == "with")) {
    // Read as a procedure call these would fail obscurely, and passed over
    // they would silently lose their body.
    return syntax_error("'" + token.text + "' inside a single-line If is not supported (write the If as a block)");
  } else if (at(VbaTokenKind::Ident)) {
    QV_ASSIGN_OR_RETURN(stmt, parse_simple_statement());
  } else if (at(VbaTokenKind::Dot)) {
    QV_ASSIGN_OR_RETURN(stmt, parse_with_dot_statement());
  } else {
    skip_statement();
    stmt = VbaStmt::Skipped{"single-line 'If ... Then ...' branch isn't a recognized statement shape"};
  }
  return VbaSpannedStmt{std::move(*stmt), start, current_start()};
}

// «If a Then If b Then x = 1 Else y = 1»: the inner If takes the rest of the
// line, and an Else belongs to the nearest If, as in VBA. The line's end is
// left to the outermost If.
Result<VbaStmt> VbaParser::parse_nested_single_line_if() {
  Level level(*this);
  QV_TRY(check_depth());
  QV_TRY(expect_keyword("if"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr condition, parse_expr());
  QV_TRY(expect_keyword("then"));
  QV_ASSIGN_OR_RETURN(VbaBlock then_body, parse_single_line_branch());
  VbaBlock else_body;
  if (peek_keyword("else")) {
    advance();
    QV_ASSIGN_OR_RETURN(else_body, parse_single_line_branch());
  }
  return VbaStmt::If{std::move(condition), std::move(then_body), std::move(else_body)};
}

Result<VbaStmt> VbaParser::parse_for() {
  QV_TRY(expect_keyword("for"));
  QV_ASSIGN_OR_RETURN(std::string var, expect_ident());
  QV_TRY(expect_token(VbaTokenKind::Eq));
  QV_ASSIGN_OR_RETURN(VbaExprPtr start, parse_expr());
  QV_TRY(expect_keyword("to"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr end, parse_expr());
  VbaExprPtr step;
  if (peek_keyword("step")) {
    advance();
    QV_ASSIGN_OR_RETURN(step, parse_expr());
  }
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_next));
  QV_TRY(expect_keyword("next"));
  if (at(VbaTokenKind::Ident)) advance();  // the name after Next is not compared
  skip_newlines();
  return VbaStmt::For{std::move(var), std::move(start), std::move(end), std::move(step), std::move(body)};
}

Result<VbaStmt> VbaParser::parse_for_each() {
  QV_TRY(expect_keyword("for"));
  QV_TRY(expect_keyword("each"));
  QV_ASSIGN_OR_RETURN(std::string var, expect_ident());
  QV_TRY(expect_keyword("in"));
  std::string address;
  if (peek_keyword("range")) {
    advance();
    QV_ASSIGN_OR_RETURN(address, parse_paren_address(true));
  } else {
    QV_TRY(expect_ident());  // a collection the loop cannot walk: the address stays empty
  }
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_next));
  QV_TRY(expect_keyword("next"));
  if (at(VbaTokenKind::Ident)) advance();
  skip_newlines();
  return VbaStmt::ForEach{std::move(var), std::move(address), std::move(body)};
}

Result<VbaStmt> VbaParser::parse_with() {
  QV_TRY(expect_keyword("with"));
  const VbaToken& word = current();
  if (word.is_ident("cells") && peek(1).is(VbaTokenKind::LParen)) {
    advance();
    QV_ASSIGN_OR_RETURN(ExprPair cell, parse_paren_pair());
    return parse_with_body(VbaWithTarget{VbaWithTarget::Cells{std::move(cell.first), std::move(cell.second)}});
  }
  if (word.is_ident("range") || word.is_ident("union")) {
    QV_ASSIGN_OR_RETURN(VbaObjectExprPtr object, parse_object_expr());
    if (object) return parse_with_body(VbaWithTarget{VbaWithTarget::Object{std::move(object)}});
  } else if (word.is_ident("worksheets") || word.is_ident("sheets")) {
    advance();
    if (at(VbaTokenKind::LParen)) {
      advance();
      QV_ASSIGN_OR_RETURN(std::string name, expect_string_literal());
      QV_TRY(expect_token(VbaTokenKind::RParen));
      QV_TRY(expect_end_of_statement());
      QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_end_with));
      QV_TRY(expect_end_keyword("with"));
      skip_newlines();
      return VbaStmt::WithSheet{to_lower(name), std::move(body)};
    }
  } else if (word.is(VbaTokenKind::Ident) &&
             (peek(1).is(VbaTokenKind::Colon) || peek(1).is(VbaTokenKind::Newline) ||
              peek(1).is(VbaTokenKind::Eof))) {
    QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
    return parse_with_body(VbaWithTarget{VbaWithTarget::Name{std::move(name)}});
  }
  // A target the interpreter does not model: the rest of the With statement
  // is passed over (up to its line break or colon, so «With x.y: .A = 1»
  // keeps the statement after the colon) and the body is parsed as usual.
  skip_statement();
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_end_with));
  QV_TRY(expect_end_keyword("with"));
  skip_newlines();
  return VbaStmt::With{std::nullopt, std::move(body)};
}

Result<VbaStmt> VbaParser::parse_with_body(VbaWithTarget target) {
  QV_TRY(expect_end_of_statement());
  QV_ASSIGN_OR_RETURN(VbaBlock body, parse_block(&VbaParser::at_end_with));
  QV_TRY(expect_end_keyword("with"));
  skip_newlines();
  return VbaStmt::With{std::move(target), std::move(body)};
}

Result<VbaStmt> VbaParser::parse_exit() {
  QV_TRY(expect_keyword("exit"));
  QV_ASSIGN_OR_RETURN(std::string target, expect_ident());
  if (target == "for") return VbaStmt::ExitFor{};
  if (target == "do") return VbaStmt::ExitDo{};
  if (target == "sub") return VbaStmt::ExitSub{};
  if (target == "function") return VbaStmt::ExitFunction{};
  return syntax_error("unknown exit target: " + target);
}

Result<VbaBlock> parse_vba_statements(std::string_view text) {
  VbaParser parser(tokenize(text));
  return parser.parse_block(&VbaParser::at_no_terminator);
}

}  // namespace quarvid
