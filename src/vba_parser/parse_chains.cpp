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
// Like the expression rules, the chain rules keep their frames small while
// the expressions inside them are parsed: what follows the parenthesis is
// read by functions of its own.
Parsed<VbaExprPtr> VbaParser::parse_cells_chain() {
  VBA_TRY(expect_keyword("cells"));
  if (at(VbaTokenKind::Dot)) return parse_cells_find();
  ExprPair cell;
  VBA_ASSIGN(cell, parse_paren_pair());
  return finish_cells(std::move(cell));
}

Parsed<VbaExprPtr> VbaParser::parse_cells_find() {
  advance();
  VBA_TRY(expect_keyword("find"));
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VbaExprPtr what;
  while (!at(VbaTokenKind::RParen) && !at(VbaTokenKind::Eof)) {
    const std::size_t arg_at = pos_;
    VBA_TRY(expect_ident());
    VBA_TRY(expect_token(VbaTokenKind::ColonEq));
    VbaExprPtr value;
    VBA_ASSIGN(value, parse_expr());
    if (tokens_[arg_at].text == "what") what = std::move(value);
    if (at(VbaTokenKind::Comma)) advance();
  }
  return finish_cells_find(std::move(what));
}

Parsed<VbaExprPtr> VbaParser::finish_cells_find(VbaExprPtr what) {
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (!what) what = make_expr(VbaExpr::Str{});
  return checked(make_expr(VbaExpr::CellsFind{std::move(what), member == "row"}));
}

// The member after «Cells(r, c)».
Parsed<VbaExprPtr> VbaParser::finish_cells(ExprPair cell) {
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (member == "value") return checked(make_expr(VbaExpr::CellsRead{std::move(cell.first), std::move(cell.second)}));
  if (member != "end") return fail_at_previous("unexpected property after Cells(...): " + member);
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  std::string dir;
  VBA_ASSIGN(dir, expect_ident());
  const auto direction = xl_direction(dir);
  if (!direction) return fail_at_previous("unknown xl_dir: " + dir);
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string final_member;
  VBA_ASSIGN(final_member, expect_ident());
  return checked(make_expr(
      VbaExpr::CellsEnd{std::move(cell.first), std::move(cell.second), *direction, final_member != "row"}));
}

// «Range("a").Value», «Range("a").Offset(r, c).Value», or Range("a") alone:
// the call "range" with the address.
Parsed<VbaExprPtr> VbaParser::parse_range_chain() {
  VBA_TRY(expect_keyword("range"));
  const std::size_t address_at = pos_ + 1;
  VBA_TRY(parse_paren_address(true));
  if (at(VbaTokenKind::Dot) && peek_keyword_at(1, "offset")) {
    advance();
    advance();
    ExprPair offset;
    VBA_ASSIGN(offset, parse_paren_pair_value());
    return finish_range_offset(address_at, std::move(offset));
  }
  return finish_range(address_at);
}

// Range("a") alone or followed by a member other than Offset; the address
// is read again from its token.
Parsed<VbaExprPtr> VbaParser::finish_range(std::size_t address_at) {
  std::string address = normalize_range_address(tokens_[address_at].text, true);
  if (!at(VbaTokenKind::Dot)) {
    VbaExprList args;
    args.push_back(make_expr(VbaExpr::Str{std::move(address)}));
    return make_expr(VbaExpr::Call{"range", std::move(args)});
  }
  advance();
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (member == "value") return make_expr(VbaExpr::RangeRead{std::move(address)});
  return fail_at_previous("unexpected property after Range(...): " + member);
}

Parsed<VbaExprPtr> VbaParser::finish_range_offset(std::size_t address_at, ExprPair offset) {
  return checked(make_expr(VbaExpr::RangeOffsetRead{normalize_range_address(tokens_[address_at].text, true),
                                                     std::move(offset.first), std::move(offset.second)}));
}

// A sheet (or workbook) named by a string literal or numbered by an integer.
Parsed<VbaExprPtr> VbaParser::parse_sheet_selector() {
  if (at(VbaTokenKind::Str)) {
    std::string name;
    VBA_ASSIGN(name, expect_string_literal());
    return make_expr(VbaExpr::Str{std::move(name)});
  }
  if (at(VbaTokenKind::Int)) {
    const std::int64_t index = current().int_value;
    advance();
    return make_expr(VbaExpr::Int{index});
  }
  return fail_at_token("expected a sheet name or index, got ");
}

Parsed<VbaExprPtr> VbaParser::parse_worksheets_ref() {
  VBA_TRY(expect_ident());
  VbaExprPtr sheet;
  VBA_ASSIGN(sheet, parse_paren_selector());
  return parse_sheet_ref_chain(std::move(sheet));
}

// «<sheet>.Cells(r, c).Value» or «<sheet>.Range("a").Value»; the cursor
// stands on the dot after the sheet reference.
Parsed<VbaExprPtr> VbaParser::parse_sheet_ref_chain(VbaExprPtr sheet) {
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  if (!peek_keyword("cells")) return finish_sheet_ref(std::move(sheet));
  advance();
  ExprPair cell;
  VBA_ASSIGN(cell, parse_paren_pair_value());
  return checked(make_expr(VbaExpr::SheetCellsRead{std::move(sheet), std::move(cell.first), std::move(cell.second)}));
}

// A sheet member other than Cells: Range("a").Value, or a failure.
Parsed<VbaExprPtr> VbaParser::finish_sheet_ref(VbaExprPtr sheet) {
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (member != "range") return fail_at_previous("unexpected property after sheet reference: " + member);
  std::string address;
  VBA_ASSIGN(address, parse_paren_address(true));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  VBA_TRY(expect_keyword("value"));
  return checked(make_expr(VbaExpr::SheetRangeRead{std::move(sheet), std::move(address)}));
}

Parsed<VbaExprPtr> VbaParser::parse_workbooks_chain() {
  VBA_TRY(expect_keyword("workbooks"));
  VbaExprPtr book;
  VBA_ASSIGN(book, parse_paren_selector());
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  if (!peek_keyword("worksheets") && !peek_keyword("sheets")) {
    return fail_at_token("expected Worksheets(...)/Sheets(...) after Workbooks(...), got ");
  }
  advance();
  VbaExprPtr sheet;
  VBA_ASSIGN(sheet, parse_paren_selector());
  return parse_sheet_ref_chain(make_expr(VbaExpr::WorkbookSheetRef{std::move(book), std::move(sheet)}));
}

// A Set or With target: Range("a"), Union(...), an object variable, each
// with SpecialCells/Areas steps. Absent (null) for every other shape; the
// tokens read so far stay consumed.
Parsed<VbaObjectExprPtr> VbaParser::parse_object_expr() {
  if (!at(VbaTokenKind::Ident)) return VbaObjectExprPtr{};
  Level level(*this);
  VBA_TRY(check_depth());
  if (peek_keyword("range")) {
    advance();
    std::string address;
    VBA_ASSIGN(address, parse_paren_address(true));
    return parse_range_object_chain(make_object_expr(VbaObjectExpr::Range{std::move(address)}));
  }
  if (peek_keyword("union")) {
    advance();
    VBA_TRY(expect_token(VbaTokenKind::LParen));
    std::vector<VbaObjectExprPtr> parts;
    for (;;) {
      VbaObjectExprPtr part;
      VBA_ASSIGN(part, parse_object_expr());
      if (!part) return VbaObjectExprPtr{};
      parts.push_back(std::move(part));
      if (!at(VbaTokenKind::Comma)) break;
      advance();
    }
    VBA_TRY(expect_token(VbaTokenKind::RParen));
    return parse_range_object_chain(make_object_expr(VbaObjectExpr::Union{std::move(parts)}));
  }
  std::string name = current().text;
  advance();
  // Calls and indexed collections (Worksheets("x"), Cells(1, 1)) are not objects.
  if (at(VbaTokenKind::LParen)) return VbaObjectExprPtr{};
  return parse_range_object_chain(make_object_expr(VbaObjectExpr::Var{std::move(name)}));
}

Parsed<VbaObjectExprPtr> VbaParser::parse_range_object_chain(VbaObjectExprPtr base) {
  for (;;) {
    VBA_TRY(check_depth(base->height()));
    if (!at(VbaTokenKind::Dot)) return base;
    const bool areas = peek_keyword_at(1, "areas");
    if (!areas && !peek_keyword_at(1, "specialcells")) return base;
    advance();
    advance();
    VBA_TRY(expect_token(VbaTokenKind::LParen));
    if (areas) {
      VbaExprPtr index;
      VBA_ASSIGN(index, parse_expr());
      VBA_TRY(expect_token(VbaTokenKind::RParen));
      base = make_object_expr(VbaObjectExpr::Areas{std::move(base), std::move(index)});
      continue;
    }
    const VbaToken& kind = current();
    if ((kind.is(VbaTokenKind::Int) && kind.int_value == 12) || kind.is_ident("xlcelltypevisible")) {
      advance();
      VBA_TRY(expect_token(VbaTokenKind::RParen));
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
