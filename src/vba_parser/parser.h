// The recursive-descent VBA parser: the token cursor every parser reads
// through, and one member function per grammar rule. parse_module is the
// entry for a whole module; parse_vba_expression and parse_vba_statements
// parse a fragment (the tests use them).
//
// The first failure ends the parse: its message is kept in the parser and
// every rule returns its empty value (false, or an empty Parsed<T>), so the
// failure travels up without a large result object in every stack frame.
// parse_module and the fragment entries hand it out as a Syntax failure.
// An unsupported but well-delimited statement is no failure: it becomes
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

// What a parse rule yields: its value, or nothing after a failure (whose
// message the parser holds).
template <typename T>
using Parsed = std::optional<T>;

// `VBA_TRY(rule());`: returns the empty value from the enclosing rule when
// the rule failed.
#define VBA_TRY(expr)          \
  do {                         \
    if (!(expr)) return {};    \
  } while (0)

// `VBA_ASSIGN(target, rule());`: sets an already declared target from the
// rule's value, or returns the empty value. The rule's result lives only
// inside the macro, so one rule reuses one stack slot for all of them.
#define VBA_ASSIGN(target, expr)               \
  do {                                         \
    auto vba_assign_result_ = (expr);          \
    if (!vba_assign_result_) return {};        \
    target = ::std::move(*vba_assign_result_); \
  } while (0)

// One expression filling the whole text.
Result<VbaExprPtr> parse_vba_expression(std::string_view text);
// The statements of a procedure body, up to the end of the text.
Result<VbaBlock> parse_vba_statements(std::string_view text);

class VbaParser {
 public:
  explicit VbaParser(TokenList tokens);

  // Records the first failure, naming the current token as where it stands;
  // returns the empty value of any Parsed<T>.
  [[gnu::cold, gnu::noinline]] std::nullopt_t fail(std::string message) const;
  // The same, for a failure about the token just consumed.
  [[gnu::cold, gnu::noinline]] std::nullopt_t fail_at_previous(std::string message) const;
  // "<prefix><the current token's debug text>".
  [[gnu::cold, gnu::noinline]] std::nullopt_t fail_at_token(std::string_view prefix) const;
  // The failure as the Result of an entry point: Syntax, or Interrupted when
  // the host stopped the parse.
  Failure failure() const { return Failure{error_code_, error_}; }
  // The span of the token the first failure stands at.
  TokenSpan failure_span() const;
  // An interrupt point between two statements or lines: false (and the
  // failure recorded) when the host stopped the parse.
  bool keep_going();
  // Whether the parser holds so much that freeing it is worth a thread of
  // its own (release_in_background) after a failure.
  bool large() const { return tokens_.size() > (std::size_t{1} << 20); }

  // ---- cursor -------------------------------------------------------------
  // The current token, and the one k places on; past the end, Eof.
  const VbaToken& current() const { return peek(0); }
  const VbaToken& peek(std::size_t k) const;
  bool at(VbaTokenKind kind) const { return current().kind == kind; }
  // Moves one token on; stays on the final Eof.
  void advance();
  // The start offset of the current token (the Eof's at the end).
  std::uint32_t current_start() const;

  bool expect_token(VbaTokenKind kind);
  bool expect_keyword(std::string_view word);
  bool expect_end_keyword(std::string_view word);
  // Both consume the current token even when it is of the wrong kind.
  Parsed<std::string> expect_ident();
  Parsed<std::string> expect_string_literal();
  bool peek_keyword(std::string_view word) const { return current().is_ident(word); }
  bool peek_keyword_at(std::size_t k, std::string_view word) const { return peek(k).is_ident(word); }
  void skip_newlines();
  bool at_else_if() const;
  bool at_end_select() const;
  // End of a statement: Eof, one Newline, or a run of Colons.
  bool expect_end_of_statement();
  // Past the next Newline (consumed), or to Eof.
  void skip_line();
  // Up to the next Colon, Newline or Eof (and, in a single-line If branch,
  // the word Else), consuming none of them.
  void skip_statement();
  bool at_statement_end() const;

  // ---- expressions --------------------------------------------------------
  Parsed<VbaExprPtr> parse_expr();
  Parsed<VbaExprList> parse_args();
  Parsed<VbaExprPtr> parse_cells_chain();
  Parsed<VbaExprPtr> parse_range_chain();
  Parsed<VbaExprPtr> parse_worksheets_ref();
  Parsed<VbaExprPtr> parse_sheet_selector();
  Parsed<VbaExprPtr> parse_sheet_ref_chain(VbaExprPtr sheet);
  Parsed<VbaExprPtr> parse_workbooks_chain();
  // A null pointer for a shape that is not modelled.
  Parsed<VbaObjectExprPtr> parse_object_expr();
  Parsed<VbaObjectExprPtr> parse_range_object_chain(VbaObjectExprPtr base);

  // ---- statements ---------------------------------------------------------
  // One statement into `out` (`parsed` false at a Newline or Eof).
  bool parse_statement(VbaStmt& out, bool& parsed);
  // Collects statements up to a terminator (not consumed) or Eof.
  using Terminator = bool (VbaParser::*)() const;
  bool parse_block(Terminator at_terminator, VbaBlock& out);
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

  // The compound statements write into `out` and consume their own end.
  bool parse_do(VbaStmt& out);
  bool parse_while(VbaStmt& out);
  bool parse_select_case(VbaStmt& out);
  bool parse_if(VbaStmt& out);
  bool parse_for(VbaStmt& out);
  bool parse_for_each(VbaStmt& out);
  bool parse_with(VbaStmt& out);

  // The statements that do not nest.
  Parsed<VbaStmt> parse_simple_statement();
  Parsed<VbaStmt> parse_assignment();
  Parsed<VbaStmt> parse_with_dot_statement();
  Parsed<VbaStmt> parse_workbooks_statement();
  Parsed<VbaStmt> finish_with_member_line(VbaPropertyTarget target, const std::string& display);
  Parsed<VbaStmt> parse_exit();
  Parsed<VbaStmt> parse_on_error();
  Parsed<VbaStmt> parse_err_statement();
  Parsed<VbaStmt> parse_dim();
  Parsed<VbaStmt> parse_dim_declarator();
  Parsed<VbaDimBound> parse_array_bound();
  Parsed<std::vector<VbaDimBound>> parse_array_bounds();
  Parsed<VbaStmt> parse_redim();
  Parsed<VbaStmt> parse_erase();
  Parsed<VbaStmt> parse_const();
  Parsed<VbaStmt> parse_call();
  Parsed<VbaStmt> parse_set();
  Parsed<VbaStmt> parse_msgbox();
  Parsed<VbaStmt> parse_range_statement();
  Parsed<VbaStmt> parse_cells_assignment();
  Parsed<VbaStmt> parse_rows_columns_statement(bool columns);
  Parsed<VbaStmt> parse_sheet_statement();
  Parsed<VbaStmt> parse_sheet_member_statement(VbaExprPtr sheet);
  Parsed<VbaStmt> parse_application_statement();
  Parsed<VbaStmt> parse_worksheet_function_statement();

  // ---- module -------------------------------------------------------------
  Parsed<VbaModule> parse_module();

 private:
  // Stack discipline. The rules that recurse for nested code (the
  // expression levels, calls, the chains, blocks and compound statements)
  // keep only pointers and flags in their frames and leave building nodes,
  // copying texts and composing failure messages to the noinline functions
  // below, whose frames are gone before the next level starts: a thousand
  // levels then fit in well under a megabyte (a few under the sanitizers).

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
  bool check_depth(std::uint32_t height = 0) const;
  Parsed<VbaExprPtr> checked(VbaExprPtr node) const;
  [[gnu::cold, gnu::noinline]] void fail_expected(std::string_view what) const;

  struct ExprPair {
    VbaExprPtr first;
    VbaExprPtr second;
  };

  // Expressions.
  Parsed<VbaExprPtr> parse_binary(int min_level);
  Parsed<VbaExprPtr> continue_binary(VbaExprPtr left, int min_level);
  Parsed<VbaExprPtr> continue_expr(VbaExprPtr first);
  bool at_binary_operator() const;
  Parsed<VbaExprPtr> parse_operand(int min_level);
  Parsed<VbaExprPtr> parse_prefixed(bool is_not, int level);
  Parsed<VbaExprPtr> parse_primary();
  Parsed<VbaExprPtr> parse_ident_primary();
  Parsed<VbaExprPtr> parse_name_expr();
  Parsed<VbaExprPtr> parse_call_expr(std::size_t name_at);
  Parsed<VbaExprPtr> parse_worksheet_function_call();
  bool at_err_field() const;
  [[gnu::noinline]] Parsed<VbaExprPtr> fold(VbaBinOp op, VbaExprPtr lhs, VbaExprPtr rhs);
  [[gnu::noinline]] Parsed<VbaExprPtr> build_unary(bool is_not, VbaExprPtr operand);
  [[gnu::noinline]] bool take_is_nothing(VbaExprPtr& left);
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_literal();
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_err_field();
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_keyword_value();
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_active_sheet_chain();
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_object_sheet_chain(std::size_t name_at);
  [[gnu::noinline]] Parsed<VbaExprPtr> var_expr(std::size_t name_at) const;
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_call(std::size_t name_at, std::string_view prefix, VbaExprList args);
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_member_expr(std::size_t name_at);
  [[gnu::noinline]] Parsed<VbaExprPtr> parse_cells_find();
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_cells_find(VbaExprPtr what);
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_cells(ExprPair cell);
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_range(std::size_t address_at);
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_range_offset(std::size_t address_at, ExprPair offset);
  [[gnu::noinline]] Parsed<VbaExprPtr> finish_sheet_ref(VbaExprPtr sheet);

  // Statements.
  [[gnu::noinline]] bool parse_simple_into(VbaStmt& out);
  Parsed<VbaLoopCondition> parse_loop_condition();
  Parsed<std::vector<CaseItem>> parse_case_items();
  Parsed<CaseItem> parse_case_item();
  bool parse_elseif_chain(VbaBlock& out);
  bool parse_single_line_branch(VbaBlock& out);
  bool parse_single_line_statement(VbaSpannedStmt& out);
  bool parse_nested_single_line_if(VbaStmt& out);
  [[gnu::noinline]] Parsed<VbaStmt::For> parse_for_header();
  [[gnu::noinline]] Parsed<VbaStmt::ForEach> parse_for_each_header();
  bool parse_loop_body(VbaBlock& body);
  template <typename Loop>
  bool parse_loop(VbaStmt& out, Parsed<Loop> (VbaParser::*header)());
  [[gnu::noinline]] bool parse_with_target(std::optional<VbaWithTarget>& target);
  bool parse_with_sheet(VbaStmt& out);
  Parsed<VbaStmt> parse_bare_call(std::string name);
  Parsed<VbaStmt> parse_procedure_call_after_parens(std::string name, VbaExprList args);
  // The named-argument scan of the object-model statements: calls on_value
  // with each name followed by ":=" (the cursor on its value), which must
  // consume the value.
  bool scan_named_arguments(const std::function<bool(const std::string&)>& on_value);
  Parsed<VbaStmt> parse_sort(std::string address);

  // Shapes many rules share.
  Parsed<std::string> read_address(bool upper);
  // «(a, b)»
  Parsed<ExprPair> parse_paren_pair();
  // «(a, b).Value»
  Parsed<ExprPair> parse_paren_pair_value();
  // «(r, c).Value = expr»: the row, the column and the value.
  Parsed<VbaStmt::CellsWrite> parse_cells_write_tail();
  // «("address")»
  Parsed<std::string> parse_paren_address(bool upper);
  // «("name")» or «(index)»
  Parsed<VbaExprPtr> parse_paren_selector();
  // «:=Range("address")» after the word Destination; the address as written.
  Parsed<std::string> parse_destination();
  // «a, b, c»: one expression or more.
  Parsed<VbaExprList> parse_expr_list();
  // first, then the names of every following «.name».
  NameList parse_dotted_names(std::string first);
  // The names of every following «.name», possibly none.
  NameList parse_member_path();
  void append_member_path(NameList& path);

  // The module level.
  Parsed<VbaProcedure> parse_procedure(std::string_view keyword);
  Parsed<std::vector<std::string>> parse_params();
  Parsed<VbaTypeDef> parse_type();

  // What a failed parse built so far, kept (not freed on the way out) so
  // that the caller decides where it is freed.
  bool discard(std::vector<VbaSpannedStmt> stmts);
  bool discard(VbaBlock block);
  void discard(VbaModule module);

  std::vector<VbaToken> tokens_;
  std::vector<TokenSpan> spans_;
  std::vector<VbaBlock> discarded_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  std::uint32_t steps_ = 0;  // statements and lines read, for keep_going
  mutable std::string error_;
  mutable ErrorCode error_code_ = ErrorCode::Syntax;
  mutable std::size_t error_at_ = 0;
  // Inside the statement of a single-line If branch: skips stop at Else.
  bool in_single_line_branch_ = false;
};

}  // namespace quarvid
