#include "formula/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include <unicode/uchar.h>

namespace quarvid {
namespace {

// ---- UTF-8 -------------------------------------------------------------

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Byte length of the character starting at text[pos] (at least 1).
std::size_t char_len_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return end - pos;
}

// The code point at text[pos]; malformed bytes read as U+FFFD.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t* len) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  *len = char_len_at(text, pos);
  if (b0 < 0x80) { *len = 1; return b0; }
  int need = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; }
  else return 0xFFFD;
  if (*len != static_cast<std::size_t>(need) + 1) return 0xFFFD;
  for (int i = 1; i <= need; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return cp;
}

// The code point that ends at text[end - 1].
char32_t decode_before(std::string_view text, std::size_t end, std::size_t* len) {
  std::size_t start = end - 1;
  while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])) && end - start < 4) --start;
  std::size_t l = 0;
  const char32_t cp = decode_at(text, start, &l);
  if (start + l != end) { *len = 1; return 0xFFFD; }
  *len = l;
  return cp;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric_category(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ---- numbers --------------------------------------------------------------

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Letters to a column number, saturating; a "." counts as 1.
std::uint32_t column_from_letters(std::string_view letters) {
  std::uint64_t col = 0;
  for (char c : letters) {
    const std::uint64_t digit = c < 'A' ? 1 : static_cast<std::uint64_t>(c - 64);
    col = std::min<std::uint64_t>(col * 26, kU32Max);
    col = std::min<std::uint64_t>(col + digit, kU32Max);
  }
  return static_cast<std::uint32_t>(col);
}

Result<std::uint32_t> row_from_digits(std::string_view digits) {
  std::uint64_t row = 0;
  for (char c : digits) {
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > kU32Max) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(row);
}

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

struct Parsed {
  FormulaExpr node;
  std::uint32_t height = 1;
};

struct CellParts {
  std::size_t start = 0;  // byte positions
  std::size_t end = 0;
  std::uint32_t col = 0, row = 0;
  bool col_abs = false, row_abs = false;
};

std::string too_deep_message() {
  return "Formula is nested too deeply (more than " + std::to_string(kMaxFormulaDepth) + " levels)";
}

class FormulaParser {
 public:
  FormulaParser(std::string_view text, std::vector<RefOccurrence>* refs) : s_(text), refs_(refs) {}

  Result<FormulaExpr> run() {
    auto top = parse_comparison();
    if (!top) return fail(std::move(top.error()));
    skip_blanks();
    if (pos_ < s_.size()) {
      return fail("Unexpected input at position " + std::to_string(char_index(pos_)) + ": '" +
                  std::string(s_.substr(pos_)) + "'");
    }
    return std::move(top->node);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<RefOccurrence>* refs_;
  std::uint32_t nesting_ = 0;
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
    for (; conv_byte_ < byte && conv_byte_ < s_.size(); ++conv_byte_)
      if (!is_continuation(static_cast<unsigned char>(s_[conv_byte_]))) ++conv_char_;
    return conv_char_;
  }
  TextSpan span(std::size_t start, std::size_t end) {
    const std::uint32_t a = char_index(start);
    return TextSpan{a, char_index(end)};
  }

  static Result<Parsed> check_height(Parsed parsed) {
    if (parsed.height > kMaxFormulaDepth) return fail(too_deep_message());
    return parsed;
  }

  static Parsed make_binary(FormulaBinOp op, Parsed lhs, Parsed rhs) {
    Parsed out;
    out.node.kind = FormulaExpr::Kind::Binary;
    out.node.op = op;
    out.height = std::max(lhs.height, rhs.height) + 1;
    out.node.children.reserve(2);
    out.node.children.push_back(std::move(lhs.node));
    out.node.children.push_back(std::move(rhs.node));
    return out;
  }

  // One binary level: a left-associative loop over `next`.
  template <typename OpReader, typename Next>
  Result<Parsed> binary_level(OpReader read_op, Next next) {
    auto lhs = (this->*next)();
    if (!lhs) return lhs;
    Parsed acc = std::move(*lhs);
    for (;;) {
      skip_blanks();
      std::optional<FormulaBinOp> op = read_op();
      if (!op) return acc;
      skip_blanks();
      auto rhs = (this->*next)();
      if (!rhs) return rhs;
      auto combined = check_height(make_binary(*op, std::move(acc), std::move(*rhs)));
      if (!combined) return combined;
      acc = std::move(*combined);
    }
  }

  Result<Parsed> parse_comparison() {
    if (++nesting_ > kMaxFormulaDepth) return fail(too_deep_message());
    auto result = binary_level(
        [this]() -> std::optional<FormulaBinOp> {
          const char c = peek();
          if (c == '<') {
            if (peek(1) == '=') { pos_ += 2; return FormulaBinOp::Le; }
            if (peek(1) == '>') { pos_ += 2; return FormulaBinOp::Ne; }
            ++pos_;
            return FormulaBinOp::Lt;
          }
          if (c == '>') {
            if (peek(1) == '=') { pos_ += 2; return FormulaBinOp::Ge; }
            ++pos_;
            return FormulaBinOp::Gt;
          }
          if (c == '=') { ++pos_; return FormulaBinOp::Eq; }
          return std::nullopt;
        },
        &FormulaParser::parse_concat);
    --nesting_;
    return result;
  }

  Result<Parsed> parse_concat() {
    return binary_level(
        [this]() -> std::optional<FormulaBinOp> {
          if (peek() == '&') { ++pos_; return FormulaBinOp::Concat; }
          return std::nullopt;
        },
        &FormulaParser::parse_additive);
  }

  Result<Parsed> parse_additive() {
    return binary_level(
        [this]() -> std::optional<FormulaBinOp> {
          if (peek() == '+') { ++pos_; return FormulaBinOp::Add; }
          if (peek() == '-') { ++pos_; return FormulaBinOp::Sub; }
          return std::nullopt;
        },
        &FormulaParser::parse_multiplicative);
  }

  Result<Parsed> parse_multiplicative() {
    return binary_level(
        [this]() -> std::optional<FormulaBinOp> {
          if (peek() == '*') { ++pos_; return FormulaBinOp::Mul; }
          if (peek() == '/') { ++pos_; return FormulaBinOp::Div; }
          return std::nullopt;
        },
        &FormulaParser::parse_unary);
  }

  Result<Parsed> parse_unary() {
    skip_blanks();
    if (peek() == '-') {
      ++pos_;
      auto operand = parse_primary();
      if (!operand) return operand;
      Parsed out;
      out.node.kind = FormulaExpr::Kind::Neg;
      out.height = operand->height + 1;
      out.node.children.push_back(std::move(operand->node));
      return check_height(std::move(out));
    }
    if (peek() == '+') ++pos_;
    return parse_primary();
  }

  std::string unexpected_char_message() const {
    return "Unexpected character: '" + std::string(s_.substr(pos_, char_len_at(s_, pos_))) + "'";
  }

  Result<Parsed> parse_primary() {
    skip_blanks();
    if (at_end()) return fail("Unexpected end of formula");
    // Sheet prefix, quoted or not.
    if (peek() == '\'') {
      std::string name;
      std::size_t i = pos_ + 1;
      for (;;) {
        if (i >= s_.size()) return fail("Unterminated sheet name (missing closing ')");
        if (s_[i] == '\'') {
          if (i + 1 < s_.size() && s_[i + 1] == '\'') { name.push_back('\''); i += 2; continue; }
          break;
        }
        name.push_back(s_[i]);
        ++i;
      }
      if (i + 1 < s_.size() && s_[i + 1] == '!') {
        SheetRef sheet;
        sheet.raw = std::string(s_.substr(pos_, i + 1 - pos_));
        sheet.name = std::move(name);
        const TextSpan sp = span(pos_, i + 1);
        sheet.start = sp.start;
        sheet.end = sp.end;
        pos_ = i + 2;
        return prefixed_reference(std::move(sheet));
      }
    } else if (std::optional<std::size_t> run_end = sheet_name_run(); run_end && *run_end < s_.size() &&
                                                                      s_[*run_end] == '!') {
      SheetRef sheet;
      sheet.raw = std::string(s_.substr(pos_, *run_end - pos_));
      sheet.name = sheet.raw;
      const TextSpan sp = span(pos_, *run_end);
      sheet.start = sp.start;
      sheet.end = sp.end;
      pos_ = *run_end + 1;
      return prefixed_reference(std::move(sheet));
    }

    const char c = peek();
    if (c == '"') return parse_text();
    if (c == '(') {
      ++pos_;
      auto inner = parse_comparison();
      if (!inner) return inner;
      skip_blanks();
      if (peek() != ')') return fail("Expected ')'");
      ++pos_;
      return inner;
    }
    if (is_digit(c)) return parse_number();
    if (is_ascii_letter(c) || c == '$') return parse_name_or_reference();
    return fail(unexpected_char_message());
  }

  // The end of an unquoted sheet-name run starting here, if one starts here.
  std::optional<std::size_t> sheet_name_run() const {
    std::size_t len = 0;
    const char32_t first = decode_at(s_, pos_, &len);
    if (first != '_' && !is_alphabetic(first)) return std::nullopt;
    std::size_t i = pos_ + len;
    while (i < s_.size()) {
      const char32_t c = decode_at(s_, i, &len);
      if (c != '_' && !is_alphabetic(c) && !is_numeric_category(c)) break;
      i += len;
    }
    return i;
  }

  Result<Parsed> prefixed_reference(SheetRef sheet) {
    auto cell = parse_range_cell();
    if (!cell) return fail(std::move(cell.error()));
    return finish_reference(*cell, std::move(sheet));
  }

  Result<Parsed> parse_text() {
    ++pos_;  // opening quote
    Parsed out;
    out.node.kind = FormulaExpr::Kind::Text;
    for (;;) {
      const std::size_t q = s_.find('"', pos_);
      if (q == std::string_view::npos) return fail("Unterminated string literal");
      out.node.text.append(s_.substr(pos_, q - pos_));
      if (q + 1 < s_.size() && s_[q + 1] == '"') {
        out.node.text.push_back('"');
        pos_ = q + 2;
        continue;
      }
      pos_ = q + 1;
      return out;
    }
  }

  Result<Parsed> parse_number() {
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    if (peek() == '.') {
      ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    Parsed out;
    out.node.kind = FormulaExpr::Kind::Number;
    out.node.number = number_from_literal(s_.substr(start, pos_ - start));
    return out;
  }

  Result<Parsed> parse_name_or_reference() {
    CellParts cell;
    cell.start = pos_;
    std::string letters;
    if (peek() == '$') { cell.col_abs = true; ++pos_; }
    while (is_ascii_letter(peek())) letters.push_back(upper(s_[pos_++]));
    if (cell.col_abs && letters.empty()) return fail("Expected column letters after '$'");
    bool dotted = false;
    if (!cell.col_abs) {
      while (peek() == '.' && is_ascii_letter(peek(1))) {
        dotted = true;
        letters.push_back('.');
        ++pos_;
        while (is_ascii_letter(peek())) letters.push_back(upper(s_[pos_++]));
      }
    }
    if (peek() == '$') { cell.row_abs = true; ++pos_; }
    const std::size_t digits_start = pos_;
    while (is_digit(peek())) ++pos_;
    const std::string_view digits = s_.substr(digits_start, pos_ - digits_start);

    if (cell.col_abs || cell.row_abs) {
      if (digits.empty()) return fail("Expected row number after '" + letters + "'");
      return cell_reference(cell, letters, digits);
    }
    if (!digits.empty() && !dotted) {
      std::size_t look = pos_;
      while (look < s_.size() && (s_[look] == ' ' || s_[look] == '\t')) ++look;
      if (look >= s_.size() || s_[look] != '(') return cell_reference(cell, letters, digits);
    }
    letters.append(digits);
    return parse_name(std::move(letters));
  }

  Result<Parsed> cell_reference(CellParts cell, std::string_view letters, std::string_view digits) {
    auto row = row_from_digits(digits);
    if (!row) return fail(std::move(row.error()));
    cell.row = *row;
    cell.col = column_from_letters(letters);
    cell.end = pos_;
    return finish_reference(cell, std::nullopt);
  }

  Result<Parsed> parse_name(std::string name) {
    skip_blanks();
    Parsed out;
    if (peek() != '(') {
      if (name == "TRUE" || name == "FALSE") {
        out.node.kind = FormulaExpr::Kind::Bool;
        out.node.boolean = name == "TRUE";
        return out;
      }
      out.node.kind = FormulaExpr::Kind::Call;
      out.node.text = std::move(name);
      return out;
    }
    ++pos_;
    skip_blanks();
    out.node.kind = FormulaExpr::Kind::Call;
    if (peek() == ')') {
      ++pos_;
      // TRUE() and FALSE(), as saved files write them, are the Booleans.
      if (name == "TRUE" || name == "FALSE") {
        out.node.kind = FormulaExpr::Kind::Bool;
        out.node.boolean = name == "TRUE";
        return out;
      }
      out.node.text = std::move(name);
      return out;
    }
    std::uint32_t height = 0;
    for (;;) {
      auto arg = parse_comparison();
      if (!arg) return arg;
      height = std::max(height, arg->height);
      out.node.children.push_back(std::move(arg->node));
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        skip_blanks();
        continue;
      }
      if (peek() == ')') {
        ++pos_;
        break;
      }
      return fail("Expected ')' after arguments of '" + name + "'");
    }
    out.node.text = std::move(name);
    out.height = height + 1;
    return check_height(std::move(out));
  }

  Result<CellParts> parse_range_cell() {
    CellParts cell;
    cell.start = pos_;
    if (peek() == '$') { cell.col_abs = true; ++pos_; }
    const std::size_t letters_start = pos_;
    std::string letters;
    while (is_ascii_letter(peek())) letters.push_back(upper(s_[pos_++]));
    if (pos_ == letters_start) return fail("Expected column letters in range");
    if (peek() == '$') { cell.row_abs = true; ++pos_; }
    const std::size_t digits_start = pos_;
    while (is_digit(peek())) ++pos_;
    if (pos_ == digits_start) return fail("Expected row number after '" + letters + "' in range");
    auto row = row_from_digits(s_.substr(digits_start, pos_ - digits_start));
    if (!row) return fail(std::move(row.error()));
    cell.row = *row;
    cell.col = column_from_letters(letters);
    cell.end = pos_;
    return cell;
  }

  Result<Parsed> finish_reference(const CellParts& first, std::optional<SheetRef> sheet) {
    skip_blanks();
    Parsed out;
    FormulaExpr& node = out.node;
    node.row1 = first.row;
    node.col1 = first.col;
    node.row_abs1 = first.row_abs;
    node.col_abs1 = first.col_abs;
    if (peek() == ':') {
      ++pos_;
      skip_blanks();
      auto second = parse_range_cell();
      if (!second) return fail(std::move(second.error()));
      node.kind = FormulaExpr::Kind::RangeRef;
      node.row2 = second->row;
      node.col2 = second->col;
      node.row_abs2 = second->row_abs;
      node.col_abs2 = second->col_abs;
      if (refs_) {
        RefOccurrence ref;
        ref.kind = RefOccurrence::Kind::RangeRef;
        ref.sheet = sheet;
        ref.first = span(first.start, first.end);
        ref.second = span(second->start, second->end);
        ref.span = TextSpan{ref.first.start, ref.second.end};
        ref.row1 = first.row;
        ref.col1 = first.col;
        ref.row2 = second->row;
        ref.col2 = second->col;
        ref.row_abs1 = first.row_abs;
        ref.col_abs1 = first.col_abs;
        ref.row_abs2 = second->row_abs;
        ref.col_abs2 = second->col_abs;
        refs_->push_back(std::move(ref));
      }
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
    return out;
  }
};

Result<ParsedFormula> parse_impl(std::string_view text, bool with_refs) {
  ParsedFormula out;
  FormulaParser parser(formula_body(text), with_refs ? &out.refs : nullptr);
  auto expr = parser.run();
  if (!expr) return fail(std::move(expr.error()));
  out.expr = std::move(*expr);
  return out;
}

}  // namespace

std::string_view formula_body(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty() && is_white_space(decode_at(text, 0, &len))) text.remove_prefix(len);
  while (!text.empty() && is_white_space(decode_before(text, text.size(), &len))) text.remove_suffix(len);
  while (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return text;
}

Result<FormulaExpr> parse_formula(std::string_view text) {
  FormulaParser parser(formula_body(text), nullptr);
  return parser.run();
}

Result<ParsedFormula> parse_formula_with_refs(std::string_view text) { return parse_impl(text, true); }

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
    for (FormulaExpr& node : grand) pending.push_back(std::move(node));
  }
}

}  // namespace quarvid
