// The token cursor shared by every parser of the front end, and the
// statement-level skipping rules.
#include "types/unicode.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

VbaParser::VbaParser(TokenList tokens) : tokens_(std::move(tokens.tokens)), spans_(std::move(tokens.spans)) {
  if (tokens_.empty() || !tokens_.back().is(VbaTokenKind::Eof)) {
    const std::uint32_t end = spans_.empty() ? 0 : spans_.back().end;
    tokens_.push_back(VbaToken{});
    spans_.push_back(TokenSpan{end, end});
  }
}

const VbaToken& VbaParser::peek(std::size_t k) const {
  const std::size_t i = pos_ + k;
  return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

void VbaParser::advance() {
  if (pos_ + 1 < tokens_.size()) ++pos_;
}

std::uint32_t VbaParser::current_start() const {
  return (pos_ < spans_.size() ? spans_[pos_] : spans_.back()).start;
}

Status VbaParser::check_depth(std::uint32_t height) const {
  if (depth_ + height > kMaxVbaNesting) {
    return syntax_error("statement or expression is nested too deeply (more than " +
                        std::to_string(kMaxVbaNesting) + " levels)");
  }
  return {};
}

Status VbaParser::expect_token(VbaTokenKind kind) {
  if (current().is(kind)) {
    advance();
    return {};
  }
  std::string message = "expected ";
  message.append(token_kind_name(kind));
  message.append(", got ");
  append_token_debug_text(message, current());
  return syntax_error(std::move(message));
}

Status VbaParser::expect_keyword(std::string_view word) {
  if (current().is_ident(word)) {
    advance();
    return {};
  }
  return syntax_error("expected '" + std::string(word) + "', got " + token_debug_text(current()));
}

Status VbaParser::expect_end_keyword(std::string_view word) {
  QV_TRY(expect_keyword("end"));
  return expect_keyword(word);
}

Result<std::string> VbaParser::expect_ident() {
  const VbaToken& token = current();
  if (token.is(VbaTokenKind::Ident)) {
    std::string text = token.text;
    advance();
    return text;
  }
  std::string message = "expected identifier, got " + token_debug_text(token);
  advance();
  return syntax_error(std::move(message));
}

Result<std::string> VbaParser::expect_string_literal() {
  const VbaToken& token = current();
  if (token.is(VbaTokenKind::Str)) {
    std::string text = token.text;
    advance();
    return text;
  }
  std::string message = "expected string literal, got " + token_debug_text(token);
  advance();
  return syntax_error(std::move(message));
}

void VbaParser::skip_newlines() {
  while (at(VbaTokenKind::Newline)) advance();
}

bool VbaParser::at_else_if() const {
  return peek_keyword("elseif") || (peek_keyword("else") && peek_keyword_at(1, "if"));
}

bool VbaParser::at_end_select() const { return peek_keyword("end") && peek_keyword_at(1, "select"); }

bool VbaParser::at_else_or_end_if() const {
  return peek_keyword("elseif") || peek_keyword("else") || at_end_if();
}

Status VbaParser::expect_end_of_statement() {
  switch (current().kind) {
    case VbaTokenKind::Eof: return {};
    case VbaTokenKind::Newline: advance(); return {};
    case VbaTokenKind::Colon:
      while (at(VbaTokenKind::Colon)) advance();
      return {};
    default: return syntax_error("expected newline, got " + token_debug_text(current()));
  }
}

void VbaParser::skip_line() {
  while (!at(VbaTokenKind::Eof)) {
    const bool line_break = at(VbaTokenKind::Newline);
    advance();
    if (line_break) return;
  }
}

bool VbaParser::at_statement_end() const {
  switch (current().kind) {
    case VbaTokenKind::Colon: case VbaTokenKind::Newline: case VbaTokenKind::Eof: return true;
    default: return in_single_line_branch_ && peek_keyword("else");
  }
}

void VbaParser::skip_statement() {
  while (!at_statement_end()) advance();
}

Result<std::string> VbaParser::read_address(bool upper) {
  QV_ASSIGN_OR_RETURN(std::string text, expect_string_literal());
  return normalize_range_address(text, upper);
}

Result<VbaParser::ExprPair> VbaParser::parse_paren_pair() {
  QV_TRY(expect_token(VbaTokenKind::LParen));
  QV_ASSIGN_OR_RETURN(VbaExprPtr first, parse_expr());
  QV_TRY(expect_token(VbaTokenKind::Comma));
  QV_ASSIGN_OR_RETURN(VbaExprPtr second, parse_expr());
  QV_TRY(expect_token(VbaTokenKind::RParen));
  return ExprPair{std::move(first), std::move(second)};
}

Result<VbaParser::ExprPair> VbaParser::parse_paren_pair_value() {
  QV_ASSIGN_OR_RETURN(ExprPair pair, parse_paren_pair());
  QV_TRY(expect_token(VbaTokenKind::Dot));
  QV_TRY(expect_keyword("value"));
  return pair;
}

Result<VbaStmt::CellsWrite> VbaParser::parse_cells_write_tail() {
  QV_ASSIGN_OR_RETURN(ExprPair cell, parse_paren_pair_value());
  QV_TRY(expect_token(VbaTokenKind::Eq));
  QV_ASSIGN_OR_RETURN(VbaExprPtr value, parse_expr());
  return VbaStmt::CellsWrite{std::move(cell.first), std::move(cell.second), std::move(value)};
}

Result<std::string> VbaParser::parse_paren_address(bool upper) {
  QV_TRY(expect_token(VbaTokenKind::LParen));
  QV_ASSIGN_OR_RETURN(std::string address, read_address(upper));
  QV_TRY(expect_token(VbaTokenKind::RParen));
  return address;
}

Result<VbaExprPtr> VbaParser::parse_paren_selector() {
  QV_TRY(expect_token(VbaTokenKind::LParen));
  QV_ASSIGN_OR_RETURN(VbaExprPtr selector, parse_sheet_selector());
  QV_TRY(expect_token(VbaTokenKind::RParen));
  return selector;
}

Result<std::string> VbaParser::parse_destination() {
  QV_TRY(expect_token(VbaTokenKind::ColonEq));
  QV_TRY(expect_keyword("range"));
  return parse_paren_address(false);
}

Result<VbaExprList> VbaParser::parse_expr_list() {
  VbaExprList list;
  QV_ASSIGN_OR_RETURN(VbaExprPtr first, parse_expr());
  list.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprPtr next, parse_expr());
    list.push_back(std::move(next));
  }
  return list;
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
  while (at(VbaTokenKind::Dot) && peek(1).is(VbaTokenKind::Ident)) {
    advance();
    path.push_back(current().text);
    advance();
  }
}

}  // namespace quarvid
