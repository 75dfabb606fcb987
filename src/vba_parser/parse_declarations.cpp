// The keyword router for statements that start with a name, and the
// declarations, calls and error statements it hands out.
#include <array>

#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

namespace {

// The type names after As that the interpreter knows itself.
bool is_known_type_name(std::string_view name) {
  // The comparison is exact, so names must arrive in lower case. Membership decides what
  // parse_dim_declarator builds: a name outside this list turns the declaration into DimAs or
  // DimTypedArray.
  static constexpr std::array<std::string_view, 13> kTypes = {
      "byte", "long", "date", "single", "double", "string", "object", "integer", "boolean",
      "variant", "decimal", "longlong", "currency"};
  for (std::string_view type : kTypes) {
    if (type == name) return true;
  }
  return false;
}

}  // namespace

// Routes on the word under the cursor without consuming it, because the parse_ functions called
// here mostly expect their own keyword again. A statement that does not begin with a name fails at
// once.
Parsed<VbaStmt> VbaParser::parse_simple_statement() {
  if (!at(VbaTokenKind::Ident)) {
    return fail_at_token("unexpected token starting statement: ");
  }
  // This test has to stay ahead of the keyword tests: in «range = 5» or «call = 1» the word is a
  // variable being assigned, and the branches below would take it for a keyword.
  if (peek(1).is(VbaTokenKind::Eq)) return parse_assignment();
  const std::string& word = current().text;
  if (word == "on" && peek_keyword_at(1, "error")) return parse_on_error();
  if (word == "set") return parse_set();
  if (word == "dim") return parse_dim();
  // The method name sits two tokens on, behind the dot, and the dot itself is checked in
  // parse_err_statement. Other uses, such as «Err.Number = 5», match no branch and reach
  // parse_assignment.
  if (word == "err" && (peek_keyword_at(2, "clear") || peek_keyword_at(2, "raise"))) return parse_err_statement();
  if (word == "exit") return parse_exit();
  if (word == "goto") {
    advance();
    std::string label;
    VBA_ASSIGN(label, expect_ident());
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
    // Skipped carries a text saying why the statement has no effect, while the Ignored returned
    // for some declarations carries none.
    skip_statement();
    return VbaStmt::Skipped{"Debug.Print/Debug.Assert has no effect (no-op)"};
  }
  if (word == "public" || word == "private" || word == "static" || word == "friend") {
    advance();
    // After a modifier just Dim and Const are parsed further. Both functions expect their keyword
    // under the cursor, so the modifier must already be consumed here.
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
    // Moves onto the dot, where parse_sheet_member_statement begins. The sheet operand is built
    // here because no selector in parentheses names it.
    advance();
    return parse_sheet_member_statement(make_expr(VbaExpr::ActiveSheetName{}));
  }
  if ((word == "thisworkbook" || word == "activeworkbook") &&
      (peek_keyword_at(2, "worksheets") || peek_keyword_at(2, "sheets"))) {
    // Drops the workbook and its dot, so «ThisWorkbook.Sheets(2).Delete» is parsed exactly like
    // «Sheets(2).Delete».
    advance();
    VBA_TRY(expect_token(VbaTokenKind::Dot));
    return parse_sheet_statement();
  }
  // A name that matched no branch lands here, including a keyword whose second condition failed,
  // such as «on» without «error».
  return parse_assignment();
}

Parsed<VbaStmt> VbaParser::parse_on_error() {
  VBA_TRY(expect_keyword("on"));
  VBA_TRY(expect_keyword("error"));
  if (peek_keyword("goto")) {
    advance();
    // GoTo 0 switches handling off, so it yields the false form of OnError; Resume Next below
    // yields the true form. It is tested before labels, which must be names.
    if (at(VbaTokenKind::Int) && current().int_value == 0) {
      advance();
      return VbaStmt::OnError{false};
    }
    if (at(VbaTokenKind::Ident)) {
      std::string label;
      VBA_ASSIGN(label, expect_ident());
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
    VBA_TRY(expect_keyword("next"));
    return VbaStmt::OnError{true};
  }
  return fail_at_token("unexpected On Error action: ");
}

Parsed<VbaStmt> VbaParser::parse_err_statement() {
  VBA_TRY(expect_keyword("err"));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  if (peek_keyword("clear")) {
    advance();
    return VbaStmt::ErrClear{};
  }
  VBA_TRY(expect_keyword("raise"));
  VbaStmt::ErrRaise raise;
  // The number is the one required argument, so «Err.Raise» alone fails in parse_expr.
  VBA_ASSIGN(raise.number, parse_expr());
  // Source, description, help file and help context: positional, each may be
  // left out between commas.
  for (VbaExprPtr* slot : {&raise.source, &raise.description, &raise.help_file, &raise.help_context}) {
    // In «Err.Raise 5, , "x"» the first pass takes a comma, sees another and leaves source unset;
    // the second takes that comma and stores "x" as the description; the third finds no comma and
    // stops.
    if (!at(VbaTokenKind::Comma)) break;
    advance();
    // The next comma is left in place for the following slot to consume. Testing for the statement
    // end as well lets a trailing comma pass without parsing an expression that is not there.
    if (at(VbaTokenKind::Comma) || at_statement_end()) continue;
    VBA_ASSIGN(*slot, parse_expr());
  }
  return raise;
}

Parsed<VbaStmt> VbaParser::parse_dim() {
  VBA_TRY(expect_keyword("dim"));
  std::vector<VbaStmt> declared;
  VbaStmt first;
  VBA_ASSIGN(first, parse_dim_declarator());
  declared.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    VbaStmt next;
    VBA_ASSIGN(next, parse_dim_declarator());
    declared.push_back(std::move(next));
  }
  // A single declarator is returned bare; several are wrapped in a StmtList, since the caller
  // takes one statement. «Dim a, b As Long» gives two entries: a with an empty type and b with
  // "long".
  if (declared.size() == 1) return std::move(declared.front());
  return VbaStmt::StmtList{std::move(declared)};
}

Parsed<VbaStmt> VbaParser::parse_dim_declarator() {
  // Stops in front of the comma without consuming it, because the loop in parse_dim uses that
  // comma to find the next declarator.
  auto skip_declarator_rest = [this] {
    while (!at(VbaTokenKind::Comma) && !at_statement_end()) advance();
  };
  if (!at(VbaTokenKind::Ident)) {
    skip_declarator_rest();
    return VbaStmt::Ignored{};
  }
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  if (at(VbaTokenKind::LParen)) {
    advance();
    std::vector<VbaDimBound> bounds;
    // «Dim a()» is allowed and leaves bounds empty. The test is needed because parse_array_bounds
    // insists on at least one bound.
    if (!at(VbaTokenKind::RParen)) {
      VBA_ASSIGN(bounds, parse_array_bounds());
    }
    VBA_TRY(expect_token(VbaTokenKind::RParen));
    std::string type;
    if (peek_keyword("as")) {
      advance();
      VBA_ASSIGN(type, expect_ident());
      if (!is_known_type_name(type)) {
        // DimTypedArray takes one expression per dimension, the upper bound, so the bounds are
        // unpacked here instead of being moved over whole as for DimArray.
        VbaExprList dims;
        for (VbaDimBound& bound : bounds) dims.push_back(std::move(bound.upper));
        return VbaStmt::DimTypedArray{std::move(name), std::move(dims), std::move(type)};
      }
    }
    return VbaStmt::DimArray{std::move(name), std::move(bounds), std::move(type)};
  }
  std::string type;
  if (peek_keyword("as")) {
    advance();
    VBA_ASSIGN(type, expect_ident());
    if (!is_known_type_name(type)) return VbaStmt::DimAs{std::move(name), std::move(type)};
  }
  // «Dim s As String * 20»: the rest of the declarator says nothing the
  // interpreter needs.
  skip_declarator_rest();
  return VbaStmt::Dim{std::move(name), std::move(type)};
}

// One bound or more, separated by commas.
Parsed<std::vector<VbaDimBound>> VbaParser::parse_array_bounds() {
  std::vector<VbaDimBound> bounds;
  VbaDimBound first;
  VBA_ASSIGN(first, parse_array_bound());
  bounds.push_back(std::move(first));
  while (at(VbaTokenKind::Comma)) {
    advance();
    VbaDimBound next;
    VBA_ASSIGN(next, parse_array_bound());
    bounds.push_back(std::move(next));
  }
  return bounds;
}

// «5» gives an upper bound of 5 and a null lower one; «1 To 5» gives upper 5 and lower 1. The
// upper bound comes first in VbaDimBound, the reverse of the source order.
Parsed<VbaDimBound> VbaParser::parse_array_bound() {
  VbaExprPtr first;
  VBA_ASSIGN(first, parse_expr());
  if (peek_keyword("to")) {
    advance();
    VbaExprPtr second;
    VBA_ASSIGN(second, parse_expr());
    return VbaDimBound{std::move(second), std::move(first)};
  }
  return VbaDimBound{std::move(first), nullptr};
}

Parsed<VbaStmt> VbaParser::parse_redim() {
  VBA_TRY(expect_keyword("redim"));
  const bool preserve = peek_keyword("preserve");
  if (preserve) advance();
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  std::vector<VbaDimBound> bounds;
  // Unlike Dim, ReDim needs at least one bound: empty parentheses fail here.
  VBA_ASSIGN(bounds, parse_array_bounds());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  if (peek_keyword("as")) {
    advance();
    // The type is checked to be a name and then dropped, as the ReDim statement has no place for
    // it.
    VBA_TRY(expect_ident());
  }
  return VbaStmt::ReDim{std::move(name), std::move(bounds), preserve};
}

Parsed<VbaStmt> VbaParser::parse_erase() {
  VBA_TRY(expect_keyword("erase"));
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  return VbaStmt::Erase{std::move(name)};
}

// «Const name [As type] = expr»: an ordinary assignment where it stands.
Parsed<VbaStmt> VbaParser::parse_const() {
  VBA_TRY(expect_keyword("const"));
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  if (peek_keyword("as")) {
    advance();
    VBA_TRY(expect_ident());
  }
  VBA_TRY(expect_token(VbaTokenKind::Eq));
  VbaExprPtr value;
  VBA_ASSIGN(value, parse_expr());
  return VbaStmt::Assign{std::move(name), std::move(value)};
}

Parsed<VbaStmt> VbaParser::parse_call() {
  VBA_TRY(expect_keyword("call"));
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  VbaExprList args;
  // «Call DoWork» and «Call DoWork()» both end with an empty list, since parse_args accepts a
  // closing parenthesis straight away.
  if (at(VbaTokenKind::LParen)) {
    advance();
    VBA_ASSIGN(args, parse_args());
    VBA_TRY(expect_token(VbaTokenKind::RParen));
  }
  return VbaStmt::Call{std::move(name), std::move(args)};
}

Parsed<VbaStmt> VbaParser::parse_set() {
  VBA_TRY(expect_keyword("set"));
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  VBA_TRY(expect_token(VbaTokenKind::Eq));
  VbaObjectExprPtr object;
  VBA_ASSIGN(object, parse_object_expr());
  // Two outcomes are kept apart: a syntax error has already returned through VBA_ASSIGN, while a
  // null object means the expression was readable as nothing the interpreter models. The latter
  // becomes Skipped, so parsing goes on.
  if (object) return VbaStmt::Set{std::move(name), std::move(object)};
  skip_statement();
  return VbaStmt::Skipped{"'Set " + name + " = ...' targets an unmodeled object expression and was skipped"};
}

// «MsgBox prompt[, buttons[, title...]]»: only the prompt is kept.
Parsed<VbaStmt> VbaParser::parse_msgbox() {
  VBA_TRY(expect_keyword("msgbox"));
  VbaExprPtr prompt;
  VBA_ASSIGN(prompt, parse_expr());
  while (at(VbaTokenKind::Comma)) {
    advance();
    // The later arguments are parsed to move past them and their values dropped, but a syntax
    // error in one still fails the whole statement.
    VBA_TRY(parse_expr());
  }
  return VbaStmt::MsgBox{std::move(prompt)};
}

}  // namespace quarvid
