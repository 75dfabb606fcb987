#include "formula/functions/criteria.h"

#include <cmath>
#include <vector>

#include "formula/eval.h"
#include "formula/functions/families.h"
#include "types/unicode.h"

namespace quarvid {

namespace {
std::shared_ptr<const WildcardProgram> compile_wildcard(std::string_view pattern);
}  // namespace

namespace {
Criterion of_kind(Criterion::Kind kind, Value value = {}, std::string text = {}) {
  Criterion c;
  c.kind = kind;
  c.value = std::move(value);
  c.text = std::move(text);
  return c;
}
}  // namespace

Criterion Criterion::equals(Value v) { return of_kind(Kind::Equals, std::move(v)); }
Criterion Criterion::number_equals(Value v, std::string as_written) {
  return of_kind(Kind::NumberEquals, std::move(v), std::move(as_written));
}
Criterion Criterion::text_equals(std::string t) { return of_kind(Kind::TextEquals, {}, std::move(t)); }
Criterion Criterion::text_not_equals(std::string t) { return of_kind(Kind::TextNotEquals, {}, std::move(t)); }
Criterion Criterion::wildcard(std::string upper_pattern) {
  Criterion c = of_kind(Kind::Wildcard, {}, std::move(upper_pattern));
  c.program = compile_wildcard(c.text);
  return c;
}
Criterion Criterion::compare(CompareOp op, double operand, std::string as_written) {
  Criterion c;
  c.kind = Kind::Compare;
  c.op = op;
  c.operand = operand;
  c.text = std::move(as_written);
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

enum class TokenKind : std::uint8_t { Literal, Star, One };
struct Token {
  TokenKind kind;
  char32_t cp;
};

bool is_escapable(char c) { return c == '*' || c == '?' || c == '~'; }

}  // namespace

struct WildcardProgram {
  bool has_one = false;             // a "?" decides the strategy
  std::vector<std::string> pieces;  // without "?": the literal runs between stars
  std::vector<Token> tokens;        // with "?": one step per pattern character
};

namespace {

std::shared_ptr<const WildcardProgram> compile_wildcard(std::string_view pattern) {
  auto program = std::make_shared<WildcardProgram>();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '~' && i + 1 < pattern.size() && is_escapable(pattern[i + 1])) {
      ++i;
    } else if (pattern[i] == '?') {
      program->has_one = true;
      break;
    }
  }
  if (!program->has_one) {
    program->pieces.emplace_back();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == '~' && i + 1 < pattern.size() && is_escapable(pattern[i + 1])) {
        program->pieces.back().push_back(pattern[++i]);
      } else if (c == '*') {
        program->pieces.emplace_back();
      } else {
        program->pieces.back().push_back(c);
      }
    }
    return program;
  }
  const std::vector<char32_t> p = utf8_decode(pattern);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'~' && i + 1 < p.size() && (p[i + 1] == U'*' || p[i + 1] == U'?' || p[i + 1] == U'~')) {
      program->tokens.push_back({TokenKind::Literal, p[++i]});
    } else if (c == U'*') {
      if (program->tokens.empty() || program->tokens.back().kind != TokenKind::Star)
        program->tokens.push_back({TokenKind::Star, 0});
    } else if (c == U'?') {
      program->tokens.push_back({TokenKind::One, 0});
    } else {
      program->tokens.push_back({TokenKind::Literal, c});
    }
  }
  return program;
}

// Byte equality, the text side upper-cased on the fly when `fold` is set
// (ASCII texts only: their full upper-case mapping is the ASCII one).
bool piece_at(std::string_view text, std::size_t pos, std::string_view piece, bool fold) {
  for (std::size_t k = 0; k < piece.size(); ++k) {
    const char c = fold ? ascii_upper(text[pos + k]) : text[pos + k];
    if (c != piece[k]) return false;
  }
  return true;
}

// "*" and literal pieces only: the split-and-search strategy, linear in the
// text for the usual short pieces.
bool match_pieces(std::string_view text, const std::vector<std::string>& pieces, bool fold) {
  if (pieces.size() == 1) return text.size() == pieces[0].size() && piece_at(text, 0, pieces[0], fold);
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!piece_at(text, 0, first, fold)) return false;
  if (!piece_at(text, text.size() - last.size(), last, fold)) return false;
  std::size_t pos = first.size();
  const std::size_t end = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    bool found = false;
    for (; pos + piece.size() <= end; ++pos) {
      if (piece_at(text, pos, piece, fold)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    pos += piece.size();
  }
  return true;
}

// Pattern with "?": a rolling dynamic-programming row over the pattern.
bool match_tokens(std::string_view text, const std::vector<Token>& tokens) {
  const std::vector<char32_t> t = utf8_decode(text);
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

// Matches a text that is not upper-cased yet against a compiled pattern.
bool run_wildcard(std::string_view text, const WildcardProgram& program) {
  if (!program.has_one && is_ascii(text)) return match_pieces(text, program.pieces, true);
  const std::string upper = upper_full(text);
  if (!program.has_one) return match_pieces(upper, program.pieces, false);
  return match_tokens(upper, program.tokens);
}

bool text_criterion_equal(const Value& value, const std::string& t) {
  if (value.is_str()) return ascii_ieq(value.as_str(), t);
  if (value.is_empty()) return t.empty();
  return ascii_ieq(to_text(value), t);
}

}  // namespace

bool criteria_compare(double value, CompareOp op, double operand) {
  if (op == CompareOp::Ne) return std::fabs(value - operand) > kMachineEpsilon;
  return compare_with(op, value, operand);
}

Criterion parse_criterion(const Value& criteria) {
  if (!criteria.is_str()) return Criterion::equals(criteria);
  const std::string& s = criteria.as_str();
  const std::string_view sv = s;
  bool reads = false;
  if (const auto lead = leading_compare_op(sv)) {
    const std::string_view rest = sv.substr(lead->length);
    switch (lead->op) {
      case CompareOp::Ne: {
        const double x = criteria_number(rest, reads);
        if (reads) return Criterion::compare(CompareOp::Ne, x, std::string(rest));
        return Criterion::text_not_equals(std::string(rest));
      }
      case CompareOp::Eq: {
        // "=" alone asks for empty cells; "=x" for values equal to x.
        if (rest.empty()) return Criterion::equals(Value::empty());
        if (rest.find_first_of("*?") != std::string_view::npos) return Criterion::wildcard(upper_full(rest));
        const double x = criteria_number(rest, reads);
        if (reads) return Criterion::number_equals(normalize_number(x), std::string(rest));
        return Criterion::text_equals(std::string(rest));
      }
      default: return Criterion::compare(lead->op, criteria_number(rest, reads), std::string(rest));
    }
  }
  if (sv.find_first_of("*?") != std::string_view::npos) return Criterion::wildcard(upper_full(sv));

  const double x = criteria_number(sv, reads);
  if (reads) return Criterion::number_equals(normalize_number(x), s);
  return Criterion::text_equals(s);
}

bool criterion_matches(const Value& value, const Criterion& criterion) {
  switch (criterion.kind) {
    case Criterion::Kind::Equals: return lookup_equal(value, criterion.value);
    case Criterion::Kind::NumberEquals:
      if (value.is_str()) return ascii_ieq(value.as_str(), criterion.text);
      return lookup_equal(value, criterion.value);
    case Criterion::Kind::TextEquals:
      return text_criterion_equal(value, criterion.text);
    case Criterion::Kind::TextNotEquals:
      return !text_criterion_equal(value, criterion.text);
    case Criterion::Kind::Wildcard: {
      const std::shared_ptr<const WildcardProgram> own =
          criterion.program ? nullptr : compile_wildcard(criterion.text);
      const WildcardProgram& program = criterion.program ? *criterion.program : *own;
      if (value.is_str()) return run_wildcard(value.as_str(), program);
      return run_wildcard(to_text(value), program);
    }
    case Criterion::Kind::Compare: {
      const double x = criterion.operand;
      if (std::isnan(x)) {
        // A text operand: texts ordered case-insensitively, nothing else.
        if (criterion.text.empty() || !value.is_str()) return false;
        const int c = ascii_icompare(value.as_str(), criterion.text);
        return criteria_compare(static_cast<double>(c), criterion.op, 0.0);
      }
      // A text is never read as a number here, and an empty cell is no
      // number: only "not equal" selects them, except the text the operand
      // was written as.
      if (value.is_str()) return criterion.op == CompareOp::Ne && !ascii_ieq(value.as_str(), criterion.text);
      if (value.is_empty()) return criterion.op == CompareOp::Ne;
      auto d = to_number(value);
      // An error value (or an array) is not equal to any number either.
      if (!d) return criterion.op == CompareOp::Ne;
      return criteria_compare(*d, criterion.op, x);
    }
  }
  return false;
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
  const auto program = compile_wildcard(pattern);
  if (!program->has_one) return match_pieces(text, program->pieces, false);
  return match_tokens(text, program->tokens);
}

}  // namespace quarvid

namespace quarvid {

// Criteria are a service of the conditional functions; no names of their own.
void register_criteria_functions(FunctionTable&) {}

}  // namespace quarvid
