#include "formula/functions/criteria.h"

#include <algorithm>
#include <vector>

#include "formula/eval.h"
#include "formula/functions/arg_helpers.h"
#include "formula/functions/families.h"
#include "types/interrupt_watch.h"
#include "types/typed_number.h"
#include "types/unicode.h"

namespace quarvid {

// One step of a pattern with "?": a literal character or any one character.
// Not file-local: WildcardProgram, which the header declares, holds them.
enum class WildcardTokenKind : std::uint8_t { Literal, One };
struct WildcardToken {
  WildcardTokenKind kind;
  char32_t cp;
};

namespace {

bool is_escapable(char c) { return c == '*' || c == '?' || c == '~'; }

}  // namespace

struct WildcardProgram {
  bool has_one = false;             // a "?" decides the strategy
  std::vector<std::string> pieces;  // without "?": the literal runs between stars
  // With "?": the runs of literals and "?" between stars, one step per
  // pattern character.
  std::vector<std::vector<WildcardToken>> segments;
  // The matching steps taken since the last interrupt point: a long pattern
  // over long texts may take seconds in one call. Once the host said stop,
  // every match gives up at its first step.
  mutable std::uint64_t steps = 0;
  mutable bool stopped = false;
};

namespace {

// The runs of literals and "?" between a pattern's stars, one step per
// pattern character, "~" escapes read.
std::vector<std::vector<WildcardToken>> pattern_segments(std::string_view pattern) {
  const std::vector<char32_t> p = utf8_decode(pattern);
  std::vector<std::vector<WildcardToken>> segments(1);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'~' && i + 1 < p.size() && (p[i + 1] == U'*' || p[i + 1] == U'?' || p[i + 1] == U'~')) {
      segments.back().push_back({WildcardTokenKind::Literal, p[++i]});
    } else if (c == U'*') {
      segments.emplace_back();
    } else if (c == U'?') {
      segments.back().push_back({WildcardTokenKind::One, 0});
    } else {
      segments.back().push_back({WildcardTokenKind::Literal, c});
    }
  }
  return segments;
}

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
  program->segments = pattern_segments(pattern);
  return program;
}

// Counts `steps` of matching work: every kInterruptTextSlice of them is an
// interrupt point. False once the host said stop: the match gives up and
// answers "no match", and the scan it serves fails on its own check
// (interrupt_seen) before that answer is used.
bool keep_matching(const WildcardProgram& program, std::uint64_t steps) {
  if (program.stopped) return false;
  if ((program.steps += steps) < kInterruptTextSlice) return true;
  program.steps = 0;
  program.stopped = !interrupt_point();
  return !program.stopped;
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

// The split-and-search strategy over a text of `size` units and the runs
// of a pattern between its stars, linear in the text for the usual short
// runs; at(pos, run) says whether a run stands at `pos`. The first and last
// runs are anchored at the text's ends, and each middle run is taken at its
// first place after the one before: a match leaves them there if it exists
// at all.
template <typename Run, typename At>
bool match_runs(std::size_t size, const std::vector<Run>& runs, const WildcardProgram& program, At&& at) {
  const Run& first = runs.front();
  if (runs.size() == 1) return size == first.size() && at(0, first);
  const Run& last = runs.back();
  if (size < first.size() + last.size()) return false;
  if (!at(0, first) || !at(size - last.size(), last)) return false;
  std::size_t pos = first.size();
  const std::size_t end = size - last.size();
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    const Run& run = runs[i];
    if (run.empty()) continue;
    bool found = false;
    for (; pos + run.size() <= end; ++pos) {
      if (!keep_matching(program, run.size())) return false;
      if (at(pos, run)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    pos += run.size();
  }
  return true;
}

// "*" and literal pieces only: the runs are bytes.
bool match_pieces(std::string_view text, const WildcardProgram& program, bool fold) {
  return match_runs(text.size(), program.pieces, program,
                    [&](std::size_t pos, const std::string& piece) { return piece_at(text, pos, piece, fold); });
}

// Whether a run of literals and "?" stands in the text at `pos`.
bool segment_at(const std::vector<char32_t>& text, std::size_t pos, const std::vector<WildcardToken>& segment) {
  for (std::size_t k = 0; k < segment.size(); ++k)
    if (segment[k].kind == WildcardTokenKind::Literal && text[pos + k] != segment[k].cp) return false;
  return true;
}

// A pattern with "?": the runs are characters, "?" among the literals.
bool match_segments(std::string_view upper, const WildcardProgram& program) {
  const std::vector<char32_t> text = utf8_decode(upper);
  return match_runs(text.size(), program.segments, program,
                    [&](std::size_t pos, const std::vector<WildcardToken>& segment) {
                      return segment_at(text, pos, segment);
                    });
}

// Matches a text that is not upper-cased yet against a compiled pattern.
bool run_wildcard(std::string_view text, const WildcardProgram& program) {
  if (!program.has_one && is_ascii(text)) return match_pieces(text, program, true);
  if (!keep_matching(program, text.size())) return false;
  const std::string upper = to_upper(text);
  if (!program.has_one) return match_pieces(upper, program, false);
  return match_segments(upper, program);
}

}  // namespace

namespace {

Criterion of_kind(Criterion::Kind kind, CompareOp op) {
  Criterion c;
  c.kind = kind;
  c.op = op;
  return c;
}

Criterion number_criterion(CompareOp op, double x) {
  Criterion c = of_kind(Criterion::Kind::Number, op);
  c.number = x;
  return c;
}

Criterion value_criterion(Criterion::Kind kind, CompareOp op, Value v) {
  Criterion c = of_kind(kind, op);
  c.value = std::move(v);
  return c;
}

Criterion text_criterion(Criterion::Kind kind, CompareOp op, std::string text) {
  Criterion c = of_kind(kind, op);
  c.text = std::move(text);
  if (kind == Criterion::Kind::Wildcard) c.program = compile_wildcard(c.text);
  return c;
}

// A "~" is a pattern's too: "a~~b" stands for the text "a~b", as "~*" for a
// star, where an equal text would look for the two tildes.
bool has_wildcard(std::string_view text) { return text.find_first_of("*?~") != std::string_view::npos; }

// The criterion an operator and the text after it make. `plain`: no
// operator was written; `database`: a database's criteria cell, where a
// plain text selects the texts beginning with it.
Criterion criterion_of_text(CompareOp op, std::string_view rest, bool plain, bool database) {
  using K = Criterion::Kind;
  const bool equality = op == CompareOp::Eq || op == CompareOp::Ne;
  if (rest.empty()) {
    // The empty text selects blanks and empty texts; "=" alone blanks only,
    // "<>" alone every value that is not blank; an ordering alone nothing.
    if (!plain && equality) return of_kind(K::Blank, op);
    return text_criterion(K::Text, op, {});
  }
  if (const auto error = error_kind_from_text_any_case(rest)) return value_criterion(K::Error, op, Value::error(*error));
  if (ascii_ieq(rest, "TRUE")) return value_criterion(K::Boolean, op, Value::boolean(true));
  if (ascii_ieq(rest, "FALSE")) return value_criterion(K::Boolean, op, Value::boolean(false));
  if (equality && has_wildcard(rest)) {
    std::string pattern = to_upper(rest);
    if (plain && database) {
      // "begins with": a star after the pattern. A lone "~" at its end is a
      // literal "~" that would escape that star: it is doubled first.
      std::size_t tildes = 0;
      while (tildes < pattern.size() && pattern[pattern.size() - 1 - tildes] == '~') ++tildes;
      if (tildes % 2 == 1) pattern.push_back('~');
      pattern.push_back('*');
    }
    return text_criterion(K::Wildcard, op, std::move(pattern));
  }
  if (const auto x = typed_number(rest)) return number_criterion(op, *x);
  if (plain && database) return text_criterion(K::Prefix, op, std::string(rest));
  return text_criterion(K::Text, op, std::string(rest));
}

Criterion parse(const Value& criteria, bool database) {
  using K = Criterion::Kind;
  if (criteria.is_str()) {
    const std::string_view s = criteria.as_str();
    if (const auto lead = leading_compare_op(s)) return criterion_of_text(lead->op, s.substr(lead->length), false, database);
    return criterion_of_text(CompareOp::Eq, s, true, database);
  }
  // A reference to an empty cell is the number 0.
  if (criteria.is_empty()) return number_criterion(CompareOp::Eq, 0.0);
  if (is_list_number(criteria)) return number_criterion(CompareOp::Eq, list_number(criteria));
  if (criteria.is_boolean()) return value_criterion(K::Boolean, CompareOp::Eq, criteria);
  if (criteria.is_error()) return value_criterion(K::Error, CompareOp::Eq, criteria);
  return value_criterion(K::Other, CompareOp::Eq, criteria);
}

// Whether `value` is of the operand's kind and equal to it (`op` Eq), or
// ordered against it as `op` asks; "<>" is left to criterion_matches.
bool number_matches(const Value& value, CompareOp op, double number) {
  if (is_list_number(value)) return compare_with(op, list_number(value), number);
  // An equality also selects the texts that read as the number; an ordering
  // compares numbers only.
  if (op != CompareOp::Eq || !value.is_str()) return false;
  const auto y = typed_number(value.as_str());
  return y && *y == number;
}

bool boolean_matches(const Value& value, CompareOp op, const Value& operand) {
  return value.is_boolean() &&
         compare_with(op, static_cast<int>(value.as_boolean()), static_cast<int>(operand.as_boolean()));
}

bool text_matches(const Value& value, CompareOp op, const std::string& text) {
  if (op == CompareOp::Eq) {
    if (value.is_str()) return ascii_ieq(value.as_str(), text);
    return value.is_empty() && text.empty();
  }
  // Texts ordered case-insensitively, nothing else.
  if (text.empty() || !value.is_str()) return false;
  return compare_with(op, ascii_icompare(value.as_str(), text), 0);
}

// What the criterion selects with `op` in place of its own operator, which
// is never Ne.
bool selects(const Value& value, const Criterion& c, CompareOp op) {
  switch (c.kind) {
    case Criterion::Kind::Blank: return value.is_empty();
    case Criterion::Kind::Number: return number_matches(value, op, c.number);
    case Criterion::Kind::Boolean: return boolean_matches(value, op, c.value);
    // Errors have no order.
    case Criterion::Kind::Error:
      return op == CompareOp::Eq && value.is_error() && value.as_error() == c.value.as_error();
    case Criterion::Kind::Text: return text_matches(value, op, c.text);
    // A pattern matches texts only.
    case Criterion::Kind::Wildcard: return value.is_str() && pattern_matches(value.as_str(), c);
    case Criterion::Kind::Prefix: return value.is_str() && ascii_istarts_with(value.as_str(), c.text);
    case Criterion::Kind::Other: return lookup_equal(value, c.value);
  }
  return false;
}

}  // namespace

Criterion parse_criterion(const Value& criteria) { return parse(criteria, false); }
Criterion parse_database_criterion(const Value& criteria) { return parse(criteria, true); }

bool criterion_matches(const Value& value, const Criterion& criterion) {
  if (criterion.op == CompareOp::Ne) {
    // "<>23" leaves out the numbers equal to 23 only: the texts that read as
    // 23, which "23" selects, are kept, as the applications count them.
    if (criterion.kind == Criterion::Kind::Number)
      return !(is_list_number(value) && list_number(value) == criterion.number);
    // Any other "<>x" selects exactly the values "x" does not.
    return !selects(value, criterion, CompareOp::Eq);
  }
  return selects(value, criterion, criterion.op);
}

std::optional<Criterion> lookup_pattern(const Value& lookup) {
  if (!lookup.is_str() || !has_wildcard(lookup.as_str())) return std::nullopt;
  return text_criterion(Criterion::Kind::Wildcard, CompareOp::Eq, to_upper(lookup.as_str()));
}

bool pattern_matches(std::string_view text, const Criterion& criterion) {
  return run_wildcard(text, *criterion.program);
}

PatternHead pattern_head(const Criterion& criterion) {
  const WildcardProgram& program = *criterion.program;
  PatternHead head;
  if (!program.has_one) {
    // The runs between stars: the first is the beginning, and the pattern
    // is no more than it when every run after it is empty.
    head.text = program.pieces.front();
    head.then_anything = program.pieces.size() > 1 &&
                         std::all_of(program.pieces.begin() + 1, program.pieces.end(),
                                     [](const std::string& piece) { return piece.empty(); });
    return head;
  }
  for (const WildcardToken& token : program.segments.front()) {
    if (token.kind == WildcardTokenKind::One) break;
    utf8_append(head.text, token.cp);
  }
  return head;
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
  const auto program = compile_wildcard(pattern);
  if (!program->has_one) return match_pieces(text, *program, false);
  return match_segments(text, *program);
}

std::optional<std::size_t> pattern_position(const std::vector<char32_t>& text, std::string_view pattern,
                                            std::size_t from) {
  const auto segments = pattern_segments(pattern);
  const std::vector<WildcardToken>& head = segments.front();
  // The runs after the first star, each placed as late as it goes, the last
  // first: the head may end where the first of them then starts, and no
  // placement leaves it more room.
  std::size_t limit = text.size();
  for (std::size_t i = segments.size() - 1; i >= 1; --i) {
    const std::vector<WildcardToken>& run = segments[i];
    if (run.empty()) continue;
    if (run.size() > limit) return std::nullopt;
    std::size_t at = limit - run.size();
    while (!segment_at(text, at, run)) {
      if (at == 0) return std::nullopt;
      --at;
    }
    limit = at;
  }
  for (std::size_t p = from; p <= limit && head.size() <= limit - p; ++p)
    if (segment_at(text, p, head)) return p;
  return std::nullopt;
}

}  // namespace quarvid

namespace quarvid {

// Criteria are a service of the conditional functions; no names of their own.
void register_criteria_functions(FunctionTable&) {}

}  // namespace quarvid
