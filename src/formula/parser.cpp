#include "formula/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string>

#include "formula/formula_lexer.h"
#include "formula/formula_refs.h"
#include "types/unicode.h"

namespace quarvid {
namespace {


// ---- numbers --------------------------------------------------------------

// Digits with an optional fraction, correctly rounded; too large is +inf.
double number_from_literal(std::string_view literal) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc() && ptr == literal.data() + literal.size()) return value;
  // Out of range (or a form from_chars declines): strtod gives inf or the
  // nearest subnormal, correctly rounded.
  const std::string copy(literal);
  return std::strtod(copy.c_str(), nullptr);
}

// ---- the parser ---------------------------------------------------------------

struct CellParts {
  std::size_t start = 0;  // byte positions
  std::size_t end = 0;
  std::uint32_t col = 0, row = 0;
  bool col_abs = false, row_abs = false;
  bool in_grid = true;  // false: the letters and digits name no cell of the grid
};

// Column letters and row digits as a corner (grid_column_of, grid_row_of).
void place_corner(CellParts& cell, std::string_view letters, std::string_view digits) {
  const auto col = grid_column_of(letters);
  const auto row = grid_row_of(digits);
  cell.in_grid = col && row;
  if (cell.in_grid) {
    cell.col = *col;
    cell.row = *row;
  }
}

std::string too_deep_message() {
  return "Formula is nested too deeply (more than " + std::to_string(kMaxFormulaDepth) + " levels)";
}

std::string calls_too_deep_message() {
  return "Formula nests function calls too deeply (more than " + std::to_string(kMaxCallNesting) + " levels)";
}

// A single pass over the text with explicit stacks instead of recursion, so
// no formula text can exhaust the call stack: operands wait on one stack,
// pending operators, signs, parentheses and open calls on another. The
// grammar is the usual one: comparison < concatenation < additive <
// multiplicative, all left-associative, a single sign binding tighter than
// any of them and applying to the primary right after it.
class FormulaParser {
 public:
  FormulaParser(std::string_view text, std::vector<RefOccurrence>* refs)
      : s_(text), refs_(refs), operands_(scratch().operands), marks_(scratch().marks) {
    operands_.clear();
    marks_.clear();
  }
  ~FormulaParser() {
    operands_.clear();
    marks_.clear();
    // An extreme formula must not pin its stack space for the thread's life.
    if (operands_.capacity() > 4096) std::vector<Operand>().swap(operands_);
    if (marks_.capacity() > 4096) std::vector<Mark>().swap(marks_);
  }
  FormulaParser(const FormulaParser&) = delete;
  FormulaParser& operator=(const FormulaParser&) = delete;

  Result<FormulaExpr> run() {
    for (;;) {
      // An operand is expected: an optional sign, then a primary.
      skip_blanks();
      if (peek() == '-') {
        ++pos_;
        marks_.push_back(Mark{MarkKind::Neg});
      } else if (peek() == '+') {
        ++pos_;
      }
      QV_ASSIGN_OR_RETURN(auto complete, start_primary());
      if (!complete) continue;  // a parenthesis or call opened: its first operand follows
      // The primary is complete; take operators, closers and separators
      // until the next operand is needed.
      for (;;) {
        if (!marks_.empty() && marks_.back().kind == MarkKind::Neg) {
          marks_.pop_back();
          QV_TRY(wrap_neg());
        }
        skip_blanks();
        if (const auto op = read_binary_op()) {
          QV_TRY(reduce(precedence(op->op)));
          marks_.push_back(Mark{MarkKind::Binary, *op});
          break;
        }
        QV_TRY(reduce(0));
        if (marks_.empty()) return finish();
        Mark& mark = marks_.back();
        if (mark.kind == MarkKind::Paren) {
          if (peek() != ')') return fail("Expected ')'");
          ++pos_;
          marks_.pop_back();
          --open_;
          continue;
        }
        // An open call.
        if (peek() == ',') {
          ++pos_;
          break;
        }
        if (peek() == ')') {
          ++pos_;
          QV_TRY(close_call());
          continue;
        }
        return fail("Expected ')' after arguments of '" + mark.name + "'");
      }
    }
  }

 private:
  struct Operand {
    FormulaExpr node;
    std::uint32_t height = 1;
  };
  enum class MarkKind : std::uint8_t { Binary, Neg, Paren, Call };
  struct BinaryOperator {
    FormulaBinOp op = FormulaBinOp::Add;
    CompareOp compare = CompareOp::Eq;  // op Compare
  };
  struct Mark {
    MarkKind kind = MarkKind::Binary;
    BinaryOperator binary;
    std::string name;         // Call
    std::size_t first_arg = 0;  // Call: index of its first operand
  };

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<RefOccurrence>* refs_;
  // The two stacks live per thread and keep their capacity, so parsing many
  // formulas (recalculation parses every one) allocates no stack space.
  struct Scratch {
    std::vector<Operand> operands;
    std::vector<Mark> marks;
  };
  static Scratch& scratch() {
    thread_local Scratch stacks;
    return stacks;
  }
  std::vector<Operand>& operands_;
  std::vector<Mark>& marks_;
  std::uint32_t open_ = 0;        // open parentheses and calls
  std::uint32_t open_calls_ = 0;  // open calls
  // Byte-to-character conversion, advanced incrementally (spans are asked
  // for in increasing order).
  std::size_t conv_byte_ = 0;
  std::uint32_t conv_char_ = 0;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  std::uint32_t char_index(std::size_t byte) {
    if (byte < conv_byte_) { conv_byte_ = 0; conv_char_ = 0; }
    while (conv_byte_ < byte && conv_byte_ < s_.size()) {
      utf8_next(s_, conv_byte_);
      ++conv_char_;
    }
    return conv_char_;
  }
  TextSpan span(std::size_t start, std::size_t end) {
    const std::uint32_t a = char_index(start);
    return TextSpan{a, char_index(end)};
  }

  Result<FormulaExpr> finish() {
    if (pos_ < s_.size()) {
      return fail("Unexpected input at position " + std::to_string(char_index(pos_)) + ": '" +
                  std::string(s_.substr(pos_)) + "'");
    }
    return std::move(operands_.back().node);
  }

  // ---- operators ----

  static int precedence(FormulaBinOp op) {
    switch (op) {
      case FormulaBinOp::Concat: return 1;
      case FormulaBinOp::Add:
      case FormulaBinOp::Sub: return 2;
      case FormulaBinOp::Mul:
      case FormulaBinOp::Div: return 3;
      default: return 0;
    }
  }

  std::optional<BinaryOperator> read_binary_op() {
    if (at_end()) return std::nullopt;
    if (const auto comparison = leading_compare_op(s_.substr(pos_))) {
      pos_ += comparison->length;
      return BinaryOperator{FormulaBinOp::Compare, comparison->op};
    }
    FormulaBinOp op;
    switch (peek()) {
      case '&': op = FormulaBinOp::Concat; break;
      case '+': op = FormulaBinOp::Add; break;
      case '-': op = FormulaBinOp::Sub; break;
      case '*': op = FormulaBinOp::Mul; break;
      case '/': op = FormulaBinOp::Div; break;
      default: return std::nullopt;
    }
    ++pos_;
    return BinaryOperator{op};
  }

  static Status check_height(std::uint32_t height) {
    if (height > kMaxFormulaDepth) return fail(too_deep_message());
    return {};
  }

  // Combines the pending binary operators of at least this precedence.
  Status reduce(int min_precedence) {
    while (!marks_.empty() && marks_.back().kind == MarkKind::Binary &&
           precedence(marks_.back().binary.op) >= min_precedence) {
      Operand rhs = std::move(operands_.back());
      operands_.pop_back();
      Operand& lhs = operands_.back();
      const std::uint32_t height = std::max(lhs.height, rhs.height) + 1;
      Status st = check_height(height);
      if (!st) return st;
      FormulaExpr node;
      node.kind = FormulaExpr::Kind::Binary;
      node.op = marks_.back().binary.op;
      node.compare = marks_.back().binary.compare;
      node.children.reserve(2);
      node.children.push_back(std::move(lhs.node));
      node.children.push_back(std::move(rhs.node));
      lhs.node = std::move(node);
      lhs.height = height;
      marks_.pop_back();
    }
    return {};
  }

  Status wrap_neg() {
    Operand& top = operands_.back();
    Status st = check_height(top.height + 1);
    if (!st) return st;
    FormulaExpr node;
    node.kind = FormulaExpr::Kind::Neg;
    node.children.push_back(std::move(top.node));
    top.node = std::move(node);
    ++top.height;
    return {};
  }

  Status open_mark(Mark mark) {
    if (++open_ > kMaxFormulaDepth) return fail(too_deep_message());
    if (mark.kind == MarkKind::Call && ++open_calls_ > kMaxCallNesting) return fail(calls_too_deep_message());
    marks_.push_back(std::move(mark));
    return {};
  }

  Status close_call() {
    Mark mark = std::move(marks_.back());
    marks_.pop_back();
    --open_;
    --open_calls_;
    Operand call;
    call.node.kind = FormulaExpr::Kind::Call;
    call.node.text = std::move(mark.name);
    std::uint32_t height = 0;
    call.node.children.reserve(operands_.size() - mark.first_arg);
    for (std::size_t i = mark.first_arg; i < operands_.size(); ++i) {
      height = std::max(height, operands_[i].height);
      call.node.children.push_back(std::move(operands_[i].node));
    }
    operands_.resize(mark.first_arg);
    call.height = height + 1;
    Status st = check_height(call.height);
    if (!st) return st;
    operands_.push_back(std::move(call));
    return {};
  }

  void push_leaf(FormulaExpr node) { operands_.push_back(Operand{std::move(node), 1}); }

  // ---- primaries ----

  std::string unexpected_char_message() const {
    std::size_t end = pos_;
    utf8_next(s_, end);
    return "Unexpected character: '" + std::string(s_.substr(pos_, end - pos_)) + "'";
  }

  // Reads a primary. True when it is complete (an operand was pushed); false
  // when it opened a parenthesis or a call whose first operand comes next.
  Result<bool> start_primary() {
    skip_blanks();
    if (at_end()) return fail("Unexpected end of formula");
    // Sheet prefix, quoted or not.
    if (peek() == '\'') {
      const std::optional<std::size_t> end = quoted_run_end(s_, pos_);
      if (!end) return fail("Unterminated sheet name (missing closing ')");
      if (*end < s_.size() && s_[*end] == '!') {
        SheetRef sheet;
        sheet.raw = std::string(s_.substr(pos_, *end - pos_));
        append_unquoted(sheet.name, s_.substr(pos_ + 1, *end - pos_ - 2), '\'');
        // "'[Book.xlsx]Data'!", "'C:\x\[Book.xlsx]Data'!": a sheet name never holds "[".
        if (sheet.name.find('[') != std::string::npos) return fail(kOtherWorkbook);
        const TextSpan sp = span(pos_, *end);
        sheet.start = sp.start;
        sheet.end = sp.end;
        const std::size_t prefix_start = pos_;
        pos_ = *end + 1;
        return prefixed_reference(std::move(sheet), prefix_start);
      }
    } else if (std::optional<std::size_t> run_end = sheet_name_run(); run_end && *run_end < s_.size() &&
                                                                      s_[*run_end] == '!') {
      SheetRef sheet;
      sheet.raw = std::string(s_.substr(pos_, *run_end - pos_));
      sheet.name = sheet.raw;
      const TextSpan sp = span(pos_, *run_end);
      sheet.start = sp.start;
      sheet.end = sp.end;
      const std::size_t prefix_start = pos_;
      pos_ = *run_end + 1;
      return prefixed_reference(std::move(sheet), prefix_start);
    }

    const char c = peek();
    if (c == '[' && at_workbook_prefix()) return fail(kOtherWorkbook);
    if (c == '"') return parse_text();
    if (c == '(') {
      ++pos_;
      QV_TRY(open_mark(Mark{MarkKind::Paren}));
      return false;
    }
    if (is_ascii_digit(c)) {
      parse_number();
      return true;
    }
    if (is_ascii_letter(c) || c == '$' || c == '_') return parse_name_or_reference();
    return fail(unexpected_char_message());
  }

  // A reference into another workbook is outside the language: it is never
  // read from this workbook's sheet of the same name.
  static constexpr const char* kOtherWorkbook = "References to other workbooks are not evaluated";

  // "[1]Data!", "[1]'My Data'!", "[1]!Name", "['file:///C:/x.ods']Data!" at the "[" here.
  bool at_workbook_prefix() const {
    const std::optional<std::size_t> close = bracketed_run_end(s_, pos_);
    if (!close || *close >= s_.size()) return false;
    const char next = s_[*close];
    if (next == '!' || next == '\'') return true;
    const std::size_t name_end = bare_sheet_name_end(s_, *close);
    return name_end > *close && name_end < s_.size() && (s_[name_end] == '!' || s_[name_end] == ':');
  }

  static bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.'; }

  // The end of an unquoted sheet-name run starting here, if one starts here.
  std::optional<std::size_t> sheet_name_run() const {
    const std::size_t end = bare_sheet_name_end(s_, pos_);
    if (end == pos_) return std::nullopt;
    return end;
  }

  Result<bool> prefixed_reference(SheetRef sheet, std::size_t prefix_start) {
    QV_ASSIGN_OR_RETURN(auto cell, parse_range_cell());
    return finish_reference(cell, std::move(sheet), prefix_start);
  }

  Result<bool> parse_text() {
    const std::optional<std::size_t> end = quoted_run_end(s_, pos_);
    if (!end) return fail("Unterminated string literal");
    FormulaExpr node;
    node.kind = FormulaExpr::Kind::Text;
    append_unquoted(node.text, s_.substr(pos_ + 1, *end - pos_ - 2), '"');
    pos_ = *end;
    push_leaf(std::move(node));
    return true;
  }

  void parse_number() {
    const std::size_t start = pos_;
    while (is_ascii_digit(peek())) ++pos_;
    if (peek() == '.') {
      ++pos_;
      while (is_ascii_digit(peek())) ++pos_;
    }
    FormulaExpr node;
    node.kind = FormulaExpr::Kind::Number;
    node.number = number_from_literal(s_.substr(start, pos_ - start));
    push_leaf(std::move(node));
  }

  Result<bool> parse_name_or_reference() {
    CellParts cell;
    cell.start = pos_;
    std::string letters;
    if (peek() == '$') { cell.col_abs = true; ++pos_; }
    while (is_ascii_letter(peek())) letters.push_back(ascii_upper(s_[pos_++]));
    if (cell.col_abs && letters.empty()) return fail("Expected column letters after '$'");
    bool dotted = false;
    if (!cell.col_abs) {
      while (peek() == '.' && is_ascii_letter(peek(1))) {
        dotted = true;
        letters.push_back('.');
        ++pos_;
        while (is_ascii_letter(peek())) letters.push_back(ascii_upper(s_[pos_++]));
      }
    }
    if (peek() == '$') { cell.row_abs = true; ++pos_; }
    const std::size_t digits_start = pos_;
    while (is_ascii_digit(peek())) ++pos_;
    const std::string_view digits = s_.substr(digits_start, pos_ - digits_start);

    if (cell.col_abs || cell.row_abs) {
      if (digits.empty()) return fail("Expected row number after '" + letters + "'");
      return cell_reference(cell, letters, digits);
    }
    // A name that goes on with an underscore, a period, or a letter after
    // digits (MY_FUNC, LOG10.X, A1B) is no reference: a function name, which
    // gives #NAME? when no function has it.
    if (is_name_char(peek())) {
      letters.append(digits);
      while (is_name_char(peek())) letters.push_back(ascii_upper(s_[pos_++]));
      return parse_name(std::move(letters));
    }
    if (!digits.empty() && !dotted) {
      std::size_t look = pos_;
      while (look < s_.size() && (s_[look] == ' ' || s_[look] == '\t')) ++look;
      if (look >= s_.size() || s_[look] != '(') return cell_reference(cell, letters, digits);
    }
    letters.append(digits);
    return parse_name(std::move(letters));
  }

  Result<bool> cell_reference(CellParts cell, std::string_view letters, std::string_view digits) {
    place_corner(cell, letters, digits);
    cell.end = pos_;
    return finish_reference(cell, std::nullopt, cell.start);
  }

  // A name without arguments: TRUE and FALSE are the Booleans (also when
  // written TRUE() and FALSE(), as saved files write them), any other name
  // a call without arguments, marked when written without parentheses.
  void push_bare_name(std::string name, bool name_only) {
    FormulaExpr node;
    if (name == "TRUE" || name == "FALSE") {
      node.kind = FormulaExpr::Kind::Bool;
      node.boolean = name == "TRUE";
    } else {
      node.kind = FormulaExpr::Kind::Call;
      node.text = std::move(name);
      node.name_only = name_only;
    }
    push_leaf(std::move(node));
  }

  Result<bool> parse_name(std::string name) {
    // A name as files write it ("_xlfn.MAXIFS", "_xlpm.x") is the name
    // after its prefixes.
    if (const std::size_t prefix = file_name_prefix_length(name); prefix > 0 && prefix < name.size())
      name.erase(0, prefix);
    skip_blanks();
    if (peek() != '(') {
      push_bare_name(std::move(name), true);
      return true;
    }
    ++pos_;
    skip_blanks();
    if (peek() == ')') {
      ++pos_;
      push_bare_name(std::move(name), false);
      return true;
    }
    QV_TRY(open_mark(Mark{MarkKind::Call, {}, std::move(name), operands_.size()}));
    return false;
  }

  Result<CellParts> parse_range_cell() {
    CellParts cell;
    cell.start = pos_;
    if (peek() == '$') { cell.col_abs = true; ++pos_; }
    const std::size_t letters_start = pos_;
    std::string letters;
    while (is_ascii_letter(peek())) letters.push_back(ascii_upper(s_[pos_++]));
    if (pos_ == letters_start) return fail("Expected column letters in range");
    if (peek() == '$') { cell.row_abs = true; ++pos_; }
    const std::size_t digits_start = pos_;
    while (is_ascii_digit(peek())) ++pos_;
    if (pos_ == digits_start) return fail("Expected row number after '" + letters + "' in range");
    place_corner(cell, letters, s_.substr(digits_start, pos_ - digits_start));
    cell.end = pos_;
    return cell;
  }

  // A reference with a corner outside the grid ("A0", "XFE1:XFE2",
  // "Data!A1048577") is a name, as the applications read it: #NAME?, as
  // no workbook defines such a name (a LET or LAMBDA name written alike is
  // found, as any other name).
  void push_outside_grid(std::size_t start, std::size_t end) {
    std::string name(s_.substr(start, end - start));
    for (char& c : name) c = ascii_upper(c);
    push_bare_name(std::move(name), true);
  }

  // `start` is where the reference begins, at its sheet prefix if it has one.
  Result<bool> finish_reference(const CellParts& first, std::optional<SheetRef> sheet, std::size_t start) {
    skip_blanks();
    FormulaExpr node;
    node.row1 = first.row;
    node.col1 = first.col;
    node.row_abs1 = first.row_abs;
    node.col_abs1 = first.col_abs;
    if (peek() == ':') {
      ++pos_;
      skip_blanks();
      QV_ASSIGN_OR_RETURN(auto second, parse_range_cell());
      if (!first.in_grid || !second.in_grid) {
        push_outside_grid(start, second.end);
        return true;
      }
      node.kind = FormulaExpr::Kind::RangeRef;
      node.row2 = second.row;
      node.col2 = second.col;
      node.row_abs2 = second.row_abs;
      node.col_abs2 = second.col_abs;
      if (refs_) {
        RefOccurrence ref;
        ref.kind = RefOccurrence::Kind::RangeRef;
        ref.sheet = sheet;
        ref.first = span(first.start, first.end);
        ref.second = span(second.start, second.end);
        ref.span = TextSpan{ref.first.start, ref.second.end};
        ref.row1 = first.row;
        ref.col1 = first.col;
        ref.row2 = second.row;
        ref.col2 = second.col;
        ref.row_abs1 = first.row_abs;
        ref.col_abs1 = first.col_abs;
        ref.row_abs2 = second.row_abs;
        ref.col_abs2 = second.col_abs;
        refs_->push_back(std::move(ref));
      }
    } else if (!first.in_grid) {
      push_outside_grid(start, first.end);
      return true;
    } else {
      node.kind = FormulaExpr::Kind::CellRef;
      if (refs_) {
        RefOccurrence ref;
        ref.kind = RefOccurrence::Kind::CellRef;
        ref.sheet = sheet;
        ref.span = span(first.start, first.end);
        ref.row1 = first.row;
        ref.col1 = first.col;
        ref.row_abs1 = first.row_abs;
        ref.col_abs1 = first.col_abs;
        refs_->push_back(std::move(ref));
      }
    }
    node.sheet = std::move(sheet);
    push_leaf(std::move(node));
    return true;
  }
};

Result<ParsedFormula> parse_impl(std::string_view text, bool with_refs) {
  ParsedFormula out;
  FormulaParser parser(formula_body(text), with_refs ? &out.refs : nullptr);
  QV_ASSIGN_OR_RETURN(auto expr, parser.run());
  out.expr = std::move(expr);
  return out;
}

}  // namespace

Result<FormulaExpr> parse_formula(std::string_view text) {
  FormulaParser parser(formula_body(text), nullptr);
  return parser.run();
}

Result<ParsedFormula> parse_formula_with_refs(std::string_view text) { return parse_impl(text, true); }

bool is_nesting_refusal(const Failure& refused) {
  return refused.message == too_deep_message() || refused.message == calls_too_deep_message();
}

FormulaExpr::~FormulaExpr() {
  if (children.empty()) return;
  bool deep = false;
  for (const FormulaExpr& child : children) {
    if (!child.children.empty()) { deep = true; break; }
  }
  if (!deep) return;
  // Flatten the tree onto a heap stack so a deep tree never recurses.
  std::vector<FormulaExpr> pending = std::move(children);
  while (!pending.empty()) {
    if (pending.back().children.empty()) {
      pending.pop_back();
      continue;
    }
    std::vector<FormulaExpr> grand = std::move(pending.back().children);
    pending.pop_back();
    // A destructor must not throw: where the stack cannot grow, these nodes
    // are destroyed where they are, each tearing its own subtree down (one
    // level of recursion per failed growth, and trees are never deeper than
    // the parser allows).
    if (pending.capacity() - pending.size() < grand.size()) {
      try {
        pending.reserve(std::max(pending.size() + grand.size(), 2 * pending.capacity()));
      } catch (const std::bad_alloc&) {
        continue;
      }
    }
    for (FormulaExpr& node : grand) pending.push_back(std::move(node));
  }
}

}  // namespace quarvid
