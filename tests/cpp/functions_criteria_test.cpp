#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/criteria.h"
#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

struct MatchCase {
  Value criteria;
  Value candidate;
  bool expected;
};

Value txt(const char* s) { return Value::str(s); }
Value num(std::int64_t i) { return Value::integer(i); }
Value flt(double d) { return Value::floating(d); }

// Each case's candidate against its criteria as `parse` reads them.
void expect_matches(const std::vector<MatchCase>& cases, Criterion (*parse)(const Value&)) {
  for (const MatchCase& c : cases)
    EXPECT_EQ(criterion_matches(c.candidate, parse(c.criteria)), c.expected)
        << "criteria " << describe(EvalResult(c.criteria)) << ", candidate " << describe(EvalResult(c.candidate));
}

TEST(Criteria, ParsesEachForm) {
  using K = Criterion::Kind;
  using Op = CompareOp;
  struct P { Value in; K kind; Op op; };
  const std::vector<P> cases = {
      {num(5), K::Number, Op::Eq},
      {Value::empty(), K::Number, Op::Eq},  // a reference to an empty cell is 0
      {Value::date(5), K::Number, Op::Eq},
      {Value::boolean(true), K::Boolean, Op::Eq},
      {Value::error(ErrorKind::NA), K::Error, Op::Eq},
      {txt("5"), K::Number, Op::Eq},
      {txt("=5"), K::Number, Op::Eq},
      {txt("<>5"), K::Number, Op::Ne},
      {txt(">=5"), K::Number, Op::Ge},
      {txt("abc"), K::Text, Op::Eq},
      {txt(""), K::Text, Op::Eq},
      {txt("="), K::Blank, Op::Eq},
      {txt("<>"), K::Blank, Op::Ne},
      {txt(">"), K::Text, Op::Gt},
      {txt("<>abc"), K::Text, Op::Ne},
      {txt(">a*"), K::Text, Op::Gt},  // an ordering takes no pattern
      {txt("a*"), K::Wildcard, Op::Eq},
      {txt("=a?c"), K::Wildcard, Op::Eq},
      {txt("<>a*"), K::Wildcard, Op::Ne},
      {txt("tRuE"), K::Boolean, Op::Eq},
      {txt("<=false"), K::Boolean, Op::Le},
      {txt("#N/A"), K::Error, Op::Eq},
      {txt("#name?"), K::Error, Op::Eq},  // an error's text, not a pattern
      {txt("<>#DIV/0!"), K::Error, Op::Ne},
  };
  for (const P& c : cases) {
    const Criterion crit = parse_criterion(c.in);
    EXPECT_EQ(crit.kind, c.kind) << describe(EvalResult(c.in));
    EXPECT_EQ(crit.op, c.op) << describe(EvalResult(c.in));
  }
  EXPECT_EQ(parse_criterion(txt(">=2.5")).number, 2.5);
  EXPECT_EQ(parse_criterion(txt("é*")).text, "É*");
  EXPECT_EQ(parse_criterion(txt("<>a*")).text, "A*");
  EXPECT_EQ(parse_criterion(txt("#name?")).value.as_error(), ErrorKind::Name);
}

// One row per rule, each with the values it must and must not select.
TEST(Criteria, MatchesValuesByKind) {
  const Value empty = Value::empty();
  const Value yes = Value::boolean(true), no = Value::boolean(false);
  const Value na = Value::error(ErrorKind::NA), div0 = Value::error(ErrorKind::DivZero);
  const std::vector<MatchCase> cases = {
      // An error criterion, or its text, selects that error and nothing else.
      {na, na, true},
      {na, div0, false},
      {txt("#N/A"), na, true},
      {txt("#N/A"), txt("#N/A"), false},
      {txt("#n/a"), na, true},
      {txt("=#DIV/0!"), div0, true},
      {txt("#NAME?"), Value::error(ErrorKind::Name), true},
      {txt("#NAME?"), txt("#NAMEX"), false},
      {txt("<>#N/A"), na, false},
      {txt("<>#N/A"), div0, true},
      {txt("<>#N/A"), empty, true},
      {txt("<#N/A"), na, false},
      // Orderings against a number select numbers (and Dates) only.
      {txt(">=5"), num(7), true},
      {txt(">=5"), Value::date(7), true},
      {txt(">=5"), txt("7"), false},
      {txt("<5"), txt("abc"), false},
      {txt("<5"), yes, false},
      {txt("<5"), no, false},
      {txt("<5"), empty, false},
      {txt("<5"), na, false},
      {txt("<1:30"), flt(0.05), true},
      {txt(">=$1,000"), num(1500), true},
      {txt(">2024-01-01"), Value::date(45306), true},
      // An ordering against a text orders texts, case-insensitively.
      {txt(">abc"), txt("b"), true},
      {txt(">abc"), txt("ABA"), false},
      {txt(">abc"), num(5), false},
      {txt(">"), txt("a"), false},
      {txt(">="), num(1), false},
      // A reference to an empty cell is the number 0.
      {empty, num(0), true},
      {empty, txt("0"), true},
      {empty, empty, false},
      {empty, txt(""), false},
      {empty, no, false},
      // "<>" alone: every value that is not blank.
      {txt("<>"), txt(""), true},
      {txt("<>"), na, true},
      {txt("<>"), empty, false},
      // "<>" with a number leaves out the numbers equal to it, exactly, and
      // nothing else: the texts that read as it stay.
      {txt("<>1"), yes, true},
      {txt("<>0"), no, true},
      {txt("<>0"), empty, true},
      {txt("<>5"), num(5), false},
      {txt("<>5"), Value::date(5), false},
      {txt("<>5"), num(4), true},
      {txt("<>5"), txt("5"), true},
      {txt("<>5"), txt("5x"), true},
      {txt("<>5"), na, true},
      {txt("<>$1,000"), txt(" 1000 "), true},
      {txt("<>$1,000"), num(1000), false},
      {txt("<>0.3"), flt(0.1 + 0.2), true},
      {txt("0.3"), flt(0.1 + 0.2), false},
      {txt("<>0.3"), flt(0.3), false},
      // TRUE and FALSE, in any case and after any operator, are Booleans.
      {txt("true"), yes, true},
      {txt("TRUE"), txt("true"), false},
      {txt("TRUE"), num(1), false},
      {txt("=False"), no, true},
      {txt("<>TRUE"), yes, false},
      {txt("<>TRUE"), txt("TRUE"), true},
      {txt("<>TRUE"), empty, true},
      {txt(">FALSE"), yes, true},
      {txt("<=TRUE"), no, true},
      {txt("<TRUE"), yes, false},
      {txt("<TRUE"), num(0), false},
      {yes, yes, true},
      {yes, txt("TRUE"), false},
      {yes, num(1), false},
      // A number selects the numbers equal to it and the texts that read as it.
      {num(5), txt("5"), true},
      {num(5), txt(" 5 "), true},
      {num(5), flt(5.0), true},
      {num(5), Value::date(5), true},
      {num(5), yes, false},
      {txt("5"), txt("5.0"), true},
      {txt("=5"), num(5), true},
      {txt("1e3"), txt("$1,000"), true},
      {txt("40%"), flt(0.4), true},
      {txt("(5)"), num(-5), true},
      {txt("2024-01-15"), Value::date(45306), true},
      {txt("5"), txt("abc"), false},
      {txt("5"), empty, false},
      {txt("nan"), txt("NaN"), true},  // "nan" is a word, not a number
      // Patterns, after "=" and "<>" too, select texts only.
      {txt("*"), txt("abc"), true},
      {txt("*"), txt(""), true},
      {txt("*"), empty, false},
      {txt("*"), num(12), false},
      {txt("*"), yes, false},
      {txt("12*"), txt("1213"), true},
      {txt("12*"), num(1213), false},
      {txt("a?c"), txt("ABC"), true},
      {txt("a?c"), txt("abbc"), false},
      {txt("=a*"), txt("ab"), true},
      {txt("<>*brown"), txt("Light BROWN"), false},
      {txt("<>*brown"), txt("brownish"), true},
      {txt("<>*brown"), num(1), true},
      {txt("<>*brown"), empty, true},
      {txt("~*"), txt("*"), true},
      {txt("~*"), txt("~x"), false},
      // Texts: A-Z folded, no trimming; "" also selects blanks, "=" alone blanks only.
      {txt("abc"), txt("aBc"), true},
      {txt("abc"), txt("abc "), false},
      {txt("é"), txt("É"), false},
      {txt("=abc"), txt("ABC"), true},
      {txt("<>abc"), txt("ABC"), false},
      {txt("<>abc"), empty, true},
      {txt("<>abc"), num(1), true},
      {txt(""), empty, true},
      {txt(""), txt(""), true},
      {txt(""), txt("a"), false},
      {txt("="), empty, true},
      {txt("="), txt(""), false},
      {txt("="), num(0), false},
  };
  expect_matches(cases, parse_criterion);
}

// In a database's criteria range a plain text selects the texts beginning
// with it; with an operator it is the criterion it is everywhere.
// "=x" and "<>x" split every value between them, in COUNTIF's criteria and
// in a database's criteria cells alike, but for the texts that read as a
// number x: "<>x" leaves out the equal numbers only, so both select those.
TEST(Criteria, EqualAndNotEqualSplitEveryValue) {
  const char* operands[] = {"23", "0.3", "0.30000000000000004", " 23 ", "$1,000", "2024-01-15", "-0", "TRUE",
                            "false", "#N/A", "#DIV/0!", "abc", "ABC", "a*", "?b?", "*", "~*", "~", ""};
  const std::vector<Value> values = {
      num(23), flt(23.000000000000004), flt(0.1 + 0.2), flt(0.3), num(0), flt(-0.0), num(1000), Value::date(45306),
      txt("23"), txt(" 23 "), txt("0.3"), txt("1e3"), txt("-0"), txt("2024-01-15"), Value::boolean(true),
      Value::boolean(false), txt("TRUE"), Value::error(ErrorKind::NA), Value::error(ErrorKind::DivZero),
      txt("#N/A"), txt("abc"), txt("Abc"), txt("abcd"), txt("a*"), txt("xbx"), txt("~"), txt("*"), txt(""),
      Value::empty(), flt(std::nan(""))};
  for (auto parse : {parse_criterion, parse_database_criterion}) {
    for (const char* operand : operands) {
      const Criterion equal = parse(Value::str(std::string("=") + operand));
      const Criterion not_equal = parse(Value::str(std::string("<>") + operand));
      for (const Value& v : values) {
        const bool both = equal.kind == Criterion::Kind::Number && v.is_str() && criterion_matches(v, equal);
        if (both) {
          EXPECT_TRUE(criterion_matches(v, not_equal)) << "\"" << operand << "\" against " << describe(EvalResult(v));
          continue;
        }
        EXPECT_NE(criterion_matches(v, equal), criterion_matches(v, not_equal))
            << "\"" << operand << "\" against " << describe(EvalResult(v));
      }
    }
  }
}

TEST(Criteria, DatabaseCriteriaCells) {
  const std::vector<MatchCase> cases = {
      {txt("Berlin"), txt("Berlin"), true},
      {txt("Berlin"), txt("BERLIN"), true},
      {txt("Berlin"), txt("Berlino"), true},
      {txt("Berlin"), txt(" Berlin"), false},
      {txt("Berlin"), txt("Berlín"), false},
      {txt("Berlin"), txt("Berl"), false},
      {txt("b"), txt("balpha"), true},
      {txt("b"), num(1), false},
      {txt("=Berlin"), txt("Berlino"), false},
      {txt("=Berlin"), txt("berlin"), true},
      {txt("<>Berlin"), txt("Berlino"), true},
      {txt("B*n"), txt("Berlino"), true},   // a pattern is a beginning too
      {txt("=B*n"), txt("Berlino"), false},
      {txt("a*~"), txt("aX~Y"), true},     // its trailing "~" stays a literal
      {txt("a*~"), txt("aX*"), false},
      {txt("10"), txt("10x"), false},      // a number stays a number
      {txt("10"), txt(" 10"), true},
      {txt("true"), Value::boolean(true), true},
      {txt(">=1"), Value::boolean(true), false},
      {txt(""), txt("x"), false},
  };
  expect_matches(cases, parse_database_criterion);
  EXPECT_EQ(parse_database_criterion(txt("Berlin")).kind, Criterion::Kind::Prefix);
}

TEST(Criteria, WildcardPatterns) {
  struct W { const char* text; const char* pattern; bool expected; };
  const std::vector<W> cases = {
      {"ABC", "A*B*C", true},     {"AXBYC", "A*B*C", true},  {"ACB", "A*B*C", false},
      {"ABA", "AB*BA", false},    {"ABBA", "AB*BA", true},   {"", "*", true},
      {"ANYTHING", "**", true},   {"ABC", "?BC", true},      {"BC", "?BC", false},
      {"ÉTÉ", "?T?", true},       {"ÉTÉ", "É*", true},       {"A", "A*?", false},
      {"AB", "A*?", true},        {"XYZ", "*Y*", true},      {"XZ", "*Y*", false},
      // "~" makes the next "*", "?" or "~" literal.
      {"*", "~*", true},          {"~ABC", "~*", false},     {"A*", "A~*", true},
      {"AB", "A~*", false},       {"?", "~?", true},         {"X", "~?", false},
      {"~", "~~", true},          {"~X", "~~*", true},       {"A~B", "A~B*", true},
      {"A*C", "A~*?", true},      {"ABC", "A~*?", false},    {"WHY?", "*~?", true},
      {"WHY", "*~?", false},
  };
  for (const W& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

TEST(Criteria, LongTextsMatchWithoutBlowup) {
  const std::string text(200000, 'A');
  EXPECT_TRUE(wildcard_match(text, "A*A*A"));
  EXPECT_FALSE(wildcard_match(text, "*B*"));
  EXPECT_TRUE(wildcard_match(std::string(2000, 'A'), "*?A"));
}

// The matcher places each run between stars at its first fit: on random
// patterns and texts it answers as the plain definition does, a table over
// every prefix of the pattern and of the text.
TEST(Criteria, WildcardsMatchAsTheirDefinitionSays) {
  const auto by_definition = [](const std::u32string& text, const std::u32string& pattern) {
    enum Kind { Literal, Star, One };
    std::vector<std::pair<Kind, char32_t>> steps;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char32_t c = pattern[i];
      if (c == U'~' && i + 1 < pattern.size() && std::u32string_view(U"*?~").find(pattern[i + 1]) != std::u32string_view::npos)
        steps.emplace_back(Literal, pattern[++i]);
      else if (c == U'*') steps.emplace_back(Star, 0);
      else if (c == U'?') steps.emplace_back(One, 0);
      else steps.emplace_back(Literal, c);
    }
    // matched[j][k]: the first j steps match the first k characters.
    std::vector<std::vector<char>> matched(steps.size() + 1, std::vector<char>(text.size() + 1, 0));
    matched[0][0] = 1;
    for (std::size_t j = 1; j <= steps.size(); ++j)
      for (std::size_t k = 0; k <= text.size(); ++k) {
        const auto [kind, c] = steps[j - 1];
        if (kind == Star) matched[j][k] = matched[j - 1][k] || (k > 0 && matched[j][k - 1]);
        else if (k > 0) matched[j][k] = matched[j - 1][k - 1] && (kind == One || text[k - 1] == c);
      }
    return matched[steps.size()][text.size()] != 0;
  };
  const auto utf8 = [](const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) out += c == U'É' ? "\xC3\x89" : std::string(1, static_cast<char>(c));
    return out;
  };
  std::mt19937 rng(53);
  const std::u32string pattern_letters = U"AB\u00C9*?~", text_letters = U"AB\u00C9*?~";
  const auto random_text = [&](const std::u32string& letters, std::size_t longest) {
    std::u32string s(std::uniform_int_distribution<std::size_t>(0, longest)(rng), U'A');
    for (char32_t& c : s) c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(rng)];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::u32string pattern = random_text(pattern_letters, 7), text = random_text(text_letters, 9);
    ASSERT_EQ(wildcard_match(utf8(text), utf8(pattern)), by_definition(text, pattern))
        << utf8(text) << " / " << utf8(pattern);
  }
}

TEST(Criteria, WildcardsUseTheFullUpperCaseMapping) {
  EXPECT_EQ(parse_criterion(txt("straße*")).text, "STRASSE*");
  EXPECT_TRUE(criterion_matches(txt("Strasse 1"), parse_criterion(txt("straße*"))));
  EXPECT_TRUE(criterion_matches(txt("ß"), parse_criterion(txt("ss*"))));
  EXPECT_TRUE(criterion_matches(txt("éa"), parse_criterion(txt("É?"))));
  // Plain text equality folds A-Z only.
  EXPECT_FALSE(criterion_matches(txt("ß"), parse_criterion(txt("SS"))));
}

TEST(Criteria, CountifThroughFormulas) {
  TestSheet s;
  s.set("A1", 1).set("A2", "5").set("A4", "").set("A5", 9);
  const Case cases[] = {
      {"=COUNTIF(A1:A5,\"<5\")", I(1)},        // the empty cells are no numbers
      {"=COUNTIF(A1:A5,\"\")", I(2)},          // the empty cell and the empty text
      {"=COUNTIF(A1:A5,\"*\")", I(2)},         // the texts, the empty text among them
      {"=COUNTIF(A1:A5,\">=5\")", I(1)},       // the text "5" is not a number
      {"=COUNTIF(A1:A5,\"5\")", I(1)},         // ... but it reads as 5
      {"=COUNTIF(A1:A5,A2)", I(1)},
      {"=COUNTIF(A1:A5,\"<>5\")", I(5)},      // no number 5: every cell, the text "5" too
      {"=COUNTIF(A1:A5,\"<>\")", I(4)},
      {"=COUNTIF(A1:A5,A3)", I(0)},            // an empty cell as criteria: the number 0
      {"=COUNTIF(A1:A5,B1:B2)", I(0)},
      {"=COUNTIF(A1:A5)", Fails("COUNTIF requires 2 arguments")},
  };
  check_cases(s, cases);
}

}  // namespace
}  // namespace quarvid
