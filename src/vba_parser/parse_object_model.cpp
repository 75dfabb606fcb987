// Object-model statements: Range, Cells, Rows, Columns, Worksheets and
// Sheets, statements on a sheet, Application and WorksheetFunction, each
// lowered into a statement kind of its own.
#include "types/cell_range.h"
#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

namespace {

// A Key1 address of Sort: "$" signs removed, then letters and a row.
std::optional<std::uint32_t> parse_cell_key(std::string_view text) {
  // "$B$1" is read as "B1". The row must be there for the address to parse, yet only the column is
  // returned, because that is what a sort key needs.
  const auto cell = parse_cell_address(without_dollar_signs(text));
  if (!cell) return std::nullopt;
  return cell->col;
}

// Strips every quote at both ends, not just one pair; a text made of quotes alone comes back
// empty. The result is a view into the caller's text and must not outlive it.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

// «Name:=value» arguments up to the end of the statement: each name followed
// by ":=" is handed to on_value with the cursor on its value, which on_value
// consumes; positional arguments and stray tokens are passed over. The scan
// stops at a colon too, so a statement after it is kept.
bool VbaParser::scan_named_arguments(const std::function<bool(const std::string&)>& on_value) {
  // Returns false as soon as on_value does, and callers wrap the call in VBA_TRY so that the
  // failure passes up. Reaching the end of the statement without a named argument is a success.
  while (!at_statement_end()) {
    if (!at(VbaTokenKind::Ident)) {
      advance();
      continue;
    }
    const std::string name = current().text;
    advance();
    // A word without ":=" was a positional argument. The cursor is already past it, so the loop
    // examines the token that follows as a fresh candidate.
    if (!at(VbaTokenKind::ColonEq)) continue;
    advance();
    // The callback must consume the value even when it has no use for the name; otherwise the scan
    // would resume inside the value and could take its words for argument names.
    VBA_TRY(on_value(name));
    if (at(VbaTokenKind::Comma)) advance();
  }
  return true;
}

Parsed<VbaStmt> VbaParser::parse_range_statement() {
  VBA_TRY(expect_keyword("range"));
  std::string address;
  VBA_ASSIGN(address, parse_paren_address(false));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  // Both properties become a RangeWrite, whose last field tells a formula from a value.
  if (member == "value" || member == "formula") {
    VBA_TRY(expect_token(VbaTokenKind::Eq));
    VbaExprPtr value;
    VBA_ASSIGN(value, parse_expr());
    return VbaStmt::RangeWrite{std::move(address), std::move(value), member == "formula"};
  }
  if (member == "copy") {
    // Stays empty when no Destination follows, which marks a copy that names no target of its own.
    std::optional<std::string> destination;
    if (peek_keyword("destination")) {
      advance();
      VBA_ASSIGN(destination, parse_destination());
    }
    return VbaStmt::RangeCopy{std::move(address), std::move(destination)};
  }
  // Shares its statement kind with PasteSpecial; the null expression stands for a Transpose that
  // was not given.
  if (member == "paste") return VbaStmt::Paste{std::move(address), nullptr};
  if (member == "pastespecial") {
    VbaExprPtr transpose;
    auto on_value = [&](const std::string& name) -> bool {
      VbaExprPtr value;
      VBA_ASSIGN(value, parse_expr());
      // Values under other names are parsed and discarded. If Transpose is given twice, the last
      // one wins.
      if (name == "transpose") transpose = std::move(value);
      return true;
    };
    VBA_TRY(scan_named_arguments(on_value));
    return VbaStmt::Paste{std::move(address), std::move(transpose)};
  }
  if (member == "clear" || member == "clearcontents") {
    return VbaStmt::RangeClear{std::move(address), member == "clearcontents"};
  }
  // The flag is true for whole columns alone, so this yields the same statement as
  // EntireRow.Delete, and just EntireColumn.Delete sets it.
  if (member == "delete") return VbaStmt::RangeDelete{std::move(address), false};
  if (member == "insert") {
    skip_statement();  // Shift:= and the other arguments
    return VbaStmt::RangeInsert{std::move(address), false};
  }
  if (member == "entirerow" || member == "entirecolumn") {
    const bool columns = member == "entirecolumn";
    VBA_TRY(expect_token(VbaTokenKind::Dot));
    std::string action;
    VBA_ASSIGN(action, expect_ident());
    // Clearing a whole row or column clears the address itself.
    if (action == "clear" || action == "clearcontents") {
      return VbaStmt::RangeClear{std::move(address), action == "clearcontents"};
    }
    if (action == "delete") return VbaStmt::RangeDelete{std::move(address), columns};
    if (action == "insert") {
      skip_statement();
      return VbaStmt::RangeInsert{std::move(address), columns};
    }
    skip_statement();
    return VbaStmt::Skipped{"EntireRow/EntireColumn." + action + " is not implemented"};
  }
  if (member == "offset") {
    VbaStmt::CellsWrite offset;
    // «Offset(1, 2).Value = 5» has the same shape after the member name as «Cells(1, 2).Value =
    // 5», so the Cells tail parses it. Here row and col hold distances from the range, which is
    // why they are moved into a statement of another kind.
    VBA_ASSIGN(offset, parse_cells_write_tail());
    return VbaStmt::RangeOffsetWrite{normalize_range_address(address, true), std::move(offset.row),
                                     std::move(offset.col), std::move(offset.value)};
  }
  if (member == "name") {
    VBA_TRY(expect_token(VbaTokenKind::Eq));
    std::string name;
    // The name must be a literal, because it is stored as text at parse time; a variable or a
    // concatenation fails.
    VBA_ASSIGN(name, expect_string_literal());
    return VbaStmt::RangeName{std::move(address), std::move(name)};
  }
  if (member == "sort") return parse_sort(std::move(address));
  if (member == "autofilter") {
    VbaExprPtr field, criteria1;
    auto on_value = [&](const std::string& name) -> bool {
      VbaExprPtr value;
      VBA_ASSIGN(value, parse_expr());
      // Field and Criteria1 stay null when absent, and other named arguments are consumed without
      // being kept.
      if (name == "field") field = std::move(value);
      if (name == "criteria1") criteria1 = std::move(value);
      return true;
    };
    VBA_TRY(scan_named_arguments(on_value));
    return VbaStmt::RangeAutoFilter{std::move(address), std::move(field), std::move(criteria1)};
  }
  // An unknown member does not fail the parse: the rest of the statement is passed over and the
  // text records which member was met.
  skip_statement();
  return VbaStmt::Skipped{"Range property/method '" + member + "' is not implemented"};
}

// «Range("a").Sort Key1:=Range("B1"), Order1:=xlDescending, Header:=xlYes».
Parsed<VbaStmt> VbaParser::parse_sort(std::string address) {
  // The defaults are key column 1, ascending order and no header row. They hold for each argument
  // that is missing, and on_value overwrites them in place during the scan.
  VbaStmt::RangeSort sort{std::move(address), 1, false, false};
  // Order1 and Header name a constant; a number or expression reads as "".
  auto constant_text = [this]() -> Parsed<std::string> {
    if (at(VbaTokenKind::Ident)) {
      std::string text = current().text;
      advance();
      return text;
    }
    VBA_TRY(parse_expr());
    return std::string();
  };
  auto on_value = [&](const std::string& name) -> bool {
    if (name == "order1") {
      std::string text;
      VBA_ASSIGN(text, constant_text());
      // A substring test, so xlDescending matches with its prefix, while xlAscending does not
      // contain "descend" and gives false.
      sort.descending = text.find("descend") != std::string::npos;
    } else if (name == "header") {
      std::string text;
      VBA_ASSIGN(text, constant_text());
      sort.header = text.find("yes") != std::string::npos;
    } else if (name == "key1" && peek_keyword("range")) {
      advance();
      VBA_TRY(expect_token(VbaTokenKind::LParen));
      std::string key;
      VBA_ASSIGN(key, expect_string_literal());  // "$" signs stay for parse_cell_key
      VBA_TRY(expect_token(VbaTokenKind::RParen));
      // A key that is not a cell address leaves key_col as it was and raises no failure.
      if (const auto column = parse_cell_key(trim_quotes(key))) sort.key_col = *column;
    } else {
      // Also takes a Key1 that does not start with Range, such as a variable: it is parsed,
      // dropped, and the key column stays unchanged.
      VBA_TRY(parse_expr());
    }
    return true;
  };
  VBA_TRY(scan_named_arguments(on_value));
  return sort;
}

// «Cells(r, c).Value = expr», the one statement form of Cells.
Parsed<VbaStmt> VbaParser::parse_cells_assignment() {
  VBA_TRY(expect_keyword("cells"));
  return parse_cells_write_tail();
}

Parsed<VbaStmt> VbaParser::parse_rows_columns_statement(bool columns) {
  const std::string keyword = columns ? "columns" : "rows";
  // The keyword is rebuilt from the flag, so the caller's flag has to agree with the word under
  // the cursor or this fails.
  VBA_TRY(expect_keyword(keyword));
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VbaExprPtr index;
  VBA_ASSIGN(index, parse_expr());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (member == "delete") return VbaStmt::RowsColumnsDelete{std::move(index), columns};
  // Comes before the insert test because both remaining outcomes discard what follows the member,
  // such as a Shift argument. Delete returns earlier and leaves its remainder to the caller.
  skip_statement();
  if (member == "insert") return VbaStmt::RowsColumnsInsert{std::move(index), columns};
  return VbaStmt::Skipped{keyword + "({index})." + member + " is not implemented"};
}

// «Worksheets.Add», «Worksheets("x").<member>», «Sheets(2).<member>»; the
// cursor stands on the collection word.
Parsed<VbaStmt> VbaParser::parse_sheet_statement() {
  // Takes either collection word without looking at it, so Worksheets and Sheets lead to the same
  // statements; the caller has already checked the word.
  VBA_TRY(expect_ident());
  // A dot right after the word addresses the collection itself; otherwise a selector in
  // parentheses must pick one sheet.
  if (at(VbaTokenKind::Dot)) {
    advance();
    std::string member;
    VBA_ASSIGN(member, expect_ident());
    skip_statement();
    if (member == "add") return VbaStmt::WorksheetsAdd{};
    return VbaStmt::Skipped{"Sheets." + member + " is not implemented"};
  }
  VbaExprPtr sheet;
  VBA_ASSIGN(sheet, parse_paren_selector());
  return parse_sheet_member_statement(std::move(sheet));
}

// A statement on a sheet operand; the cursor stands on the dot after it.
Parsed<VbaStmt> VbaParser::parse_sheet_member_statement(VbaExprPtr sheet) {
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string member;
  VBA_ASSIGN(member, expect_ident());
  if (member == "cells") {
    VbaStmt::CellsWrite write;
    VBA_ASSIGN(write, parse_cells_write_tail());
    // The parts of the plain Cells write are moved over and joined with the sheet, so both forms
    // share one tail parser.
    return VbaStmt::SheetCellsWrite{std::move(sheet), std::move(write.row), std::move(write.col),
                                    std::move(write.value)};
  }
  if (member == "range") {
    std::string address;
    VBA_ASSIGN(address, parse_paren_address(false));
    VBA_TRY(expect_token(VbaTokenKind::Dot));
    std::string property;
    VBA_ASSIGN(property, expect_ident());
    // Stricter than parse_range_statement: on a sheet's range a member other than Value and
    // Formula is a syntax error, not a Skipped statement. The name is already consumed, hence the
    // failure is placed at the previous token.
    if (property != "value" && property != "formula") {
      return fail_at_previous("unexpected property after Range(...): " + property);
    }
    VBA_TRY(expect_token(VbaTokenKind::Eq));
    VbaExprPtr value;
    VBA_ASSIGN(value, parse_expr());
    return VbaStmt::SheetRangeWrite{std::move(address), std::move(sheet), std::move(value),
                                    property == "formula"};
  }
  if (member == "paste") {
    // Paste on a sheet requires Destination; without it the statement fails.
    VBA_TRY(expect_keyword("destination"));
    std::string address;
    VBA_ASSIGN(address, parse_destination());
    return VbaStmt::SheetPaste{std::move(address), std::move(sheet)};
  }
  if (member == "delete") return VbaStmt::WorksheetDelete{std::move(sheet)};
  if (member == "protect" || member == "unprotect") {
    VbaExprPtr user_interface_only;
    auto on_value = [&](const std::string& name) -> bool {
      VbaExprPtr value;
      VBA_ASSIGN(value, parse_expr());
      // Remains null if the argument is not given. Both Protect and Unprotect pass through here,
      // and the last field of SheetProtect tells them apart.
      if (name == "userinterfaceonly") user_interface_only = std::move(value);
      return true;
    };
    VBA_TRY(scan_named_arguments(on_value));
    return VbaStmt::SheetProtect{std::move(sheet), std::move(user_interface_only), member == "protect"};
  }
  skip_statement();
  return VbaStmt::Skipped{"Sheets(...)." + member + " is not implemented"};
}

Parsed<VbaStmt> VbaParser::parse_application_statement() {
  VBA_TRY(expect_keyword("application"));
  VBA_TRY(expect_token(VbaTokenKind::Dot));
  std::string property;
  VBA_ASSIGN(property, expect_ident());
  if (property == "calculation") {
    VBA_TRY(expect_token(VbaTokenKind::Eq));
    std::string mode;
    VBA_ASSIGN(mode, expect_ident());
    // The flag means "not automatic": xlCalculationManual gives true, xlCalculationAutomatic gives
    // false, and so does xlCalculationSemiautomatic, since it contains the same word.
    return VbaStmt::SetCalculation{mode.find("automatic") == std::string::npos};
  }
  // The word worksheetfunction is already consumed, which works because
  // parse_worksheet_function_call also accepts a cursor on the dot after it.
  if (property == "worksheetfunction") return parse_worksheet_function_statement();
  // Every other property must be an assignment, so a method call on Application fails at this
  // point.
  VBA_TRY(expect_token(VbaTokenKind::Eq));
  VbaExprPtr value;
  VBA_ASSIGN(value, parse_expr());
  return VbaStmt::SetApplicationProperty{std::move(property), std::move(value)};
}

// «WorksheetFunction.F(args)» as a statement: its result goes to "_".
Parsed<VbaStmt> VbaParser::parse_worksheet_function_statement() {
  VbaExprPtr call;
  // Uses the expression parser's own function, so a call has the same form and the same "wsf_"
  // name in a statement as inside an expression.
  VBA_ASSIGN(call, parse_worksheet_function_call());
  return VbaStmt::Assign{"_", std::move(call)};
}

}  // namespace quarvid
