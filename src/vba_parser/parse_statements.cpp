// Statement dispatch, blocks and the compound statements: If, For, For Each,
// Do, While, Select Case, With, and Exit.
#include "types/unicode.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

// The rules that nest (blocks, the compound statements, single-line If
// branches) write their result into the caller's slot and keep only small
// locals, so that a thousand levels of nesting fit in a small stack.

namespace {

// Moves a statement into its slot; out of line, so the temporary statement
// lives in this frame and not in the frames of the rules that nest.
template <typename T>
[[gnu::noinline]] void store(VbaStmt& out, T&& node) {
  out = VbaStmt(std::forward<T>(node));
}

}  // namespace

bool VbaParser::parse_statement(VbaStmt& out, bool& parsed) {
  parsed = false;
  const VbaToken& token = current();
  switch (token.kind) {
    case VbaTokenKind::Newline: case VbaTokenKind::Eof: return true;
    case VbaTokenKind::Dot: break;
    case VbaTokenKind::Ident: {
      // «if = 1» assigns the variable if: keywords are not reserved.
      if (peek(1).is(VbaTokenKind::Eq)) break;
      bool (VbaParser::*compound)(VbaStmt&) = nullptr;
      const std::string& word = token.text;
      if (word == "do") compound = &VbaParser::parse_do;
      else if (word == "if") compound = &VbaParser::parse_if;
      else if (word == "for") compound = peek_keyword_at(1, "each") ? &VbaParser::parse_for_each : &VbaParser::parse_for;
      else if (word == "with") compound = &VbaParser::parse_with;
      else if (word == "while") compound = &VbaParser::parse_while;
      else if (word == "select") compound = &VbaParser::parse_select_case;
      // A compound statement consumes its own end.
      if (compound) return parsed = (this->*compound)(out);
      break;
    }
    default:
      fail_at_token("unexpected token starting statement: ");
      return false;
  }
  VBA_TRY(parse_simple_into(out));
  VBA_TRY(expect_end_of_statement());
  return parsed = true;
}

// A statement that does not nest: a line starting with a dot, a name
// followed by "=", or the keyword router's statements.
bool VbaParser::parse_simple_into(VbaStmt& out) {
  if (at(VbaTokenKind::Dot)) {
    VBA_ASSIGN(out, parse_with_dot_statement());
  } else if (peek(1).is(VbaTokenKind::Eq)) {
    VBA_ASSIGN(out, parse_assignment());
  } else {
    VBA_ASSIGN(out, parse_simple_statement());
  }
  return true;
}

// The statements up to the terminator (or Eof), neither consumed. Each is
// stored with its span: from its first token to the token after its end.
bool VbaParser::parse_block(Terminator at_terminator, VbaBlock& out) {
  Level level(*this);
  VBA_TRY(check_depth());
  std::vector<VbaSpannedStmt> stmts;
  for (;;) {
    skip_newlines();
    if (at(VbaTokenKind::Eof) || (this->*at_terminator)()) break;
    if (!keep_going()) return discard(std::move(stmts));
    VbaSpannedStmt& slot = stmts.emplace_back();
    slot.start = current_start();
    bool parsed = false;
    if (!parse_statement(slot.stmt, parsed)) return discard(std::move(stmts));
    if (!parsed) {
      stmts.pop_back();
      continue;
    }
    slot.end = current_start();
  }
  out = VbaBlock(std::move(stmts));
  return true;
}

Parsed<VbaLoopCondition> VbaParser::parse_loop_condition() {
  const bool until = peek_keyword("until");
  advance();
  VbaExprPtr condition;
  VBA_ASSIGN(condition, parse_expr());
  return VbaLoopCondition{until, std::move(condition)};
}

bool VbaParser::parse_do(VbaStmt& out) {
  VBA_TRY(expect_keyword("do"));
  std::optional<VbaLoopCondition> pre;
  if (peek_keyword("while") || peek_keyword("until")) {
    VBA_ASSIGN(pre, parse_loop_condition());
  }
  VBA_TRY(expect_end_of_statement());
  VbaBlock body;
  VBA_TRY(parse_block(&VbaParser::at_loop, body));
  VBA_TRY(expect_keyword("loop"));
  std::optional<VbaLoopCondition> post;
  if (peek_keyword("while") || peek_keyword("until")) {
    VBA_ASSIGN(post, parse_loop_condition());
  }
  skip_newlines();
  store(out, VbaStmt::DoLoop{std::move(pre), std::move(post), std::move(body)});
  return true;
}

bool VbaParser::parse_while(VbaStmt& out) {
  VBA_TRY(expect_keyword("while"));
  VbaExprPtr condition;
  VBA_ASSIGN(condition, parse_expr());
  VBA_TRY(expect_end_of_statement());
  VbaBlock body;
  VBA_TRY(parse_block(&VbaParser::at_wend, body));
  VBA_TRY(expect_keyword("wend"));
  skip_newlines();
  store(out, VbaStmt::DoLoop{VbaLoopCondition{false, std::move(condition)}, std::nullopt, std::move(body)});
  return true;
}

bool VbaParser::parse_select_case(VbaStmt& out) {
  VBA_TRY(expect_keyword("select"));
  VBA_TRY(expect_keyword("case"));
  VbaExprPtr selector;
  VBA_ASSIGN(selector, parse_expr());
  VBA_TRY(expect_end_of_statement());
  skip_newlines();
  std::vector<VbaCaseArm> arms;
  VbaBlock else_body;
  while (!at_end_select() && !at(VbaTokenKind::Eof)) {
    if (!peek_keyword("case")) {
      fail_at_token("expected 'Case' in Select Case, got ");
      return false;
    }
    advance();
    if (peek_keyword("else")) {
      advance();
      VBA_TRY(expect_end_of_statement());
      VBA_TRY(parse_block(&VbaParser::at_case_or_end_select, else_body));
      continue;
    }
    VbaCaseArm& arm = arms.emplace_back();
    VBA_ASSIGN(arm.items, parse_case_items());
    VBA_TRY(expect_end_of_statement());
    VBA_TRY(parse_block(&VbaParser::at_case_or_end_select, arm.body));
  }
  VBA_TRY(expect_end_keyword("select"));
  skip_newlines();
  store(out, VbaStmt::SelectCase{std::move(selector), std::move(arms), std::move(else_body)});
  return true;
}

Parsed<std::vector<CaseItem>> VbaParser::parse_case_items() {
  std::vector<CaseItem> items;
  CaseItem first;
  VBA_ASSIGN(first, parse_case_item());
  items.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    CaseItem next;
    VBA_ASSIGN(next, parse_case_item());
    items.push_back(std::move(next));
  }
  return items;
}

Parsed<CaseItem> VbaParser::parse_case_item() {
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
      default: return fail_at_token("expected comparison operator, got ");
    }
    advance();
    VbaExprPtr value;
    VBA_ASSIGN(value, parse_expr());
    return CaseItem{CaseItem::Is{*op, std::move(value)}};
  }
  VbaExprPtr first;
  VBA_ASSIGN(first, parse_expr());
  if (peek_keyword("to")) {
    advance();
    VbaExprPtr second;
    VBA_ASSIGN(second, parse_expr());
    return CaseItem{CaseItem::Range{std::move(first), std::move(second)}};
  }
  return CaseItem{CaseItem::Value{std::move(first)}};
}

bool VbaParser::parse_if(VbaStmt& out) {
  VBA_TRY(expect_keyword("if"));
  VbaExprPtr condition;
  VBA_ASSIGN(condition, parse_expr());
  VBA_TRY(expect_keyword("then"));
  VbaBlock then_body, else_body;
  if (!at(VbaTokenKind::Colon) && !at(VbaTokenKind::Newline) && !at(VbaTokenKind::Eof)) {
    VBA_TRY(parse_single_line_branch(then_body));
    if (peek_keyword("else")) {
      advance();
      VBA_TRY(parse_single_line_branch(else_body));
    }
    VBA_TRY(expect_end_of_statement());
  } else {
    VBA_TRY(expect_end_of_statement());
    VBA_TRY(parse_block(&VbaParser::at_else_or_end_if, then_body));
    if (at_else_if()) {
      VBA_TRY(parse_elseif_chain(else_body));
    } else if (peek_keyword("else")) {
      advance();
      VBA_TRY(expect_end_of_statement());
      VBA_TRY(parse_block(&VbaParser::at_end_if, else_body));
    }
    VBA_TRY(expect_end_keyword("if"));
    skip_newlines();
  }
  store(out, VbaStmt::If{std::move(condition), std::move(then_body), std::move(else_body)});
  return true;
}

// «ElseIf c Then ...» clauses up to «End If» (not consumed). Each clause is
// an If nested in the else branch of the one before, all spanning from their
// ElseIf to the End; the chain is read in a loop and nested afterwards, so a
// long chain costs no stack while parsing.
bool VbaParser::parse_elseif_chain(VbaBlock& out) {
  struct Clause {
    std::uint32_t start = 0;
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
    VBA_TRY(check_depth());
    Clause& clause = clauses.emplace_back();
    clause.start = current_start();
    if (peek_keyword("elseif")) {
      advance();
    } else {
      advance();
      advance();
    }
    VBA_ASSIGN(clause.condition, parse_expr());
    VBA_TRY(expect_keyword("then"));
    VBA_TRY(expect_end_of_statement());
    VBA_TRY(parse_block(&VbaParser::at_else_or_end_if, clause.then_body));
    if (!at_else_if() && peek_keyword("else")) {
      advance();
      VBA_TRY(expect_end_of_statement());
      VBA_TRY(parse_block(&VbaParser::at_end_if, final_else));
    }
  }
  const std::uint32_t end = current_start();
  VbaBlock else_body = std::move(final_else);
  for (auto clause = clauses.rbegin(); clause != clauses.rend(); ++clause) {
    std::vector<VbaSpannedStmt> nested(1);
    store(nested[0].stmt,
          VbaStmt::If{std::move(clause->condition), std::move(clause->then_body), std::move(else_body)});
    nested[0].start = clause->start;
    nested[0].end = end;
    else_body = VbaBlock(std::move(nested));
  }
  out = std::move(else_body);
  return true;
}

bool VbaParser::parse_single_line_branch(VbaBlock& out) {
  std::vector<VbaSpannedStmt> stmts;
  VBA_TRY(parse_single_line_statement(stmts.emplace_back()));
  while (at(VbaTokenKind::Colon)) {
    while (at(VbaTokenKind::Colon)) advance();
    if (at(VbaTokenKind::Newline) || at(VbaTokenKind::Eof) || peek_keyword("else")) break;
    VBA_TRY(parse_single_line_statement(stmts.emplace_back()));
  }
  out = VbaBlock(std::move(stmts));
  return true;
}

// One statement after Then or Else of a single-line If. Compound statements
// are not recognised here, except a nested single-line If.
bool VbaParser::parse_single_line_statement(VbaSpannedStmt& out) {
  out.start = current_start();
  struct Restore {
    VbaParser& p;
    bool was;
    ~Restore() { p.in_single_line_branch_ = was; }
  } restore{*this, in_single_line_branch_};
  in_single_line_branch_ = true;
  const VbaToken& token = current();
  const bool keyword = token.is(VbaTokenKind::Ident) && !peek(1).is(VbaTokenKind::Eq);
  if (keyword && token.text == "if") {
    VBA_TRY(parse_nested_single_line_if(out.stmt));
  } else if (keyword && (token.text == "for" || token.text == "do" || token.text == "while" ||
                         token.text == "select" || token.text == "with")) {
    // Read as a procedure call these would fail obscurely, and passed over
    // they would silently lose their body.
    fail("'" + token.text + "' inside a single-line If is not supported (write the If as a block)");
    return false;
  } else if (at(VbaTokenKind::Ident) || at(VbaTokenKind::Dot)) {
    VBA_TRY(parse_simple_into(out.stmt));
  } else {
    skip_statement();
    store(out.stmt, VbaStmt::Skipped{"single-line 'If ... Then ...' branch isn't a recognized statement shape"});
  }
  out.end = current_start();
  return true;
}

// «If a Then If b Then x = 1 Else y = 1»: the inner If takes the rest of the
// line, and an Else belongs to the nearest If, as in VBA. The line's end is
// left to the outermost If.
bool VbaParser::parse_nested_single_line_if(VbaStmt& out) {
  Level level(*this);
  VBA_TRY(check_depth());
  VBA_TRY(expect_keyword("if"));
  VbaExprPtr condition;
  VBA_ASSIGN(condition, parse_expr());
  VBA_TRY(expect_keyword("then"));
  VbaBlock then_body, else_body;
  VBA_TRY(parse_single_line_branch(then_body));
  if (peek_keyword("else")) {
    advance();
    VBA_TRY(parse_single_line_branch(else_body));
  }
  store(out, VbaStmt::If{std::move(condition), std::move(then_body), std::move(else_body)});
  return true;
}

// «For var = start To end [Step step]», up to the line's end; the cursor on For.
Parsed<VbaStmt::For> VbaParser::parse_for_header() {
  VBA_TRY(expect_keyword("for"));
  VbaStmt::For loop;
  VBA_ASSIGN(loop.var, expect_ident());
  VBA_TRY(expect_token(VbaTokenKind::Eq));
  VBA_ASSIGN(loop.start, parse_expr());
  VBA_TRY(expect_keyword("to"));
  VBA_ASSIGN(loop.end, parse_expr());
  if (peek_keyword("step")) {
    advance();
    VBA_ASSIGN(loop.step, parse_expr());
  }
  VBA_TRY(expect_end_of_statement());
  return loop;
}

// «For Each var In Range("a")» (or any one name), up to the line's end.
Parsed<VbaStmt::ForEach> VbaParser::parse_for_each_header() {
  VBA_TRY(expect_keyword("for"));
  VBA_TRY(expect_keyword("each"));
  VbaStmt::ForEach loop;
  VBA_ASSIGN(loop.var, expect_ident());
  VBA_TRY(expect_keyword("in"));
  if (peek_keyword("range")) {
    advance();
    VBA_ASSIGN(loop.address, parse_paren_address(true));
  } else {
    VBA_TRY(expect_ident());  // a collection the loop cannot walk: the address stays empty
  }
  VBA_TRY(expect_end_of_statement());
  return loop;
}

// The body of For or For Each and its «Next [name]».
bool VbaParser::parse_loop_body(VbaBlock& body) {
  VBA_TRY(parse_block(&VbaParser::at_next, body));
  VBA_TRY(expect_keyword("next"));
  if (at(VbaTokenKind::Ident)) advance();  // the name after Next is not compared
  skip_newlines();
  return true;
}

// For or For Each: the header, then the body with its Next.
template <typename Loop>
bool VbaParser::parse_loop(VbaStmt& out, Parsed<Loop> (VbaParser::*header)()) {
  Loop loop;
  VBA_ASSIGN(loop, (this->*header)());
  VBA_TRY(parse_loop_body(loop.body));
  store(out, std::move(loop));
  return true;
}

bool VbaParser::parse_for(VbaStmt& out) { return parse_loop(out, &VbaParser::parse_for_header); }

bool VbaParser::parse_for_each(VbaStmt& out) { return parse_loop(out, &VbaParser::parse_for_each_header); }

bool VbaParser::parse_with(VbaStmt& out) {
  VBA_TRY(expect_keyword("with"));
  if ((peek_keyword("worksheets") || peek_keyword("sheets")) && peek(1).is(VbaTokenKind::LParen)) {
    return parse_with_sheet(out);
  }
  std::optional<VbaWithTarget> target;
  VBA_TRY(parse_with_target(target));
  VBA_TRY(expect_end_of_statement());
  VbaBlock body;
  VBA_TRY(parse_block(&VbaParser::at_end_with, body));
  VBA_TRY(expect_end_keyword("with"));
  skip_newlines();
  store(out, VbaStmt::With{std::move(target), std::move(body)});
  return true;
}

// The target after With: Cells(r, c), a Range or Union object, or a lone
// name. Any other target is not modelled: the rest of the With statement is
// passed over (up to its line break or colon, so «With x.y: .A = 1» keeps
// the statement after the colon) and `target` stays empty.
bool VbaParser::parse_with_target(std::optional<VbaWithTarget>& target) {
  const VbaToken& word = current();
  if (word.is_ident("cells") && peek(1).is(VbaTokenKind::LParen)) {
    advance();
    ExprPair cell;
    VBA_ASSIGN(cell, parse_paren_pair());
    target = VbaWithTarget{VbaWithTarget::Cells{std::move(cell.first), std::move(cell.second)}};
    return true;
  }
  if (word.is_ident("range") || word.is_ident("union")) {
    VbaObjectExprPtr object;
    VBA_ASSIGN(object, parse_object_expr());
    if (object) {
      target = VbaWithTarget{VbaWithTarget::Object{std::move(object)}};
      return true;
    }
  } else if (word.is_ident("worksheets") || word.is_ident("sheets")) {
    advance();
  } else if (word.is(VbaTokenKind::Ident) && (peek(1).is(VbaTokenKind::Colon) || peek(1).is(VbaTokenKind::Newline) ||
                                              peek(1).is(VbaTokenKind::Eof))) {
    target = VbaWithTarget{VbaWithTarget::Name{word.text}};
    advance();
    return true;
  }
  skip_statement();
  return true;
}

// «With Worksheets("name")» ... «End With»; the cursor on the collection word.
bool VbaParser::parse_with_sheet(VbaStmt& out) {
  advance();
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  std::string name;
  VBA_ASSIGN(name, expect_string_literal());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  VBA_TRY(expect_end_of_statement());
  VbaBlock body;
  VBA_TRY(parse_block(&VbaParser::at_end_with, body));
  VBA_TRY(expect_end_keyword("with"));
  skip_newlines();
  store(out, VbaStmt::WithSheet{to_lower(name), std::move(body)});
  return true;
}

Parsed<VbaStmt> VbaParser::parse_exit() {
  VBA_TRY(expect_keyword("exit"));
  std::string target;
  VBA_ASSIGN(target, expect_ident());
  if (target == "for") return VbaStmt::ExitFor{};
  if (target == "do") return VbaStmt::ExitDo{};
  if (target == "sub") return VbaStmt::ExitSub{};
  if (target == "function") return VbaStmt::ExitFunction{};
  return fail_at_previous("unknown exit target: " + target);
}

Result<VbaBlock> parse_vba_statements(std::string_view text) {
  VbaParser parser(tokenize(text));
  VbaBlock block;
  if (!parser.parse_block(&VbaParser::at_no_terminator, block)) return fail(parser.failure());
  return block;
}

}  // namespace quarvid
