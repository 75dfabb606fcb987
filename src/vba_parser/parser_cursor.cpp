// The token cursor shared by every parser of the front end, and the
// statement-level skipping rules.
#include "types/interrupt_watch.h"
#include "types/unicode.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

// Moves one position, pos_, over the token list and gives the parsing methods their look-ahead,
// their checks for expected tokens and their small shared grammar pieces. The constructor makes
// sure the list ends in Eof, and the look-ahead and the loops here rely on that token as their
// stop. A mismatch records a message and a token index in error_ and error_at_, then comes back as
// false or nullopt for the caller to pass up. Only the first failure is kept, so later ones raised
// while unwinding do not hide the cause.
VbaParser::VbaParser(TokenList tokens) : tokens_(std::move(tokens.tokens)), spans_(std::move(tokens.spans)) {
  if (tokens_.empty() || !tokens_.back().is(VbaTokenKind::Eof)) {
    // The added Eof gets an empty span where the last token ends: after a token spanning 10 to 14
    // it stands at 14 to 14, and in an empty list at 0 to 0.
    const std::uint32_t end = spans_.empty() ? 0 : spans_.back().end;
    tokens_.push_back(VbaToken{});
    spans_.push_back(TokenSpan{end, end});
  }
}

// Looking past the end yields the final Eof, so callers can test several tokens ahead without a
// bounds check.
const VbaToken& VbaParser::peek(std::size_t k) const {
  const std::size_t i = pos_ + k;
  return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

// Stops on the last token, so a loop that advances must also end on Eof or it would spin there.
void VbaParser::advance() {
  if (pos_ + 1 < tokens_.size()) ++pos_;
}

std::uint32_t VbaParser::current_start() const {
  return (pos_ < spans_.size() ? spans_[pos_] : spans_.back()).start;
}

// An empty error_ means that nothing has failed yet. Returning nullopt lets a caller record the
// failure and leave in one return statement.
std::nullopt_t VbaParser::fail(std::string message) const {
  if (error_.empty()) {
    error_ = std::move(message);
    error_at_ = pos_;
  }
  return std::nullopt;
}

// Blames the token just consumed, for a problem noticed only after the cursor moved past it.
std::nullopt_t VbaParser::fail_at_previous(std::string message) const {
  if (error_.empty()) {
    error_ = std::move(message);
    error_at_ = pos_ == 0 ? 0 : pos_ - 1;
  }
  return std::nullopt;
}

// Keeps the half-built statements in discarded_ rather than destroying them here. The constant
// false lets a failing caller return this call directly.
bool VbaParser::discard(std::vector<VbaSpannedStmt> stmts) {
  if (!stmts.empty()) discarded_.push_back(VbaBlock(std::move(stmts)));
  return false;
}

bool VbaParser::discard(VbaBlock block) {
  discarded_.push_back(std::move(block));
  return false;
}

void VbaParser::discard(VbaModule module) {
  for (VbaProcedure& proc : module.subs) discarded_.push_back(std::move(proc.body));
  for (VbaProcedure& proc : module.functions) discarded_.push_back(std::move(proc.body));
}

TokenSpan VbaParser::failure_span() const {
  return error_at_ < spans_.size() ? spans_[error_at_] : spans_.back();
}

// Calls 1 to 15 return true at once and the 16th asks the watch. A stop returns false even when an
// earlier error is kept.
bool VbaParser::keep_going() {
  // Statements cost a microsecond or so: every sixteenth asks.
  if ((++steps_ & 15u) != 0) return true;
  if (Status s = interrupt_point(); !s) {
    if (error_.empty()) {
      error_ = std::move(s.error().message);
      error_code_ = s.error().code;
      error_at_ = pos_;
    }
    return false;
  }
  return true;
}

std::nullopt_t VbaParser::fail_at_token(std::string_view prefix) const {
  std::string message(prefix);
  append_token_debug_text(message, current());
  return fail(std::move(message));
}

// The limit itself is allowed: one level below it, a height of 1 passes and a height of 2 fails.
bool VbaParser::check_depth(std::uint32_t height) const {
  if (depth_ + height <= kMaxVbaNesting) return true;
  fail("statement or expression is nested too deeply (more than " + std::to_string(kMaxVbaNesting) + " levels)");
  return false;
}

// On a mismatch the cursor stays on the offending token, unlike in expect_ident and
// expect_string_literal, which step over it.
bool VbaParser::expect_token(VbaTokenKind kind) {
  if (current().is(kind)) {
    advance();
    return true;
  }
  fail_expected(token_kind_name(kind));
  return false;
}

// "expected <what>, got <the current token>".
void VbaParser::fail_expected(std::string_view what) const {
  std::string message = "expected ";
  message.append(what);
  message.append(", got ");
  append_token_debug_text(message, current());
  fail(std::move(message));
}

bool VbaParser::expect_keyword(std::string_view word) {
  if (current().is_ident(word)) {
    advance();
    return true;
  }
  fail_expected("'" + std::string(word) + "'");
  return false;
}

bool VbaParser::expect_end_keyword(std::string_view word) {
  VBA_TRY(expect_keyword("end"));
  return expect_keyword(word);
}

Parsed<std::string> VbaParser::expect_ident() {
  const VbaToken& token = current();
  if (token.is(VbaTokenKind::Ident)) {
    std::string text = token.text;
    advance();
    return text;
  }
  fail_expected("identifier");
  // The failure must be recorded before this step, since both its message and its index come from
  // the current token.
  advance();
  return std::nullopt;
}

Parsed<std::string> VbaParser::expect_string_literal() {
  const VbaToken& token = current();
  if (token.is(VbaTokenKind::Str)) {
    std::string text = token.text;
    advance();
    return text;
  }
  fail_expected("string literal");
  advance();
  return std::nullopt;
}

void VbaParser::skip_newlines() {
  while (at(VbaTokenKind::Newline)) advance();
}

// Accepts both the one-word and the two-word spelling. A line break between "else" and "if" is a
// token of its own, so an If on the line after Else does not match.
bool VbaParser::at_else_if() const {
  return peek_keyword("elseif") || (peek_keyword("else") && peek_keyword_at(1, "if"));
}

bool VbaParser::at_end_select() const { return peek_keyword("end") && peek_keyword_at(1, "select"); }

bool VbaParser::at_else_or_end_if() const {
  return peek_keyword("elseif") || peek_keyword("else") || at_end_if();
}

bool VbaParser::expect_end_of_statement() {
  switch (current().kind) {
    case VbaTokenKind::Eof: return true;
    case VbaTokenKind::Newline: advance(); return true;
    case VbaTokenKind::Colon:
      while (at(VbaTokenKind::Colon)) advance();
      return true;
    default:
      fail_expected("newline");
      return false;
  }
}

void VbaParser::skip_line() {
  while (!at(VbaTokenKind::Eof)) {
    // Noted before advancing, because afterwards the cursor is already on the first token of the
    // next line.
    const bool line_break = at(VbaTokenKind::Newline);
    advance();
    if (line_break) return;
  }
}

bool VbaParser::at_statement_end() const {
  switch (current().kind) {
    case VbaTokenKind::Colon: case VbaTokenKind::Newline: case VbaTokenKind::Eof: return true;
    // Inside a single-line If, "else" also ends a statement: in "If a Then b Else c" it closes b.
    default: return in_single_line_branch_ && peek_keyword("else");
  }
}

// Leaves the terminator unconsumed, so the caller still has to deal with it.
void VbaParser::skip_statement() {
  while (!at_statement_end()) advance();
}

Parsed<std::string> VbaParser::read_address(bool upper) {
  std::string text;
  VBA_ASSIGN(text, expect_string_literal());
  return normalize_range_address(text, upper);
}

Parsed<VbaParser::ExprPair> VbaParser::parse_paren_pair() {
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VbaExprPtr first;
  VBA_ASSIGN(first, parse_expr());
  VBA_TRY(expect_token(VbaTokenKind::Comma));
  VbaExprPtr second;
  VBA_ASSIGN(second, parse_expr());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  return ExprPair{std::move(first), std::move(second)};
}

Parsed<VbaParser::ExprPair> VbaParser::parse_paren_pair_value() {
  ExprPair pair;
  VBA_ASSIGN(pair, parse_paren_pair());
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  VBA_TRY(expect_keyword("value"));
  return pair;
}

// Starts at the opening parenthesis, with the name before it already consumed: "(1, 2).Value = 5"
// gives first 1, second 2 and value 5.
Parsed<VbaStmt::CellsWrite> VbaParser::parse_cells_write_tail() {
  ExprPair cell;
  VBA_ASSIGN(cell, parse_paren_pair_value());
  VBA_TRY(expect_token(VbaTokenKind::Eq));
  VbaExprPtr value;
  VBA_ASSIGN(value, parse_expr());
  return VbaStmt::CellsWrite{std::move(cell.first), std::move(cell.second), std::move(value)};
}

Parsed<std::string> VbaParser::parse_paren_address(bool upper) {
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  std::string address;
  VBA_ASSIGN(address, read_address(upper));
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  return address;
}

Parsed<VbaExprPtr> VbaParser::parse_paren_selector() {
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VbaExprPtr selector;
  VBA_ASSIGN(selector, parse_sheet_selector());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  return selector;
}

Parsed<std::string> VbaParser::parse_destination() {
  VBA_TRY(expect_token(VbaTokenKind::ColonEq));
  VBA_TRY(expect_keyword("range"));
  return parse_paren_address(false);
}

NameList VbaParser::parse_dotted_names(std::string first) {
  NameList path{std::move(first)};
  append_member_path(path);
  return path;
}

NameList VbaParser::parse_member_path() {
  NameList path;
  append_member_path(path);
  return path;
}

// Every following «.name», stopping (without consuming) at a dot that is
// not followed by a name.
void VbaParser::append_member_path(NameList& path) {
  // Both tokens are checked before either is consumed, so a path always grows by a whole ".name":
  // ".a.b(" appends a and b and stops at the parenthesis.
  while (at(VbaTokenKind::Dot) && peek(1).is(VbaTokenKind::Ident)) {
    advance();
    path.push_back(current().text);
    advance();
  }
}

}  // namespace quarvid
