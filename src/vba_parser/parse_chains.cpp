// The object-model chains inside expressions (Cells, Range, Worksheets,
// Workbooks and sheet operands), lowered to node kinds of their own, and the
// range objects of Set and With.
#include "types/cell_range.h"
#include "types/unicode.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

std::string normalize_range_address(std::string_view text, bool upper) {
  std::string address = without_dollar_signs(text);
  return upper ? to_upper(address) : address;
}

namespace {

std::optional<std::uint8_t> xl_direction(std::string_view word) {
  if (word == "xlup") return 0;
  if (word == "xldown") return 1;
  if (word == "xltoleft") return 2;
  if (word == "xltoright") return 3;
  return std::nullopt;
}

}  // namespace

// «Cells(r, c).Value», «Cells(r, c).End(xlUp).Row», «Cells.Find(What:=x).Row».
Result<VbaExprPtr> VbaParser::parse_cells_chain() {
  QV_TRY(expect_keyword("cells"));
  if (at(VbaTokenKind::Dot)) {
    advance();
    QV_TRY(expect_keyword("find"));
    QV_TRY(expect_token(VbaTokenKind::LParen));
    VbaExprPtr what = make_expr(VbaExpr::Str{});
    while (!at(VbaTokenKind::RParen) && !at(VbaTokenKind::Eof)) {
      QV_ASSIGN_OR_RETURN(std::string arg, expect_ident());
      QV_TRY(expect_token(VbaTokenKind::ColonEq));
      QV_ASSIGN_OR_RETURN(VbaExprPtr value, parse_expr());
      if (arg == "what") what = std::move(value);
      if (at(VbaTokenKind::Comma)) advance();
    }
    QV_TRY(expect_token(VbaTokenKind::RParen));
    QV_TRY(expect_token(VbaTokenKind::Dot));
    QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
    return checked(make_expr(VbaExpr::CellsFind{std::move(what), member == "row"}));
  }
  QV_ASSIGN_OR_RETURN(ExprPair cell, parse_paren_pair());
  VbaExprPtr row = std::move(cell.first), col = std::move(cell.second);
  QV_TRY(expect_token(VbaTokenKind::Dot));
  QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
  if (member == "value") return checked(make_expr(VbaExpr::CellsRead{std::move(row), std::move(col)}));
  if (member == "end") {
    QV_TRY(expect_token(VbaTokenKind::LParen));
    QV_ASSIGN_OR_RETURN(std::string dir, expect_ident());
    const auto direction = xl_direction(dir);
    if (!direction) return syntax_error("unknown xl_dir: " + dir);
    QV_TRY(expect_token(VbaTokenKind::RParen));
    QV_TRY(expect_token(VbaTokenKind::Dot));
    QV_ASSIGN_OR_RETURN(std::string final_member, expect_ident());
    return checked(make_expr(
        VbaExpr::CellsEnd{std::move(row), std::move(col), *direction, final_member != "row"}));
  }
  return syntax_error("unexpected property after Cells(...): " + member);
}

// «Range("a").Value», «Range("a").Offset(r, c).Value», or Range("a") alone:
// the call "range" with the address.
Result<VbaExprPtr> VbaParser::parse_range_chain() {
  QV_TRY(expect_keyword("range"));
  QV_ASSIGN_OR_RETURN(std::string address, parse_paren_address(true));
  if (!at(VbaTokenKind::Dot)) {
    VbaExprList args;
    args.push_back(make_expr(VbaExpr::Str{std::move(address)}));
    return make_expr(VbaExpr::Call{"range", std::move(args)});
  }
  advance();
  QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
  if (member == "value") return make_expr(VbaExpr::RangeRead{std::move(address)});
  if (member == "offset") {
    QV_ASSIGN_OR_RETURN(ExprPair offset, parse_paren_pair_value());
    return checked(make_expr(
        VbaExpr::RangeOffsetRead{std::move(address), std::move(offset.first), std::move(offset.second)}));
  }
  return syntax_error("unexpected property after Range(...): " + member);
}

// A sheet (or workbook) named by a string literal or numbered by an integer.
Result<VbaExprPtr> VbaParser::parse_sheet_selector() {
  if (at(VbaTokenKind::Str)) {
    QV_ASSIGN_OR_RETURN(std::string name, expect_string_literal());
    return make_expr(VbaExpr::Str{std::move(name)});
  }
  if (at(VbaTokenKind::Int)) {
    const std::int64_t index = current().int_value;
    advance();
    return make_expr(VbaExpr::Int{index});
  }
  return syntax_error("expected a sheet name or index, got " + token_debug_text(current()));
}

Result<VbaExprPtr> VbaParser::parse_worksheets_ref() {
  QV_TRY(expect_ident());
  QV_ASSIGN_OR_RETURN(VbaExprPtr sheet, parse_paren_selector());
  return parse_sheet_ref_chain(std::move(sheet));
}

// «<sheet>.Cells(r, c).Value» or «<sheet>.Range("a").Value»; the cursor
// stands on the dot after the sheet reference.
Result<VbaExprPtr> VbaParser::parse_sheet_ref_chain(VbaExprPtr sheet) {
  QV_TRY(expect_token(VbaTokenKind::Dot));
  QV_ASSIGN_OR_RETURN(std::string member, expect_ident());
  if (member == "cells") {
    QV_ASSIGN_OR_RETURN(ExprPair cell, parse_paren_pair_value());
    return checked(make_expr(VbaExpr::SheetCellsRead{std::move(sheet), std::move(cell.first), std::move(cell.second)}));
  }
  if (member == "range") {
    QV_ASSIGN_OR_RETURN(std::string address, parse_paren_address(true));
    QV_TRY(expect_token(VbaTokenKind::Dot));
    QV_TRY(expect_keyword("value"));
    return checked(make_expr(VbaExpr::SheetRangeRead{std::move(sheet), std::move(address)}));
  }
  return syntax_error("unexpected property after sheet reference: " + member);
}

Result<VbaExprPtr> VbaParser::parse_workbooks_chain() {
  QV_TRY(expect_keyword("workbooks"));
  QV_ASSIGN_OR_RETURN(VbaExprPtr book, parse_paren_selector());
  QV_TRY(expect_token(VbaTokenKind::Dot));
  if (!peek_keyword("worksheets") && !peek_keyword("sheets")) {
    return syntax_error("expected Worksheets(...)/Sheets(...) after Workbooks(...), got " +
                        token_debug_text(current()));
  }
  advance();
  QV_ASSIGN_OR_RETURN(VbaExprPtr sheet, parse_paren_selector());
  return parse_sheet_ref_chain(make_expr(VbaExpr::WorkbookSheetRef{std::move(book), std::move(sheet)}));
}

// A Set or With target: Range("a"), Union(...), an object variable, each
// with SpecialCells/Areas steps. Absent (null) for every other shape; the
// tokens read so far stay consumed.
Result<VbaObjectExprPtr> VbaParser::parse_object_expr() {
  if (!at(VbaTokenKind::Ident)) return VbaObjectExprPtr{};
  Level level(*this);
  QV_TRY(check_depth());
  if (peek_keyword("range")) {
    advance();
    QV_ASSIGN_OR_RETURN(std::string address, parse_paren_address(true));
    return parse_range_object_chain(make_object_expr(VbaObjectExpr::Range{std::move(address)}));
  }
  if (peek_keyword("union")) {
    advance();
    QV_TRY(expect_token(VbaTokenKind::LParen));
    std::vector<VbaObjectExprPtr> parts;
    for (;;) {
      QV_ASSIGN_OR_RETURN(VbaObjectExprPtr part, parse_object_expr());
      if (!part) return VbaObjectExprPtr{};
      parts.push_back(std::move(part));
      if (!at(VbaTokenKind::Comma)) break;
      advance();
    }
    QV_TRY(expect_token(VbaTokenKind::RParen));
    return parse_range_object_chain(make_object_expr(VbaObjectExpr::Union{std::move(parts)}));
  }
  std::string name = current().text;
  advance();
  // Calls and indexed collections (Worksheets("x"), Cells(1, 1)) are not objects.
  if (at(VbaTokenKind::LParen)) return VbaObjectExprPtr{};
  return parse_range_object_chain(make_object_expr(VbaObjectExpr::Var{std::move(name)}));
}

Result<VbaObjectExprPtr> VbaParser::parse_range_object_chain(VbaObjectExprPtr base) {
  for (;;) {
    QV_TRY(check_depth(base->height()));
    if (!at(VbaTokenKind::Dot)) return base;
    const bool areas = peek_keyword_at(1, "areas");
    if (!areas && !peek_keyword_at(1, "specialcells")) return base;
    advance();
    advance();
    QV_TRY(expect_token(VbaTokenKind::LParen));
    if (areas) {
      QV_ASSIGN_OR_RETURN(VbaExprPtr index, parse_expr());
      QV_TRY(expect_token(VbaTokenKind::RParen));
      base = make_object_expr(VbaObjectExpr::Areas{std::move(base), std::move(index)});
      continue;
    }
    const VbaToken& kind = current();
    if ((kind.is(VbaTokenKind::Int) && kind.int_value == 12) || kind.is_ident("xlcelltypevisible")) {
      advance();
      QV_TRY(expect_token(VbaTokenKind::RParen));
      base = make_object_expr(VbaObjectExpr::SpecialCellsVisible{std::move(base)});
      continue;
    }
    // Any other cell type is not modelled: pass its argument list over.
    while (!at(VbaTokenKind::Eof)) {
      const bool closing = at(VbaTokenKind::RParen);
      advance();
      if (closing) break;
    }
    return VbaObjectExprPtr{};
  }
}

}  // namespace quarvid
