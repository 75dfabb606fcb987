#include "formula/functions/criteria.h"

#include <cmath>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "formula/eval.h"
#include "formula/functions/families.h"

namespace quarvid {

Criterion Criterion::equals(Value v) {
  Criterion c;
  c.kind = Kind::Equals;
  c.value = std::move(v);
  return c;
}
Criterion Criterion::number_equals(Value v) {
  Criterion c;
  c.kind = Kind::NumberEquals;
  c.value = std::move(v);
  return c;
}
Criterion Criterion::text_equals(std::string t) {
  Criterion c;
  c.kind = Kind::TextEquals;
  c.text = std::move(t);
  return c;
}
Criterion Criterion::text_not_equals(std::string t) {
  Criterion c;
  c.kind = Kind::TextNotEquals;
  c.text = std::move(t);
  return c;
}
Criterion Criterion::wildcard(std::string upper_pattern) {
  Criterion c;
  c.kind = Kind::Wildcard;
  c.text = std::move(upper_pattern);
  return c;
}
Criterion Criterion::compare(CompareOp op, double operand) {
  Criterion c;
  c.kind = Kind::Compare;
  c.op = op;
  c.operand = operand;
  return c;
}

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;

// The number a criteria text reads as, or NaN when it reads as none.
double criteria_number(std::string_view text, bool& reads) {
  reads = false;
  if (text.empty()) return std::nan("");
  auto n = to_number(Value::str(std::string(text)));
  if (!n) return std::nan("");
  reads = true;
  return *n;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes UTF-8 into scalar values; a stray byte stands for itself.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 2) { len = 1; cp = b; break; }
      cp = (cp << 6) | (cb & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// "*" and literal pieces only: the split-and-search strategy, linear in the text.
bool match_pieces(std::string_view text, const std::vector<std::string>& pieces) {
  if (pieces.size() == 1) return text == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  std::size_t pos = first.size();
  const std::size_t end = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    const std::string_view window = text.substr(pos, end - pos);
    const std::size_t found = window.find(piece);
    if (found == std::string_view::npos) return false;
    pos += found + piece.size();
  }
  return true;
}

enum class TokenKind : std::uint8_t { Literal, Star, One };
struct Token {
  TokenKind kind;
  char32_t cp;
};

// Pattern with "?": a rolling dynamic-programming row over the pattern.
bool match_tokens(std::string_view text, const std::vector<Token>& tokens) {
  const std::vector<char32_t> t = decode_utf8(text);
  const std::size_t m = tokens.size();
  std::vector<char> prev(m + 1, 0), cur(m + 1, 0);
  prev[0] = 1;
  for (std::size_t j = 1; j <= m; ++j) prev[j] = tokens[j - 1].kind == TokenKind::Star && prev[j - 1];
  for (std::size_t i = 1; i <= t.size(); ++i) {
    cur[0] = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      const Token& tok = tokens[j - 1];
      switch (tok.kind) {
        case TokenKind::Star: cur[j] = prev[j] || cur[j - 1]; break;
        case TokenKind::One: cur[j] = prev[j - 1]; break;
        case TokenKind::Literal: cur[j] = prev[j - 1] && t[i - 1] == tok.cp; break;
      }
    }
    std::swap(prev, cur);
  }
  return prev[m] != 0;
}

bool text_criterion_equal(const Value& value, const std::string& t) {
  if (value.is_str()) return ascii_ieq(value.as_str(), t);
  if (value.is_empty()) return t.empty();
  return ascii_ieq(to_text(value), t);
}

bool compare_number(double d, CompareOp op, double x) {
  switch (op) {
    case CompareOp::Gt: return d > x;
    case CompareOp::Ge: return d >= x;
    case CompareOp::Lt: return d < x;
    case CompareOp::Le: return d <= x;
    case CompareOp::Ne: return std::fabs(d - x) > kMachineEpsilon;
  }
  return false;
}

}  // namespace

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string upper_full(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Criterion parse_criterion(const Value& criteria) {
  if (!criteria.is_str()) return Criterion::equals(criteria);
  const std::string& s = criteria.as_str();
  const std::string_view sv = s;
  bool reads = false;
  auto compare_rest = [&](CompareOp op, std::size_t prefix) {
    return Criterion::compare(op, criteria_number(sv.substr(prefix), reads));
  };
  if (sv.starts_with(">=")) return compare_rest(CompareOp::Ge, 2);
  if (sv.starts_with("<=")) return compare_rest(CompareOp::Le, 2);
  if (sv.starts_with("<>")) {
    const double x = criteria_number(sv.substr(2), reads);
    if (reads) return Criterion::compare(CompareOp::Ne, x);
    return Criterion::text_not_equals(std::string(sv.substr(2)));
  }
  if (sv.starts_with("<")) return compare_rest(CompareOp::Lt, 1);
  if (sv.starts_with(">")) return compare_rest(CompareOp::Gt, 1);
  if (sv.find_first_of("*?") != std::string_view::npos) return Criterion::wildcard(upper_full(sv));
  const double x = criteria_number(sv, reads);
  if (reads) return Criterion::number_equals(normalize_number(x));
  return Criterion::text_equals(s);
}

bool criterion_matches(const Value& value, const Criterion& criterion) {
  switch (criterion.kind) {
    case Criterion::Kind::Equals:
    case Criterion::Kind::NumberEquals:
      return lookup_equal(value, criterion.value);
    case Criterion::Kind::TextEquals:
      return text_criterion_equal(value, criterion.text);
    case Criterion::Kind::TextNotEquals:
      return !text_criterion_equal(value, criterion.text);
    case Criterion::Kind::Wildcard:
      return wildcard_match(upper_full(value.is_str() ? std::string_view(value.as_str())
                                                      : std::string_view(to_text(value))),
                            criterion.text);
    case Criterion::Kind::Compare: {
      const double x = criterion.operand;
      if (std::isnan(x)) return false;
      // A text is never read as a number here, and an empty cell is no
      // number: only "not equal" selects them (neither equals the operand).
      if (value.is_str() || value.is_empty()) return criterion.op == CompareOp::Ne;
      auto d = to_number(value);
      // An error value (or an array) is not equal to any number either.
      if (!d) return criterion.op == CompareOp::Ne;
      return compare_number(*d, criterion.op, x);
    }
  }
  return false;
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
  // Resolve "~" escapes while splitting; "?" decides the strategy.
  bool has_one = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '~' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '*' || pattern[i + 1] == '?' || pattern[i + 1] == '~')) {
      ++i;
    } else if (pattern[i] == '?') {
      has_one = true;
      break;
    }
  }
  if (!has_one) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == '~' && i + 1 < pattern.size() &&
          (pattern[i + 1] == '*' || pattern[i + 1] == '?' || pattern[i + 1] == '~')) {
        pieces.back().push_back(pattern[++i]);
      } else if (c == '*') {
        pieces.emplace_back();
      } else {
        pieces.back().push_back(c);
      }
    }
    return match_pieces(text, pieces);
  }
  const std::vector<char32_t> p = decode_utf8(pattern);
  std::vector<Token> tokens;
  tokens.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'~' && i + 1 < p.size() && (p[i + 1] == U'*' || p[i + 1] == U'?' || p[i + 1] == U'~')) {
      tokens.push_back({TokenKind::Literal, p[++i]});
    } else if (c == U'*') {
      if (tokens.empty() || tokens.back().kind != TokenKind::Star) tokens.push_back({TokenKind::Star, 0});
    } else if (c == U'?') {
      tokens.push_back({TokenKind::One, 0});
    } else {
      tokens.push_back({TokenKind::Literal, c});
    }
  }
  return match_tokens(text, tokens);
}

}  // namespace quarvid

namespace quarvid {

// Criteria are a service of the conditional functions; no names of their own.
void register_criteria_functions(FunctionTable&) {}

}  // namespace quarvid
