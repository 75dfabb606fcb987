#include "formula/unsupported_syntax.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formula/eval.h"
#include "formula/formula_lexer.h"
#include "formula/formula_refs.h"
#include "formula/parser.h"
#include "types/compare_op.h"
#include "types/unicode.h"
#include "types/value.h"

namespace quarvid {
namespace {

std::string quoted(std::string_view part) { return "'" + std::string(part) + "'"; }

// A name the parser reads: an ASCII letter or "_" first, then ASCII letters,
// digits, "_" and ".".
bool parser_reads_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.'; });
}

// A walk over a formula body in the applications' syntax: operands and
// operators in turn, parentheses and calls on a stack. It stops at the
// first thing that syntax does not allow (the text is then no formula of
// theirs either), and notes the first construct the evaluated language
// lacks.
class SyntaxWalk {
 public:
  explicit SyntaxWalk(std::string_view body) : s_(body) {}

  // Whether the body is well formed.
  bool run() {
    if (!scan_formula_refs(s_, refs_, &tables_)) return false;
    // A name alone is no table reference this walk tells apart.
    std::erase_if(tables_, [](const TableRef& t) { return t.bare; });
    for (;;) {
      const bool spaced = skip_space();
      if (pos_ >= s_.size()) return !operand_expected_ && frames_.empty();
      if (operand_expected_) {
        if (!operand()) return false;
      } else if (!operator_after(spaced)) {
        return false;
      }
    }
  }

  // The first construct noted; `told` when the parser's own message names it.
  const std::optional<std::string>& found() const { return found_; }
  bool told() const { return told_; }

 private:
  // What the operand before an operator was.
  enum class Last : std::uint8_t { Value, Reference, Range, Call };
  struct Frame {
    bool call = false;
    std::string name;  // a call's name, upper case; empty for a call of a result
  };

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<FormulaRef> refs_;
  std::vector<TableRef> tables_;
  std::size_t next_ref_ = 0, next_table_ = 0;
  std::vector<Frame> frames_;
  bool operand_expected_ = true;
  bool argument_start_ = false;  // the operand expected starts a call's argument
  std::size_t signs_ = 0;         // signs met before the operand expected
  std::size_t signs_start_ = 0;
  Last last_ = Last::Value;
  std::string last_call_;  // the name of the call `last_` closed
  std::optional<std::string> found_;
  bool told_ = false;

  void note(std::string what) {
    if (!found_) found_ = std::move(what);
  }
  void note_told() {
    if (!found_) {
      found_ = std::string();
      told_ = true;
    }
  }

  std::string_view part(std::size_t start, std::size_t end) const { return s_.substr(start, end - start); }

  // Blanks and line breaks; true when there were any. The evaluated
  // language takes blanks between a formula's parts, not line breaks.
  bool skip_space() {
    const std::size_t start = pos_;
    bool line_break = false;
    while (pos_ < s_.size() && (is_formula_blank(s_[pos_]) || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      line_break = line_break || !is_formula_blank(s_[pos_]);
      ++pos_;
    }
    if (line_break) note("a line break between the parts of a formula is not supported");
    return pos_ > start;
  }

  const FormulaRef* ref_at(std::size_t at) {
    while (next_ref_ < refs_.size() && refs_[next_ref_].start() < at) ++next_ref_;
    return next_ref_ < refs_.size() && refs_[next_ref_].start() == at ? &refs_[next_ref_] : nullptr;
  }
  const TableRef* table_at(std::size_t at) {
    while (next_table_ < tables_.size() && tables_[next_table_].start < at) ++next_table_;
    return next_table_ < tables_.size() && tables_[next_table_].start == at ? &tables_[next_table_] : nullptr;
  }

  void operand_done(Last last) {
    operand_expected_ = false;
    argument_start_ = false;
    signs_ = 0;
    last_ = last;
  }

  bool empty_argument() {
    if (!argument_start_ || frames_.empty() || !frames_.back().call) return false;
    const std::string& name = frames_.back().name;
    note(name.empty() ? "an empty argument is not supported" : "an empty argument of " + quoted(name) + " is not supported");
    return true;
  }

  // After a call's "(": its arguments, or ")" at once.
  void open_call(std::string name) {
    std::size_t after = pos_;
    while (after < s_.size() && is_formula_blank(s_[after])) ++after;
    if (after < s_.size() && s_[after] == ')') {
      pos_ = after + 1;
      last_call_ = std::move(name);
      operand_done(Last::Call);
      return;
    }
    frames_.push_back(Frame{true, std::move(name)});
    operand_expected_ = true;
    argument_start_ = true;
    signs_ = 0;
  }

  // A reference at pos_; false when it is none of the applications'.
  bool reference(const FormulaRef& ref) {
    const std::string_view text = part(ref.start(), ref.end());
    // After a prefix: a name, or what is left of a deleted reference,
    // "Data!#REF!" (no other error follows a sheet).
    const std::string_view name = part(ref.first.start, ref.first.end);
    const bool deleted = ref.shape == RefShape::Name && name.starts_with('#');
    if (ref.shape == RefShape::Name && name.empty()) return false;  // "Data!" and nothing
    if (deleted && error_kind_from_text_any_case(name) != ErrorKind::Ref) return false;
    if (ref.prefix == RefPrefix::External) note_told();
    else if (ref.prefix == RefPrefix::Sheets)
      note("a reference through a range of sheets (" + quoted(text) + ") is not supported");
    else if (ref.shape == RefShape::Columns || ref.shape == RefShape::Rows)
      note("a whole column or row (" + quoted(text) + ") is not supported");
    else if (deleted)
      note("an error value written in a formula (" + quoted(text) + ") is not supported");
    else if (ref.shape == RefShape::Name)
      note("a name after a sheet (" + quoted(text) + ") is not supported");
    pos_ = ref.end();
    const bool range = ref.shape == RefShape::Area || ref.shape == RefShape::Columns || ref.shape == RefShape::Rows;
    operand_done(range ? Last::Range : Last::Reference);
    return true;
  }

  // The end of the array constant whose "{" is at pos_; none when it does not close.
  std::optional<std::size_t> array_end() const {
    for (std::size_t i = pos_ + 1; i < s_.size();) {
      const FormulaToken t = next_formula_token(s_, i);
      if (t.kind == FormulaTokenKind::Other && s_[i] == '}') return t.end;
      i = t.end;
    }
    return std::nullopt;
  }

  bool operand() {
    const std::size_t at = pos_;
    if (const FormulaRef* ref = ref_at(at)) return reference(*ref);
    if (const TableRef* table = table_at(at)) {
      note("a table reference (" + quoted(part(at, table->end)) + ") is not supported");
      pos_ = table->end;
      operand_done(Last::Reference);
      return true;
    }
    const FormulaToken t = next_formula_token(s_, at);
    const std::string_view text = part(t.start, t.end);
    switch (t.kind) {
      case FormulaTokenKind::Text:
        pos_ = t.end;
        operand_done(Last::Value);
        return true;
      case FormulaTokenKind::Number:
        if (std::count(text.begin(), text.end(), '.') > 1) return false;
        if (text.front() == '.') note("a number beginning with '.' (" + quoted(text) + ") is not supported");
        if (text.find_first_of("eE") != std::string_view::npos)
          note("a number with an exponent (" + quoted(text) + ") is not supported");
        pos_ = t.end;
        operand_done(Last::Value);
        return true;
      case FormulaTokenKind::ErrorLiteral:
        // Typed in any case, as the applications take it ("#n/a").
        if (!error_kind_from_text_any_case(text)) return false;
        note("an error value written in a formula (" + quoted(text) + ") is not supported");
        pos_ = t.end;
        operand_done(Last::Value);
        return true;
      case FormulaTokenKind::Bracketed: {
        // A table of another workbook, "[1]Tbl[Col]": the reference reader
        // names no table there.
        pos_ = t.end;
        while (pos_ < s_.size()) {
          const FormulaToken more = next_formula_token(s_, pos_);
          if (more.kind != FormulaTokenKind::Name && more.kind != FormulaTokenKind::Bracketed) break;
          pos_ = more.end;
        }
        note("a table reference (" + quoted(part(at, pos_)) + ") is not supported");
        operand_done(Last::Reference);
        return true;
      }
      case FormulaTokenKind::Name: {
        if (!parser_reads_name(text))
          note("a name with characters other than A to Z, digits, '_' and '.' (" + quoted(text) +
               ") is not supported");
        std::size_t after = t.end;
        while (after < s_.size() && is_formula_blank(s_[after])) ++after;
        if (after < s_.size() && s_[after] == '(') {
          std::string name(text);
          name.erase(0, file_name_prefix_length(name));
          for (char& c : name) c = ascii_upper(c);
          pos_ = after + 1;
          open_call(std::move(name));
          return true;
        }
        pos_ = t.end;
        operand_done(Last::Reference);
        return true;
      }
      case FormulaTokenKind::QuotedName:
        return false;  // a quoted name that starts no reference
      case FormulaTokenKind::Other:
        break;
    }
    switch (s_[at]) {
      case '+':
      case '-':
        if (signs_++ == 0) {
          signs_start_ = at;
        } else if (signs_ == 2) {
          std::size_t end = at + 1;
          while (end < s_.size() && (s_[end] == '+' || s_[end] == '-' || is_formula_blank(s_[end]))) ++end;
          while (is_formula_blank(s_[end - 1])) --end;
          note("more than one sign before an operand (" + quoted(part(signs_start_, end)) + ") is not supported");
        }
        ++pos_;
        argument_start_ = false;
        return true;
      case '@':
        note("the operator '@' is not supported");
        ++pos_;
        argument_start_ = false;
        return true;
      case '(':
        frames_.push_back(Frame{});
        ++pos_;
        argument_start_ = false;
        signs_ = 0;  // "-(-A1)": one sign before each operand
        return true;
      case '{': {
        const std::optional<std::size_t> end = array_end();
        if (!end) return false;
        note("an array constant (" + quoted(part(at, *end)) + ") is not supported");
        pos_ = *end;
        operand_done(Last::Value);
        return true;
      }
      case ',':
        if (!empty_argument()) return false;
        ++pos_;
        return true;
      case ')':
        if (!empty_argument()) return false;
        operand_expected_ = false;
        return close();
      default:
        return false;
    }
  }

  // A ")" at pos_ closing the innermost parenthesis or call.
  bool close() {
    if (frames_.empty()) return false;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    ++pos_;
    // A parenthesis leaves its content's kind; a call gives a call's.
    if (frame.call) {
      last_ = Last::Call;
      last_call_ = frame.name;
    }
    argument_start_ = false;
    signs_ = 0;
    if (pos_ < s_.size() && s_[pos_] == '(') {
      note(frame.call && frame.name == "LAMBDA" ? "a LAMBDA called where it is written is not supported"
                                                : "a call of what a function gives is not supported");
      ++pos_;
      open_call(std::string());
    }
    return true;
  }

  // Whether an operand that may be a reference starts at `at` (at or past pos_).
  bool reference_operand_at(std::size_t at) {
    if (at >= s_.size()) return false;
    if (ref_at(at) != nullptr || table_at(at) != nullptr) return true;
    const FormulaToken t = next_formula_token(s_, at);
    return t.kind == FormulaTokenKind::Name || t.kind == FormulaTokenKind::QuotedName ||
           t.kind == FormulaTokenKind::Bracketed || s_[at] == '(' || s_[at] == '$';
  }

  // The range operator ":" at pos_, between other operands than two cells;
  // false when either operand can be no reference ("1:A1", "A1:-A2").
  bool range_operator() {
    std::size_t next = pos_ + 1;
    while (next < s_.size() && is_formula_blank(s_[next])) ++next;
    if (last_ == Last::Value || !reference_operand_at(next)) return false;
    std::string corner;
    if (ref_at(next) == nullptr) {
      const FormulaToken t = next_formula_token(s_, next);
      std::size_t after = t.end;
      while (after < s_.size() && is_formula_blank(s_[after])) ++after;
      if (t.kind == FormulaTokenKind::Name && after < s_.size() && s_[after] == '(') corner = part(t.start, t.end);
    }
    if (corner.empty() && last_ == Last::Call) corner = last_call_;
    if (!corner.empty()) {
      for (char& c : corner) c = ascii_upper(c);
      note("a range whose corner is a function (" + quoted(corner) + ") is not supported");
    } else if (last_ == Last::Range) {
      note("a range of more than two corners is not supported");
    } else {
      note("this use of the range operator ':' is not supported");
    }
    ++pos_;
    operand_expected_ = true;
    return true;
  }

  bool operator_after(bool spaced) {
    const bool referenced = last_ != Last::Value;
    if (spaced && referenced && reference_operand_at(pos_)) {
      note("the intersection operator (a blank between two references) is not supported");
      operand_expected_ = true;
      return true;
    }
    if (const auto compare = leading_compare_op(s_.substr(pos_))) {
      pos_ += compare->length;
      operand_expected_ = true;
      return true;
    }
    switch (s_[pos_]) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '&':
        ++pos_;
        operand_expected_ = true;
        return true;
      case '^':
        note("the operator '^' is not supported");
        ++pos_;
        operand_expected_ = true;
        return true;
      case '%':
        note("the operator '%' is not supported");
        ++pos_;
        last_ = Last::Value;
        return true;
      case '#':
        // Right after the reference it spills from, once ("A1#", not "A1 #"
        // or "A1##"); "A1#N/A" is no spill.
        if (!referenced || spaced || s_[pos_ - 1] == '#' || next_formula_token(s_, pos_).end != pos_ + 1) return false;
        note("the spill operator '#' is not supported");
        ++pos_;
        last_ = Last::Range;
        return true;
      case ':':
        return range_operator();
      case ',':
        if (frames_.empty()) return false;
        if (frames_.back().call) {
          argument_start_ = true;
        } else {
          note("a union of references (a ',' inside parentheses) is not supported");
        }
        ++pos_;
        operand_expected_ = true;
        return true;
      case ')':
        return close();
      default:
        return false;
    }
  }
};

}  // namespace

std::optional<std::string> unsupported_syntax(std::string_view text) {
  SyntaxWalk walk(formula_body(text));
  if (!walk.run() || walk.told()) return std::nullopt;
  return walk.found();
}

namespace {

// What the text the parser refused uses that the evaluated language lacks,
// when that is why it was refused: a formula nested too deeply was refused
// before the parser read what comes after, whatever that is.
std::optional<std::string> unsupported_in_refused(std::string_view text, const Failure& refused) {
  if (is_nesting_refusal(refused)) return std::nullopt;
  return unsupported_syntax(text);
}

// The refusal of a formula the parser took that names a sheet: what the
// evaluator says of it, with the first such reference and the formula.
std::string sheet_reference_refusal(std::string_view text) {
  std::string what = "a reference naming a sheet";
  const std::string_view body = formula_body(text);
  std::vector<FormulaRef> refs;
  if (scan_formula_refs(body, refs)) {
    const auto named = std::find_if(refs.begin(), refs.end(),
                                    [](const FormulaRef& ref) { return ref.prefix != RefPrefix::None; });
    if (named != refs.end()) what += " (" + quoted(body.substr(named->start(), named->end() - named->start())) + ")";
  }
  return what + " is not supported, in " + quoted(text);
}

}  // namespace

Result<FormulaExpr> parse_entered_formula(std::string_view text) {
  auto tree = parse_formula(text);
  // Formulas are evaluated within the active sheet only: one naming a
  // sheet, its own included, is refused here as evaluating it would be, but
  // with the words of the other refusals of entered text.
  if (tree && refers_other_sheet(*tree)) return fail(sheet_reference_refusal(text));
  if (tree) return tree;
  if (const std::optional<std::string> what = unsupported_in_refused(text, tree.error()))
    tree.error().message += ": " + *what + ", in " + quoted(text);
  return tree;
}

std::string refused_formula_reason(std::string_view text, const Failure& refused) {
  if (std::optional<std::string> what = unsupported_in_refused(text, refused)) return std::move(*what);
  return refused.message;
}

}  // namespace quarvid
