// The recursive-descent VBA parser: the token cursor every parser reads
// through, and one member function per grammar rule. parse_module is the
// entry for a whole module; parse_vba_expression and parse_vba_statements
// parse a fragment (the tests use them).
//
// A failure is a message (code Syntax) handed up unchanged: the first one
// ends the parse. An unsupported but well-delimited statement becomes
// `Skipped` with a warning and parsing goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vba_parser/vba_expr.h"
#include "vba_parser/vba_module.h"
#include "vba_parser/vba_stmt.h"
#include "vba_parser/vba_token.h"

namespace quarvid {

// One expression filling the whole text.
Result<VbaExprPtr> parse_vba_expression(std::string_view text);
// The statements of a procedure body, up to the end of the text.
Result<VbaBlock> parse_vba_statements(std::string_view text);

class VbaParser {
 public:
  explicit VbaParser(TokenList tokens);

  // ---- cursor -------------------------------------------------------------
  // The current token, and the one k places on; past the end, Eof.
  const VbaToken& current() const { return peek(0); }
  const VbaToken& peek(std::size_t k) const;
  bool at(VbaTokenKind kind) const { return current().kind == kind; }
  // Moves one token on; stays on the final Eof.
  void advance();
  // The start offset of the current token (the Eof's at the end).
  std::uint32_t current_start() const;

  Status expect_token(VbaTokenKind kind);
  Status expect_keyword(std::string_view word);
  Status expect_end_keyword(std::string_view word);
  // Both consume the current token even when it is of the wrong kind.
  Result<std::string> expect_ident();
  Result<std::string> expect_string_literal();
  bool peek_keyword(std::string_view word) const { return current().is_ident(word); }
  bool peek_keyword_at(std::size_t k, std::string_view word) const { return peek(k).is_ident(word); }
  void skip_newlines();
  bool at_else_if() const;
  bool at_end_select() const;
  // End of a statement: Eof, one Newline, or a run of Colons.
  Status expect_end_of_statement();
  // Past the next Newline (consumed), or to Eof.
  void skip_line();
  // Up to the next Colon, Newline or Eof (and, in a single-line If branch,
  // the word Else), consuming none of them.
  void skip_statement();
  bool at_statement_end() const;

  // ---- expressions --------------------------------------------------------
  Result<VbaExprPtr> parse_expr();
  Result<VbaExprList> parse_args();
  Result<VbaExprPtr> parse_cells_chain();
  Result<VbaExprPtr> parse_range_chain();
  Result<VbaExprPtr> parse_worksheets_ref();
  Result<VbaExprPtr> parse_sheet_selector();
  Result<VbaExprPtr> parse_sheet_ref_chain(VbaExprPtr sheet);
  Result<VbaExprPtr> parse_workbooks_chain();
  // Absent (nullptr) for a shape that is not modelled.
  Result<VbaObjectExprPtr> parse_object_expr();
  Result<VbaObjectExprPtr> parse_range_object_chain(VbaObjectExprPtr base);

  // ---- statements ---------------------------------------------------------
  // A statement, nothing (at a Newline or Eof), or a failure.
  Result<std::optional<VbaStmt>> parse_statement();
  Result<VbaStmt> parse_simple_statement();
  Result<VbaStmt> parse_assignment();
  Result<VbaStmt> parse_with_dot_statement();
  Result<VbaStmt> parse_workbooks_statement();
  Result<VbaStmt> finish_with_member_line(VbaPropertyTarget target, const std::string& display);
  NameList parse_member_path();

  // Collects statements up to a terminator (not consumed) or Eof.
  using Terminator = bool (VbaParser::*)() const;
  Result<VbaBlock> parse_block(Terminator at_terminator);
  bool at_no_terminator() const { return false; }
  bool at_loop() const { return peek_keyword("loop"); }
  bool at_wend() const { return peek_keyword("wend"); }
  bool at_next() const { return peek_keyword("next"); }
  bool at_end_with() const { return peek_keyword("end") && peek_keyword_at(1, "with"); }
  bool at_case_or_end_select() const { return peek_keyword("case") || at_end_select(); }
  bool at_else_or_end_if() const;
  bool at_end_if() const { return peek_keyword("end") && peek_keyword_at(1, "if"); }
  bool at_end_sub() const { return peek_keyword("end") && peek_keyword_at(1, "sub"); }
  bool at_end_function() const { return peek_keyword("end") && peek_keyword_at(1, "function"); }

  Result<VbaStmt> parse_do();
  Result<VbaLoopCondition> parse_loop_condition();
  Result<VbaStmt> parse_while();
  Result<VbaStmt> parse_select_case();
  Result<std::vector<CaseItem>> parse_case_items();
  Result<CaseItem> parse_case_item();
  Result<VbaStmt> parse_if();
  Result<VbaBlock> parse_elseif_chain();
  Result<VbaBlock> parse_single_line_branch();
  Result<VbaSpannedStmt> parse_single_line_statement();
  Result<VbaStmt> parse_nested_single_line_if();
  Result<VbaStmt> parse_for();
  Result<VbaStmt> parse_for_each();
  Result<VbaStmt> parse_with();
  Result<VbaStmt> parse_with_body(VbaWithTarget target);
  Result<VbaStmt> parse_exit();

  Result<VbaStmt> parse_on_error();
  Result<VbaStmt> parse_err_statement();
  Result<VbaStmt> parse_dim();
  Result<VbaStmt> parse_dim_declarator();
  Result<VbaDimBound> parse_array_bound();
  Result<std::vector<VbaDimBound>> parse_array_bounds();
  Result<VbaStmt> parse_redim();
  Result<VbaStmt> parse_erase();
  Result<VbaStmt> parse_const();
  Result<VbaStmt> parse_call();
  Result<VbaStmt> parse_set();
  Result<VbaStmt> parse_msgbox();

  Result<VbaStmt> parse_range_statement();
  Result<VbaStmt> parse_cells_assignment();
  Result<VbaStmt> parse_rows_columns_statement(bool columns);
  Result<VbaStmt> parse_sheet_statement();
  Result<VbaStmt> parse_sheet_member_statement(VbaExprPtr sheet);
  Result<VbaStmt> parse_application_statement();
  Result<VbaStmt> parse_worksheet_function_statement();

  // ---- module -------------------------------------------------------------
  Result<VbaModule> parse_module();

 private:
  // Counts nesting: every block and every recursive step of the expression
  // parser enters one level, so neither the parser nor a walker of the
  // trees it builds can run out of stack.
  class Level {
   public:
    explicit Level(VbaParser& p, std::uint32_t n = 1) : p_(p), n_(n) { p_.depth_ += n_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level() { p_.depth_ -= n_; }

   private:
    VbaParser& p_;
    std::uint32_t n_;
  };
  Status check_depth(std::uint32_t height = 0) const;

  Result<VbaExprPtr> parse_binary(int min_level);
  Result<VbaExprPtr> continue_binary(VbaExprPtr left, int min_level);
  bool at_binary_operator() const;
  Result<VbaExprPtr> parse_operand(int min_level);
  Result<VbaExprPtr> parse_primary();
  Result<VbaExprPtr> parse_name_expr();
  Result<VbaExprPtr> parse_worksheet_function_call();
  Result<VbaExprPtr> fold(VbaBinOp op, VbaExprPtr lhs, VbaExprPtr rhs);
  Result<VbaExprPtr> checked(VbaExprPtr node) const;
  Result<VbaStmt> parse_bare_call(std::string name);
  Result<VbaStmt> parse_procedure_call_after_parens(std::string name, VbaExprList args);
  Result<VbaExprPtr> continue_expr(VbaExprPtr first);

  // The named-argument scan of the object-model statements: calls on_value
  // with each name followed by ":=" (the cursor on its value), which must
  // consume the value.
  Status scan_named_arguments(const std::function<Status(const std::string&)>& on_value);
  Result<VbaStmt> parse_sort(std::string address);
  Result<std::string> read_address(bool upper);

  // Shapes many statements share.
  struct ExprPair {
    VbaExprPtr first;
    VbaExprPtr second;
  };
  // «(a, b)»
  Result<ExprPair> parse_paren_pair();
  // «(a, b).Value»
  Result<ExprPair> parse_paren_pair_value();
  // «(r, c).Value = expr»: the row, the column and the value.
  Result<VbaStmt::CellsWrite> parse_cells_write_tail();
  // «("address")»
  Result<std::string> parse_paren_address(bool upper);
  // «("name")» or «(index)»
  Result<VbaExprPtr> parse_paren_selector();
  // «:=Range("address")» after the word Destination; the address as written.
  Result<std::string> parse_destination();
  // «a, b, c»: one expression or more.
  Result<VbaExprList> parse_expr_list();
  // first, then the names of every following «.name».
  NameList parse_dotted_names(std::string first);
  void append_member_path(NameList& path);

  Result<VbaProcedure> parse_procedure(std::string_view keyword);
  Result<std::vector<std::string>> parse_params();
  Result<VbaTypeDef> parse_type();

  std::vector<VbaToken> tokens_;
  std::vector<TokenSpan> spans_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  // Inside the statement of a single-line If branch: skips stop at Else.
  bool in_single_line_branch_ = false;
};

}  // namespace quarvid
