// The VBA tokenizer: one left-to-right pass over the module text.
#include <algorithm>
#include <charconv>
#include <iterator>

#include "types/background_release.h"
#include "types/interrupt_watch.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "types/value.h"
#include "vba_parser/vba_token.h"

namespace quarvid {

namespace {

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A character that may continue an identifier once a letter started it.
bool continues_identifier(char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return is_ascii_letter(a) || is_ascii_digit(a) || a == '_';
  }
  return is_alphabetic(c) || is_numeric(c) || is_grapheme_extend(c);
}

// The characters a «#...#» date literal may hold between its signs: digits,
// the date and time separators, blanks and the letters of AM and PM.
constexpr bool date_literal_char(char c) {
  switch (c) {
    case '/': case '-': case ':': case '.': case ' ': case '\t':
    case 'a': case 'A': case 'p': case 'P': case 'm': case 'M':
      return true;
    default:
      return is_ascii_digit(c);
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {
    // Most modules hold a token every five or six bytes.
    const std::size_t expected = std::min(src.size() / 5 + 1, kChunkTokens);
    out_.tokens.reserve(expected);
    out_.spans.reserve(expected);
  }

  TokenList run() {
    // A host that stops the work (an interrupt point every few thousand
    // steps) gets no tokens but the Eof; the caller asks the watch again.
    for (std::uint32_t steps = 1; pos_ < src_.size(); ++steps) {
      step();
      if ((steps & 4095u) == 0 && !interrupt_point()) return stopped();
    }
    emit(VbaTokenKind::Eof, cp_);
    if (full_.empty()) return std::move(out_);
    // The chunks joined into one list, a chunk at a time.
    std::size_t total = out_.tokens.size();
    for (const TokenList& chunk : full_) total += chunk.tokens.size();
    TokenList joined;
    joined.tokens.reserve(total);
    joined.spans.reserve(total);
    full_.push_back(std::move(out_));
    for (TokenList& chunk : full_) {
      if (!interrupt_point()) {
        release_in_background(std::move(joined));
        return stopped();
      }
      std::move(chunk.tokens.begin(), chunk.tokens.end(), std::back_inserter(joined.tokens));
      joined.spans.insert(joined.spans.end(), chunk.spans.begin(), chunk.spans.end());
      chunk = TokenList{};
    }
    return joined;
  }

 private:
  // Tokens are collected in chunks of this many, joined at the end: growing
  // one list of millions of tokens would move all of them at each doubling,
  // a step too long to be interrupted.
  static constexpr std::size_t kChunkTokens = std::size_t{1} << 16;

  std::string_view src_;
  std::size_t pos_ = 0;    // byte position
  std::uint32_t cp_ = 0;   // character position
  TokenList out_;          // the chunk being filled (never empty once a token is emitted)
  std::vector<TokenList> full_;

  TokenList stopped() {
    // Millions of tokens take a while to free: the stop is reported at once.
    if (!full_.empty()) release_in_background(std::move(full_));
    TokenList list;
    list.tokens.push_back(VbaToken{});
    list.spans.push_back(TokenSpan{cp_, cp_});
    return list;
  }

  char at(std::size_t pos) const { return pos < src_.size() ? src_[pos] : '\0'; }

  // Moves past one character (one byte for ASCII, one scalar value otherwise).
  void advance_char() {
    if (static_cast<unsigned char>(src_[pos_]) < 0x80) {
      ++pos_;
    } else {
      (void)utf8_next(src_, pos_);
    }
    ++cp_;
  }
  void advance_ascii(std::size_t n = 1) {
    pos_ += n;
    cp_ += static_cast<std::uint32_t>(n);
  }

  VbaToken& emit(VbaTokenKind kind, std::uint32_t start) {
    if (out_.tokens.size() == kChunkTokens) {
      full_.push_back(std::move(out_));
      out_ = TokenList{};
      out_.tokens.reserve(kChunkTokens);
      out_.spans.reserve(kChunkTokens);
    }
    out_.tokens.push_back(VbaToken{kind, 0, 0, {}});
    out_.spans.push_back(TokenSpan{start, cp_});
    return out_.tokens.back();
  }
  void emit_simple(VbaTokenKind kind, std::size_t length) {
    const std::uint32_t start = cp_;
    advance_ascii(length);
    emit(kind, start);
  }

  void step() {
    const char c = src_[pos_];
    const std::uint32_t start = cp_;
    switch (c) {
      case ' ': case '\t': advance_ascii(); return;
      case '\n': advance_ascii(); newline(start); return;
      case '\r':
        advance_ascii();
        if (at(pos_) == '\n') advance_ascii();
        newline(start);
        return;
      case '"': string_literal(); return;
      case '\'': skip_comment(); return;
      case '<':
        if (at(pos_ + 1) == '>') return emit_simple(VbaTokenKind::Ne, 2);
        if (at(pos_ + 1) == '=') return emit_simple(VbaTokenKind::Le, 2);
        return emit_simple(VbaTokenKind::Lt, 1);
      case '>':
        if (at(pos_ + 1) == '=') return emit_simple(VbaTokenKind::Ge, 2);
        return emit_simple(VbaTokenKind::Gt, 1);
      case '=': return emit_simple(VbaTokenKind::Eq, 1);
      case ':':
        if (at(pos_ + 1) == '=') return emit_simple(VbaTokenKind::ColonEq, 2);
        return emit_simple(VbaTokenKind::Colon, 1);
      case '&': return emit_simple(VbaTokenKind::Amp, 1);
      case '(': return emit_simple(VbaTokenKind::LParen, 1);
      case ')': return emit_simple(VbaTokenKind::RParen, 1);
      case '*': return emit_simple(VbaTokenKind::Star, 1);
      case '+': return emit_simple(VbaTokenKind::Plus, 1);
      case ',': return emit_simple(VbaTokenKind::Comma, 1);
      case '-': return emit_simple(VbaTokenKind::Minus, 1);
      case '.': return emit_simple(VbaTokenKind::Dot, 1);
      case '/': return emit_simple(VbaTokenKind::Slash, 1);
      case '\\': return emit_simple(VbaTokenKind::Backslash, 1);
      case '^': return emit_simple(VbaTokenKind::Caret, 1);
      case '_': continuation(); return;
      case '#':
        if (!date_literal()) advance_ascii();
        return;
      default: break;
    }
    if (is_ascii_digit(c)) return number();
    if (is_ascii_letter(c)) return identifier();
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t next = pos_;
      if (is_alphabetic(utf8_next(src_, next))) return identifier();
    }
    // Anything else is dropped: type suffixes, brackets, control characters.
    advance_char();
  }

  // A run of line breaks (blank and comment-only lines included) is one Newline.
  void newline(std::uint32_t start) {
    if (!out_.tokens.empty() && out_.tokens.back().kind == VbaTokenKind::Newline) return;
    emit(VbaTokenKind::Newline, start);
  }

  void string_literal() {
    const std::uint32_t start = cp_;
    advance_ascii();
    std::string text;
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c == '"') {
        if (at(pos_ + 1) == '"') {
          text.push_back('"');
          advance_ascii(2);
          continue;
        }
        advance_ascii();
        break;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        text.push_back(c);
        advance_ascii();
      } else {
        utf8_append(text, utf8_next(src_, pos_));
        ++cp_;
      }
    }
    emit(VbaTokenKind::Str, start).text = std::move(text);
  }

  // "_" joins the next line to this one when only blanks stand between it and
  // the line break; otherwise it and the blanks are dropped.
  void continuation() {
    advance_ascii();
    while (at(pos_) == ' ' || at(pos_) == '\t') advance_ascii();
    if (at(pos_) == '\n') {
      advance_ascii();
    } else if (at(pos_) == '\r') {
      advance_ascii();
      if (at(pos_) == '\n') advance_ascii();
    }
  }

  void number() {
    const std::uint32_t start = cp_;
    const std::size_t begin = pos_;
    while (is_ascii_digit(at(pos_))) advance_ascii();
    bool fraction = false;
    if (at(pos_) == '.' && is_ascii_digit(at(pos_ + 1))) {
      fraction = true;
      advance_ascii();
      while (is_ascii_digit(at(pos_))) advance_ascii();
    }
    const std::string_view digits = src_.substr(begin, pos_ - begin);
    if (!fraction) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        emit(VbaTokenKind::Int, start).int_value = value;
        return;
      }
    }
    // Digits, with or without a fraction: always a number, correctly rounded
    // (an integer beyond the largest double reads as infinity).
    const double value = parse_decimal_float(digits).value_or(0.0);
    emit(VbaTokenKind::Float, start).float_value = value;
  }

  // A letter, then letters, digits, underscores and combining marks; stored
  // lower-cased with the full Unicode mapping, so «Größe» and «GRÖSSE» differ
  // but «größe» and «GRÖßE» are one name.
  void identifier() {
    const std::uint32_t start = cp_;
    const std::size_t begin = pos_;
    bool ascii = true;
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (static_cast<unsigned char>(c) < 0x80) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') break;
        advance_ascii();
        continue;
      }
      std::size_t next = pos_;
      if (!continues_identifier(utf8_next(src_, next))) break;
      ascii = false;
      pos_ = next;
      ++cp_;
    }
    const std::string_view word = src_.substr(begin, pos_ - begin);
    if (ascii && starts_remark(word)) {
      skip_comment();
      return;
    }
    emit(VbaTokenKind::Ident, start).text = ascii ? ascii_lower(word) : to_lower(word);
  }

  // «Rem text» where a statement starts is a comment, as an apostrophe is.
  // Calls without parentheses make this matter: «Rem some words» would
  // otherwise read as a call of a procedure named rem.
  bool starts_remark(std::string_view word) const {
    if (word.size() != 3 || !ascii_iequals(word, "rem")) return false;
    const char next = at(pos_);
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && pos_ < src_.size()) return false;
    if (out_.tokens.empty()) return true;
    const VbaTokenKind last = out_.tokens.back().kind;
    return last == VbaTokenKind::Newline || last == VbaTokenKind::Colon;
  }

  void skip_comment() {
    while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') advance_char();
  }

  // «#1/2/2024#», «#2024-01-02#», «#1/2/2024 10:30 AM#», «#10 PM#»: a "#"
  // that does not end a name or a number (there it is a type suffix, as in
  // «x#» or «1#»), followed by a digit, by date characters only and by a
  // closing "#" on the same line. The literal is checked by the parser.
  bool date_literal() {
    if (!out_.tokens.empty() && out_.spans.back().end == cp_) {
      switch (out_.tokens.back().kind) {
        case VbaTokenKind::Ident: case VbaTokenKind::Int: case VbaTokenKind::Float:
        case VbaTokenKind::RParen:
          return false;
        default: break;
      }
    }
    std::size_t p = pos_ + 1;
    while (at(p) == ' ' || at(p) == '\t') ++p;
    if (!is_ascii_digit(at(p))) return false;
    bool separator = false;
    while (p < src_.size() && date_literal_char(src_[p])) {
      // A date separator, a time separator, or the letters of AM or PM.
      separator = separator || (!is_ascii_digit(src_[p]) && src_[p] != ' ' && src_[p] != '\t' && src_[p] != '.');
      ++p;
    }
    if (at(p) != '#' || p >= src_.size() || !separator) return false;
    const std::uint32_t start = cp_;
    const std::string_view inner = src_.substr(pos_ + 1, p - pos_ - 1);
    advance_ascii(p + 1 - pos_);
    emit(VbaTokenKind::Date, start).text = std::string(inner);
    return true;
  }
};

}  // namespace

std::string_view token_kind_name(VbaTokenKind kind) {
  static constexpr std::string_view kNames[] = {
      "Int",    "Float",  "Str",   "Ident", "Eq",    "Ne",       "Lt",        "Le",   "Gt",
      "Ge",     "Plus",   "Minus", "Star",  "Slash", "Amp",      "Backslash", "Caret", "LParen",
      "RParen", "Comma",  "Dot",   "ColonEq", "Colon", "Newline", "Eof",      "Date"};
  return kNames[static_cast<std::size_t>(kind)];
}

bool VbaToken::operator==(const VbaToken& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case VbaTokenKind::Int: return int_value == other.int_value;
    case VbaTokenKind::Float: return float_value == other.float_value;
    case VbaTokenKind::Str: case VbaTokenKind::Ident: case VbaTokenKind::Date:
      return text == other.text;
    default: return true;
  }
}

void append_token_debug_text(std::string& out, const VbaToken& token) {
  out.append(token_kind_name(token.kind));
  switch (token.kind) {
    case VbaTokenKind::Int:
      out.push_back('(');
      out.append(std::to_string(token.int_value));
      out.push_back(')');
      return;
    case VbaTokenKind::Float:
      out.push_back('(');
      append_float_debug_text(out, token.float_value);
      out.push_back(')');
      return;
    case VbaTokenKind::Str: case VbaTokenKind::Ident:
      out.push_back('(');
      append_debug_quote(out, token.text);
      out.push_back(')');
      return;
    case VbaTokenKind::Date:
      out.append("(#");
      out.append(token.text);
      out.append("#)");
      return;
    default: return;
  }
}

std::string token_debug_text(const VbaToken& token) {
  std::string out;
  append_token_debug_text(out, token);
  return out;
}

TokenList tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace quarvid
