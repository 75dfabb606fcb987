// The keyword router for statements that start with a name, and the
// declarations, calls and error statements it hands out.
#include <array>

#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

namespace {

// The type names after As that the interpreter knows itself.
bool is_known_type_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kTypes = {
      "byte", "long", "date", "single", "double", "string", "object", "integer", "boolean",
      "variant", "decimal", "longlong", "currency"};
  for (std::string_view type : kTypes) {
    if (type == name) return true;
  }
  return false;
}

}  // namespace

Result<VbaStmt> VbaParser::parse_simple_statement() {
  if (!at(VbaTokenKind::Ident)) {
    return syntax_error("unexpected token starting statement: " + token_debug_text(current()));
  }
  if (peek(1).is(VbaTokenKind::Eq)) return parse_assignment();
  const std::string& word = current().text;
  if (word == "on" && peek_keyword_at(1, "error")) return parse_on_error();
  if (word == "set") return parse_set();
  if (word == "dim") return parse_dim();
  if (word == "err" && (peek_keyword_at(2, "clear") || peek_keyword_at(2, "raise"))) return parse_err_statement();
  if (word == "exit") return parse_exit();
  if (word == "goto") {
    advance();
    QV_ASSIGN_OR_RETURN(std::string label, expect_ident());
    return VbaStmt::GoTo{std::move(label)};
  }
  if (word == "call") return parse_call();
  if (word == "resume") {
    advance();
    const bool next = peek_keyword("next");
    if (next) advance();
    return VbaStmt::Resume{next};
  }
  if (word == "redim") return parse_redim();
  if (word == "erase") return parse_erase();
  if (word == "const") return parse_const();
  if (word == "msgbox") return parse_msgbox();
  if (word == "debug") {
    skip_statement();
    return VbaStmt::Skipped{"Debug.Print/Debug.Assert has no effect (no-op)"};
  }
  if (word == "public" || word == "private" || word == "static" || word == "friend") {
    advance();
    if (peek_keyword("dim")) return parse_dim();
    if (peek_keyword("const")) return parse_const();
    skip_statement();
    return VbaStmt::Ignored{};
  }
  if (word == "range") return parse_range_statement();
  if (word == "cells") return parse_cells_assignment();
  if (word == "rows" || word == "columns") return parse_rows_columns_statement(word == "columns");
  if (word == "worksheets" || word == "sheets") return parse_sheet_statement();
  if (word == "workbooks") return parse_workbooks_statement();
  if (word == "application") return parse_application_statement();
  if (word == "worksheetfunction") return parse_worksheet_function_statement();
  if (word == "activesheet") {
    advance();
    return parse_sheet_member_statement(make_expr(VbaExpr::ActiveSheetName{}));
  }
  if ((word == "thisworkbook" || word == "activeworkbook") &&
      (peek_keyword_at(2, "worksheets") || peek_keyword_at(2, "sheets"))) {
    advance();
    QV_TRY(expect_token(VbaTokenKind::Dot));
    return parse_sheet_statement();
  }
  return parse_assignment();
}

Result<VbaStmt> VbaParser::parse_on_error() {
  QV_TRY(expect_keyword("on"));
  QV_TRY(expect_keyword("error"));
  if (peek_keyword("goto")) {
    advance();
    if (at(VbaTokenKind::Int) && current().int_value == 0) {
      advance();
      return VbaStmt::OnError{false};
    }
    if (at(VbaTokenKind::Ident)) {
      QV_ASSIGN_OR_RETURN(std::string label, expect_ident());
      return VbaStmt::OnErrorGoTo{std::move(label)};
    }
    // Another number, a sign, a string or nothing: read as GoTo 0. «-1» is
    // one target, not a sign left over for the end of the statement.
    if (at(VbaTokenKind::Minus) && peek(1).is(VbaTokenKind::Int)) advance();
    advance();
    return VbaStmt::OnError{false};
  }
  if (peek_keyword("resume")) {
    advance();
    QV_TRY(expect_keyword("next"));
    return VbaStmt::OnError{true};
  }
  return syntax_error("unexpected On Error action: " + token_debug_text(current()));
}

Result<VbaStmt> VbaParser::parse_err_statement() {
  QV_TRY(expect_keyword("err"));
  QV_TRY(expect_token(VbaTokenKind::Dot));
  if (peek_keyword("clear")) {
    advance();
    return VbaStmt::ErrClear{};
  }
  QV_TRY(expect_keyword("raise"));
  VbaStmt::ErrRaise raise;
  QV_ASSIGN_OR_RETURN(raise.number, parse_expr());
  // Source, description, help file and help context: positional, each may be
  // left out between commas.
  for (VbaExprPtr* slot : {&raise.source, &raise.description, &raise.help_file, &raise.help_context}) {
    if (!at(VbaTokenKind::Comma)) break;
    advance();
    if (at(VbaTokenKind::Comma) || at_statement_end()) continue;
    QV_ASSIGN_OR_RETURN(*slot, parse_expr());
  }
  return raise;
}

Result<VbaStmt> VbaParser::parse_dim() {
  QV_TRY(expect_keyword("dim"));
  std::vector<VbaStmt> declared;
  QV_ASSIGN_OR_RETURN(VbaStmt first, parse_dim_declarator());
  declared.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaStmt next, parse_dim_declarator());
    declared.push_back(std::move(next));
  }
  if (declared.size() == 1) return std::move(declared.front());
  return VbaStmt::StmtList{std::move(declared)};
}

Result<VbaStmt> VbaParser::parse_dim_declarator() {
  auto skip_declarator_rest = [this] {
    while (!at(VbaTokenKind::Comma) && !at_statement_end()) advance();
  };
  if (!at(VbaTokenKind::Ident)) {
    skip_declarator_rest();
    return VbaStmt::Ignored{};
  }
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  if (at(VbaTokenKind::LParen)) {
    advance();
    std::vector<VbaDimBound> bounds;
    if (!at(VbaTokenKind::RParen)) {
      QV_ASSIGN_OR_RETURN(bounds, parse_array_bounds());
    }
    QV_TRY(expect_token(VbaTokenKind::RParen));
    if (peek_keyword("as")) {
      advance();
      QV_ASSIGN_OR_RETURN(std::string type, expect_ident());
      if (!is_known_type_name(type)) {
        VbaExprList dims;
        for (VbaDimBound& bound : bounds) dims.push_back(std::move(bound.upper));
        return VbaStmt::DimTypedArray{std::move(name), std::move(dims), std::move(type)};
      }
    }
    return VbaStmt::DimArray{std::move(name), std::move(bounds)};
  }
  if (peek_keyword("as")) {
    advance();
    QV_ASSIGN_OR_RETURN(std::string type, expect_ident());
    if (!is_known_type_name(type)) return VbaStmt::DimAs{std::move(name), std::move(type)};
  }
  // «Dim s As String * 20»: the rest of the declarator says nothing the
  // interpreter needs.
  skip_declarator_rest();
  return VbaStmt::Dim{std::move(name)};
}

// One bound or more, separated by commas.
Result<std::vector<VbaDimBound>> VbaParser::parse_array_bounds() {
  std::vector<VbaDimBound> bounds;
  QV_ASSIGN_OR_RETURN(VbaDimBound first, parse_array_bound());
  bounds.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaDimBound next, parse_array_bound());
    bounds.push_back(std::move(next));
  }
  return bounds;
}

Result<VbaDimBound> VbaParser::parse_array_bound() {
  QV_ASSIGN_OR_RETURN(VbaExprPtr first, parse_expr());
  if (peek_keyword("to")) {
    advance();
    QV_ASSIGN_OR_RETURN(VbaExprPtr second, parse_expr());
    return VbaDimBound{std::move(second), std::move(first)};
  }
  return VbaDimBound{std::move(first), nullptr};
}

Result<VbaStmt> VbaParser::parse_redim() {
  QV_TRY(expect_keyword("redim"));
  const bool preserve = peek_keyword("preserve");
  if (preserve) advance();
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  QV_TRY(expect_token(VbaTokenKind::LParen));
  QV_ASSIGN_OR_RETURN(std::vector<VbaDimBound> bounds, parse_array_bounds());
  QV_TRY(expect_token(VbaTokenKind::RParen));
  if (peek_keyword("as")) {
    advance();
    QV_TRY(expect_ident());
  }
  return VbaStmt::ReDim{std::move(name), std::move(bounds), preserve};
}

Result<VbaStmt> VbaParser::parse_erase() {
  QV_TRY(expect_keyword("erase"));
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  return VbaStmt::Erase{std::move(name)};
}

// «Const name [As type] = expr»: an ordinary assignment where it stands.
Result<VbaStmt> VbaParser::parse_const() {
  QV_TRY(expect_keyword("const"));
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  if (peek_keyword("as")) {
    advance();
    QV_TRY(expect_ident());
  }
  QV_TRY(expect_token(VbaTokenKind::Eq));
  QV_ASSIGN_OR_RETURN(VbaExprPtr value, parse_expr());
  return VbaStmt::Assign{std::move(name), std::move(value)};
}

Result<VbaStmt> VbaParser::parse_call() {
  QV_TRY(expect_keyword("call"));
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  VbaExprList args;
  if (at(VbaTokenKind::LParen)) {
    advance();
    QV_ASSIGN_OR_RETURN(args, parse_args());
    QV_TRY(expect_token(VbaTokenKind::RParen));
  }
  return VbaStmt::Call{std::move(name), std::move(args)};
}

Result<VbaStmt> VbaParser::parse_set() {
  QV_TRY(expect_keyword("set"));
  QV_ASSIGN_OR_RETURN(std::string name, expect_ident());
  QV_TRY(expect_token(VbaTokenKind::Eq));
  QV_ASSIGN_OR_RETURN(VbaObjectExprPtr object, parse_object_expr());
  if (object) return VbaStmt::Set{std::move(name), std::move(object)};
  skip_statement();
  return VbaStmt::Skipped{"'Set " + name + " = ...' targets an unmodeled object expression and was skipped"};
}

// «MsgBox prompt[, buttons[, title...]]»: only the prompt is kept.
Result<VbaStmt> VbaParser::parse_msgbox() {
  QV_TRY(expect_keyword("msgbox"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr prompt, parse_expr());
  while (at(VbaTokenKind::Comma)) {
    advance();
    QV_TRY(parse_expr());
  }
  return VbaStmt::MsgBox{std::move(prompt)};
}

}  // namespace quarvid
