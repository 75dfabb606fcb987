#include <cmath>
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

TEST(Criteria, ParsesEachForm) {
  using K = Criterion::Kind;
  struct P { Value in; K kind; };
  const std::vector<P> cases = {
      {num(5), K::Equals},           {Value::empty(), K::Equals},  {Value::boolean(true), K::Equals},
      {txt("5"), K::NumberEquals},   {txt("1e3"), K::NumberEquals}, {txt("abc"), K::TextEquals},
      {txt(""), K::TextEquals},      {txt("=5"), K::NumberEquals},   {txt("<>abc"), K::TextNotEquals},
      {txt("<>"), K::TextNotEquals}, {txt("<>a*"), K::TextNotEquals}, {txt("a*"), K::Wildcard},
      {txt("a?c"), K::Wildcard},     {txt(">=5"), K::Compare},     {txt(">a*"), K::Compare},
      {txt("<>5"), K::Compare},      {txt(">"), K::Compare},
  };
  for (const P& c : cases) EXPECT_EQ(parse_criterion(c.in).kind, c.kind) << c.in.as_number();
  const Criterion ge = parse_criterion(txt(">=2.5"));
  EXPECT_EQ(ge.op, CompareOp::Ge);
  EXPECT_EQ(ge.operand, 2.5);
  EXPECT_TRUE(std::isnan(parse_criterion(txt(">abc")).operand));
  EXPECT_EQ(parse_criterion(txt("=")).kind, K::Equals);
  EXPECT_EQ(parse_criterion(txt("=abc")).kind, K::TextEquals);
  EXPECT_TRUE(parse_criterion(txt("5")).value.is_integer());
  EXPECT_TRUE(parse_criterion(txt("5.5")).value.is_float());
  EXPECT_EQ(parse_criterion(txt("é*")).text, "É*");
  EXPECT_EQ(parse_criterion(txt("<>a*")).text, "a*");
}

TEST(Criteria, MatchesValuesByKind) {
  const std::vector<MatchCase> cases = {
      // A text that reads as a number selects numbers and dates equal to it,
      // and the texts written as it (A-Z folded); a number selects numbers.
      {txt("5"), num(5), true},
      {txt("5"), flt(5.0), true},
      {txt("5"), Value::date(5), true},
      {txt("5"), txt("5"), true},
      {txt("5"), txt("5.0"), false},
      {txt("5"), txt(" 5"), false},
      {txt("1e3"), txt("1E3"), true},
      {txt("1e3"), txt("1000"), false},
      {txt("5"), Value::empty(), false},
      {txt("5"), Value::boolean(true), false},
      {txt("5.5"), flt(5.5), true},
      {num(5), num(5), true},
      {num(5), txt("5"), false},
      // "=x" asks for values equal to x; "=" alone for empty cells.
      {txt("=5"), txt("=5"), false},
      {txt("=5"), num(5), true},
      {txt("=5"), txt("5"), true},
      {txt("=abc"), txt("ABC"), true},
      {txt("="), Value::empty(), true},
      {txt("="), txt("a"), false},
      {txt("="), num(0), false},
      // Comparisons: numbers only; empty cells and text are no numbers.
      {txt(">=5"), num(7), true},
      {txt(">=5"), txt("7"), false},
      {txt(">=5"), txt("5"), false},
      {txt("<=5"), txt("5"), false},
      {txt(">=5"), txt("abc"), false},
      {txt(">=5"), Value::error(ErrorKind::NA), false},
      {txt("<5"), Value::empty(), false},
      {txt("<5"), num(4), true},
      {txt("<5"), Value::boolean(true), true},
      {txt("<5"), Value::date(3), true},
      {txt(">"), num(1), false},
      {txt(">="), num(1), false},
      // A text operand orders texts, case-insensitively, and nothing else.
      {txt(">abc"), txt("b"), true},
      {txt(">abc"), txt("ABA"), false},
      {txt(">abc"), num(5), false},
      // Not-equal to a number: everything that is not that number.
      {txt("<>5"), Value::empty(), true},
      {txt("<>5"), num(4), true},
      {txt("<>5"), num(5), false},
      {txt("<>5"), txt("abc"), true},
      {txt("<>5"), Value::error(ErrorKind::NA), true},
      {txt("<>5"), txt("5"), false},
      {txt("<>5"), txt("5.0"), true},
      {txt("<>$1,000"), txt("$1,000"), false},
      {txt("<>$1,000"), num(1000), false},
      {txt("<>$1,000"), txt("1000"), true},
      {txt("<>0"), Value::empty(), true},
      // Text equality folds A-Z only, no trimming.
      {txt("abc"), txt("ABC"), true},
      {txt("abc"), txt("aBc"), true},
      {txt("abc"), txt("abc "), false},
      {txt("é"), txt("É"), false},
      {txt("TRUE"), Value::boolean(true), true},
      {txt("TRUE"), txt("true"), true},
      {Value::boolean(true), txt("TRUE"), false},
      {Value::boolean(true), Value::boolean(true), true},
      {txt("<>abc"), txt("ABC"), false},
      {txt("<>abc"), Value::empty(), true},
      {txt("<>abc"), num(1), true},
      {txt("<>"), Value::empty(), false},
      {txt("<>"), txt(""), false},
      {txt("<>"), txt("x"), true},
      {txt(""), Value::empty(), true},
      {txt(""), txt(""), true},
      {txt(""), txt("a"), false},
      {Value::empty(), Value::empty(), true},
      {Value::empty(), txt(""), false},
      {Value::error(ErrorKind::NA), Value::error(ErrorKind::NA), false},
      {txt("1e3"), num(1000), true},
      // A criteria text reads as a number typed into a cell; "nan" is a word.
      {txt("nan"), txt("NaN"), true},
      {txt("nan"), num(0), false},
      {txt(" 10 "), num(10), true},
      {txt(" 10 "), txt(" 10 "), true},
      {txt(" 10 "), txt("10"), false},
      {txt("40%"), flt(0.4), true},
      {txt("40%"), txt("40%"), true},
      {txt("(5)"), num(-5), true},
      {txt("(5)"), txt("(5)"), true},
      {txt("2024-01-15"), txt("2024-01-15"), true},
      {txt(">=$1,000"), num(1500), true},
      {txt("2024-01-15"), Value::date(45306), true},
      {txt(">2024-01-01"), Value::date(45306), true},
      {txt("<1:30"), flt(0.05), true},
      // Wildcards work on the upper-cased text of any value.
      {txt("*"), Value::empty(), true},
      {txt("*"), num(12), true},
      {txt("a?c"), txt("ABC"), true},
      {txt("a?c"), txt("abbc"), false},
      {txt("é*"), txt("É"), true},
      {txt("1*"), num(12), true},
      {txt("<>a*"), txt("a*"), false},
      {txt("<>a*"), txt("abc"), true},
  };
  for (const MatchCase& c : cases) {
    const Criterion crit = parse_criterion(c.criteria);
    EXPECT_EQ(criterion_matches(c.candidate, crit), c.expected)
        << "criteria " << (c.criteria.is_str() ? c.criteria.as_str() : "(value)") << " candidate kind "
        << static_cast<int>(c.candidate.kind());
  }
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
      {"=COUNTIF(A1:A5,\"*\")", I(5)},
      {"=COUNTIF(A1:A5,\">=5\")", I(1)},       // the text "5" is not a number
      {"=COUNTIF(A1:A5,\"5\")", I(1)},         // ... but it is the text written "5"
      {"=COUNTIF(A1:A5,A2)", I(1)},
      {"=COUNTIF(A1:A5,\"<>5\")", I(4)},
      {"=COUNTIF(A1:A5,A3)", I(1)},            // an empty cell as criteria: Empty only
      {"=COUNTIF(A1:A5,B1:B2)", I(0)},
      {"=COUNTIF(A1:A5)", Fails("COUNTIF requires 2 arguments")},
  };
  check_cases(s, cases);
}

}  // namespace
}  // namespace quarvid
