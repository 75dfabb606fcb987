// Statements that start with a name (assignments to variables, array
// elements, record fields and object properties, labels, procedure calls,
// Copy on an object variable), the lines of a With block that start with a
// dot, and statements that start with Workbooks.
#include <algorithm>
#include <array>

#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

namespace {

// VBA statements that are language statements, not procedure calls (file
// input and output, End, Stop, Let and the like). The front end does not
// model them; they are passed over with a warning instead of being read as a
// call of a procedure of that name.
constexpr std::array<std::string_view, 37> kUnmodelledStatements = {
    "appactivate", "beep",  "chdir",     "chdrive", "close",  "deletesetting", "doevents",
    "end",         "error", "filecopy",  "get",     "input",  "kill",          "let",
    "line",        "load",  "lock",      "lset",    "mkdir",  "name",          "open",
    "print",       "put",   "raiseevent", "randomize", "reset", "rmdir",       "rset",
    "savesetting", "seek",  "sendkeys",  "setattr", "stop",   "unload",        "unlock",
    "width",       "write"};

bool is_unmodelled_statement(std::string_view word) {
  return std::find(kUnmodelledStatements.begin(), kUnmodelledStatements.end(), word) !=
         kUnmodelledStatements.end();
}

std::string join_path(const NameList& path) {
  std::string out;
  for (const std::string& name : path) {
    if (!out.empty()) out.push_back('.');
    out += name;
  }
  return out;
}

}  // namespace

Parsed<VbaStmt> VbaParser::parse_assignment() {
  std::string name;
  VBA_ASSIGN(name, expect_ident());
  switch (current().kind) {
    case VbaTokenKind::Eq: {
      advance();
      VbaExprPtr value;
      VBA_ASSIGN(value, parse_expr());
      return VbaStmt::Assign{std::move(name), std::move(value)};
    }
    case VbaTokenKind::LParen: {
      advance();
      VbaExprList indices;
      VBA_ASSIGN(indices, parse_args());
      VBA_TRY(expect_token(VbaTokenKind::RParen));
      if (at(VbaTokenKind::Eq)) {
        advance();
        VbaExprPtr value;
        VBA_ASSIGN(value, parse_expr());
        return VbaStmt::IndexAssign{std::move(name), std::move(indices), std::move(value)};
      }
      if (at(VbaTokenKind::Dot) && peek(1).is(VbaTokenKind::Ident)) {
        advance();
        std::string member;
        VBA_ASSIGN(member, expect_ident());
        if (at(VbaTokenKind::Eq)) {
          advance();
          VbaExprPtr value;
          VBA_ASSIGN(value, parse_expr());
          return VbaStmt::IndexedFieldAssign{std::move(name), std::move(indices), std::move(member),
                                             std::move(value)};
        }
        skip_statement();
        return VbaStmt::Skipped{"'" + name + "(...)." + member + "' read without assignment has no effect"};
      }
      return parse_procedure_call_after_parens(std::move(name), std::move(indices));
    }
    case VbaTokenKind::Dot: {
      const VbaToken& member = peek(1);
      const bool opens = peek(2).is(VbaTokenKind::LParen);
      if (member.is_ident("copy")) {
        advance();
        advance();
        std::optional<std::string> destination;
        if (peek_keyword("destination")) {
          advance();
          VBA_ASSIGN(destination, parse_destination());
        }
        return VbaStmt::ObjectCopy{std::move(name), std::move(destination)};
      }
      if ((member.is_ident("range") || member.is_ident("cells")) && opens) {
        return parse_sheet_member_statement(make_expr(VbaExpr::ObjectName{std::move(name)}));
      }
      if ((member.is_ident("worksheets") || member.is_ident("sheets")) && opens) {
        advance();
        return parse_sheet_statement();
      }
      advance();
      std::string first;
      VBA_ASSIGN(first, expect_ident());
      NameList path = parse_dotted_names(std::move(first));
      if (at(VbaTokenKind::Eq)) {
        advance();
        VbaExprPtr value;
        VBA_ASSIGN(value, parse_expr());
        if (path.size() == 1) {
          return VbaStmt::ObjectVarAssign{std::move(name), std::move(path[0]), std::move(value)};
        }
        return VbaStmt::FieldAssign{std::move(name), std::move(path), std::move(value)};
      }
      skip_statement();
      return VbaStmt::Skipped{"'" + name + "." + join_path(path) + "' read without assignment has no effect"};
    }
    case VbaTokenKind::Colon: return VbaStmt::Label{std::move(name)};
    default: return parse_bare_call(std::move(name));
  }
}

// «DoWork» or «DoWork 1, 2»: a procedure call without Call and without
// parentheses, as every VBA dialect reads it.
Parsed<VbaStmt> VbaParser::parse_bare_call(std::string name) {
  if (is_unmodelled_statement(name)) {
    skip_statement();
    return VbaStmt::Skipped{"'" + name + "' statement is not supported and was skipped"};
  }
  VbaExprList args;
  if (!at_statement_end() && !peek_keyword("else")) {
    VBA_ASSIGN(args, parse_expr_list());
  }
  return VbaStmt::Call{std::move(name), std::move(args)};
}

// «name(args)» alone is a call. When an operator or a comma follows a single
// parenthesised argument, the parenthesis only began the first argument of
// a call without parentheses: «DoWork (a + b) * 2, c».
Parsed<VbaStmt> VbaParser::parse_procedure_call_after_parens(std::string name, VbaExprList args) {
  if (args.size() == 1 && (at_binary_operator() || at(VbaTokenKind::Comma))) {
    VBA_ASSIGN(args[0], continue_expr(std::move(args[0])));
    if (at(VbaTokenKind::Comma)) {
      advance();
      VbaExprList rest;
      VBA_ASSIGN(rest, parse_expr_list());
      args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    }
  }
  return VbaStmt::Call{std::move(name), std::move(args)};
}

// A With-block line that starts with a dot: «.Value = 5»,
// «.Range("a1").Font.Bold = True», «.Cells(1, 2).Value = x».
Parsed<VbaStmt> VbaParser::parse_with_dot_statement() {
  advance();
  const bool opens = peek(1).is(VbaTokenKind::LParen);
  if (peek_keyword("range") && opens) {
    advance();
    std::string address;
    VBA_ASSIGN(address, parse_paren_address(false));
    NameList path = parse_member_path();
    return finish_with_member_line(
        VbaPropertyTarget{VbaPropertyTarget::Range{std::move(address), std::move(path)}}, "range");
  }
  if (peek_keyword("cells") && opens) {
    advance();
    ExprPair cell;
    VBA_ASSIGN(cell, parse_paren_pair());
    NameList path = parse_member_path();
    return finish_with_member_line(
        VbaPropertyTarget{VbaPropertyTarget::Cells{std::move(path), std::move(cell.first), std::move(cell.second)}},
        "cells");
  }
  if (at(VbaTokenKind::Ident)) {
    std::string first;
    VBA_ASSIGN(first, expect_ident());
    NameList path = parse_dotted_names(std::move(first));
    std::string display = join_path(path);
    return finish_with_member_line(VbaPropertyTarget{VbaPropertyTarget::With{std::move(path)}}, display);
  }
  skip_statement();
  return VbaStmt::Skipped{"With-block dotted statement is not recognized and was skipped"};
}

Parsed<VbaStmt> VbaParser::finish_with_member_line(VbaPropertyTarget target, const std::string& display) {
  if (at(VbaTokenKind::Eq)) {
    advance();
    VbaExprPtr value;
    VBA_ASSIGN(value, parse_expr());
    return VbaStmt::ObjectAssign{std::move(target), std::move(value)};
  }
  skip_statement();
  return VbaStmt::Skipped{"With-block '." + display + "' read without assignment has no effect"};
}

Parsed<VbaStmt> VbaParser::parse_workbooks_statement() {
  VBA_TRY(expect_keyword("workbooks"));
  VbaExprPtr book;
  VBA_ASSIGN(book, parse_paren_selector());
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  if (peek_keyword("worksheets") || peek_keyword("sheets")) {
    advance();
    VbaExprPtr sheet;
    VBA_ASSIGN(sheet, parse_paren_selector());
    return parse_sheet_member_statement(
        make_expr(VbaExpr::WorkbookSheetRef{std::move(book), std::move(sheet)}));
  }
  skip_statement();
  return VbaStmt::Skipped{"Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)"};
}

}  // namespace quarvid
