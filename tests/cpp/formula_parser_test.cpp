/*
 * Checks the formula parser by turning its results into short strings and comparing them with
 * tables of expected ones. A text goes through parse_shape, which prints the tree with show or
 * puts "ERR: " before the failure message, so accepted and refused formulas are tested the same
 * way. Where references stand in the text is checked separately, through the occurrences that
 * parse_formula_with_refs lists. The last test covers the nesting limits and the destruction of a
 * very deep tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "formula/parser.h"

namespace quarvid {
namespace {

// A compact S-expression of a tree, to compare shapes in one string.
std::string show(const FormulaExpr& e) {
  using K = FormulaExpr::Kind;
  // Prints one corner, column before row, with "$" before each absolute part: $A$1 becomes $C1$R1.
  // The flag selects the second corner of a range.
  auto ref = [](const FormulaExpr& n, bool second) {
    std::string s;
    if (second ? n.col_abs2 : n.col_abs1) s += '$';
    s += "C" + std::to_string(second ? n.col2 : n.col1);
    if (second ? n.row_abs2 : n.row_abs1) s += '$';
    s += "R" + std::to_string(second ? n.row2 : n.row1);
    return s;
  };
  switch (e.kind) {
    case K::Number: {
      std::string s = std::to_string(e.number);
      // std::to_string writes six decimals, so 1.250000 is cut to 1.25, and 1.000000 to "1." and
      // then to 1. The point is always there to stop the search, so zeros of the whole part
      // survive.
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    }
    // Quotes inside the text are not doubled again, so the formula "a""b" is shown as "a"b".
    case K::Text: return "\"" + e.text + "\"";
    case K::Bool: return e.boolean ? "TRUE" : "FALSE";
    // The test is whether a sheet was given, not whether its name is empty: ''!A1 prints as !C1R1,
    // distinct from a plain C1R1.
    case K::CellRef: return (e.sheet ? e.sheet->name + "!" : "") + ref(e, false);
    case K::RangeRef: return (e.sheet ? e.sheet->name + "!" : "") + ref(e, false) + ":" + ref(e, true);
    case K::Neg: return "(neg " + show(e.children[0]) + ")";
    case K::Binary: {
      // Both arrays are indexed by enumerator value, so their order must follow the enums; a value
      // inserted in the middle would print wrong signs. A comparison takes its sign from the
      // second array.
      static const char* ops[] = {"+", "-", "*", "/", "?", "&"};
      static const char* comparisons[] = {"=", "<>", "<", "<=", ">", ">="};
      const char* op = e.op == FormulaBinOp::Compare ? comparisons[static_cast<int>(e.compare)]
                                                     : ops[static_cast<int>(e.op)];
      return std::string("(") + op + " " + show(e.children[0]) + " " + show(e.children[1]) + ")";
    }
    // A bare name is a call without arguments in the tree, so PI and PI() print alike.
    case K::Call: {
      std::string s = e.text + "(";
      for (std::size_t i = 0; i < e.children.size(); ++i) s += (i ? "," : "") + show(e.children[i]);
      return s + ")";
    }
  }
  // Reached only by a kind without a case above.
  return "?";
}

std::string parse_shape(const std::string& text) {
  auto r = parse_formula(text);
  return r ? show(*r) : "ERR: " + r.error().message;
}

TEST(FormulaParser, ShapesOfValidFormulas) {
  // The expected shapes fix precedence and grouping: a sign binds tighter than "*", then come "*"
  // and "/", "+" and "-", "&", and comparisons last, with equal ranks grouping to the left. LOG10
  // alone is a cell, column 12*676 + 15*26 + 7 = 8509, but before "(" it is a function. Range
  // corners stay in the order written.
  const std::pair<const char*, const char*> cases[] = {
      {" =  1 + 2 ", "(+ 1 2)"},
      {"==1", "1"},
      {"1=2=3", "(= (= 1 2) 3)"},
      {"A1&B1=C1", "(= (& C1R1 C2R1) C3R1)"},
      {"-2*3", "(* (neg 2) 3)"},
      {"1--2", "(- 1 (neg 2))"},
      {"+5", "5"},
      {"1<=2", "(<= 1 2)"},
      {"1<>2", "(<> 1 2)"},
      {"1>=2", "(>= 1 2)"},
      {"1<2", "(< 1 2)"},
      {"1>2", "(> 1 2)"},
      {"a1", "C1R1"},
      {"$a$1", "$C1$R1"},
      {"XFD1048576", "C16384R1048576"},
      {"A1 : B2", "C1R1:C2R2"},
      {"B2:A1", "C2R2:C1R1"},
      {"\"a\"\"b\"", "\"a\"b\""},
      {"PI", "PI()"},
      {"PI()", "PI()"},
      {"pi ( )", "PI()"},
      {"LOG10(100)", "LOG10(100)"},
      {"LOG10", "C8509R10"},
      {"A1 (2)", "A1(2)"},
      {"NORM.DIST(1,2,3,TRUE)", "NORM.DIST(1,2,3,TRUE)"},
      {"true", "TRUE"},
      {"False", "FALSE"},
      {"TRUE()", "TRUE"},
      {"false( )", "FALSE"},
      {"TRUE(1)", "TRUE(1)"},
      {"1.", "1"},
      {"1.25", "1.25"},
      {"SUM( 1 , 2 )", "SUM(1,2)"},
      {"Sheet1!A1", "Sheet1!C1R1"},
      {"'My Sheet'!A1:B2", "My Sheet!C1R1:C2R2"},
      {"'It''s'!B2", "It's!C2R2"},
      {"''!A1", "!C1R1"},
      {"_x!A1", "_x!C1R1"},
      {"Données!A1", "Données!C1R1"},
      {"(((1)))", "1"},
      {"-SUM(1,-2)*2", "(* (neg SUM(1,(neg 2))) 2)"},
      {"-(1+2)&3", "(& (neg (+ 1 2)) 3)"},
      {"1+2*3-4/5&6=7", "(= (& (- (+ 1 (* 2 3)) (/ 4 5)) 6) 7)"},
      {"SUM((1),(2+3),F(G(4)))", "SUM(1,(+ 2 3),F(G(4)))"},
      // Names with underscores, periods and digits are function names (an
      // unknown one evaluates to #NAME?), never references.
      {"T.INV.2T(1)", "T.INV.2T(1)"},
      {"my_func(A1)", "MY_FUNC(C1R1)"},
      {"_Foo(1)", "_FOO(1)"},
      {"LOG10.X(2)", "LOG10.X(2)"},
      {"A1B(1)", "A1B(1)"},
      {"Tax_Rate*2", "(* TAX_RATE() 2)"},
      {"A1:B2+1", "(+ C1R1:C2R2 1)"},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(parse_shape(text), shape) << text;
}

TEST(FormulaParser, FailureMessages) {
  // Positions count from 0 in characters after the leading "=" is removed: in "=SUM(1))" the
  // surplus parenthesis is at 6. The accented case gives 4 where bytes would give 5. A line break
  // is not skipped like a blank, only one sign may precede an operand, and numbers take neither an
  // exponent nor a leading point.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Unexpected end of formula"},
      {"=", "Unexpected end of formula"},
      {"1+", "Unexpected end of formula"},
      {"SUM(", "Unexpected end of formula"},
      {"= =1", "Unexpected character: '='"},
      {"1 2", "Unexpected input at position 2: '2'"},
      {"=SUM(1))", "Unexpected input at position 6: ')'"},
      {"1\n+2", "Unexpected input at position 1: '\n+2'"},
      {"1+\n2", "Unexpected character: '\n'"},
      {"A:A", "Unexpected input at position 1: ':A'"},
      {"'abc", "Unterminated sheet name (missing closing ')"},
      {"'abc'+1", "Unexpected character: '''"},
      {"Sheet1! A1", "Expected column letters in range"},
      {"Sheet1!A", "Expected row number after 'A' in range"},
      {"A1:B", "Expected row number after 'B' in range"},
      {"\"abc", "Unterminated string literal"},
      {"SUM(1,,2)", "Unexpected character: ','"},
      {"SUM(1,)", "Unexpected character: ')'"},
      {"SUM(1;2)", "Expected ')' after arguments of 'SUM'"},
      {"(1", "Expected ')'"},
      {"--1", "Unexpected character: '-'"},
      {"+-1", "Unexpected character: '-'"},
      {"1.5.2", "Unexpected input at position 3: '.2'"},
      {".5", "Unexpected character: '.'"},
      {"1E5", "Unexpected input at position 1: 'E5'"},
      {"$", "Expected column letters after '$'"},
      {"$1", "Expected column letters after '$'"},
      {"$A", "Expected row number after 'A'"},
      {"A$", "Expected row number after 'A'"},
      {"Sheet1!A1:Sheet1!B2", "Unexpected input at position 16: '!B2'"},
      {"Sheet1!A1(2)", "Unexpected input at position 9: '(2)'"},
      {"A1 B(1)", "Unexpected input at position 3: 'B(1)'"},
      {"Sheet 1!A1", "Unexpected input at position 6: '1!A1'"},
      {"é1", "Unexpected character: 'é'"},
      {"#N/A", "Unexpected character: '#'"},
      {"é+A1 2", "Unexpected character: 'é'"},
      {"ÄÖ&1 2", "Unexpected character: 'Ä'"},
      {"\"é\" 2", "Unexpected input at position 4: '2'"},
      // Other workbooks, whatever sheet of this workbook their sheet names.
      {"[1]Sheet1!A1", "References to other workbooks are not evaluated"},
      {"1+[1]'my data'!B5", "References to other workbooks are not evaluated"},
      {"[1]!Name", "References to other workbooks are not evaluated"},
      {"['file:///C:/x.ods']Tabelle1!A2", "References to other workbooks are not evaluated"},
      {"'[Book.xlsx]Sheet1'!A1", "References to other workbooks are not evaluated"},
      {"SUM('C:\\x\\[B.xlsx]S'!A1:B2)", "References to other workbooks are not evaluated"},
      {"[@Qty]", "Unexpected character: '['"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_shape(text), std::string("ERR: ") + message) << text;
}

// Letters and digits that name no cell of the sheet (row 0, a column past
// XFD, a row past 1,048,576) are a name, as applications read them, also as
// a corner of a range or after a sheet prefix: the formula's value is #NAME?
// (names are not resolved), never a cell read. The edits' reference reader
// draws the same line.
TEST(FormulaParser, ReferencesOutsideTheSheetAreNames) {
  // Such names print with "()" as calls without arguments. If either corner is outside the sheet,
  // the whole range becomes one name, sheet prefix and quotes included. 4294967296 is 2^32, a row
  // that would wrap to 0 in 32 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"A0", "A0()"},
      {"a0+1", "(+ A0() 1)"},
      {"$A$0", "$A$0()"},
      {"A$0", "A$0()"},
      {"XFE1", "XFE1()"},
      {"Global1", "GLOBAL1()"},
      {"A1048577", "A1048577()"},
      {"A4294967296", "A4294967296()"},
      {"ZZZZZZZZZZ1", "ZZZZZZZZZZ1()"},
      {"A0:A3", "A0:A3()"},
      {"A1:a0", "A1:A0()"},
      {"SUM(XFE1:XFE2)", "SUM(XFE1:XFE2())"},
      {"SUM(A1:A1048577)", "SUM(A1:A1048577())"},
      {"Sheet1!A0", "SHEET1!A0()"},
      {"'My Sheet'!A1:$XFE$1", "'MY SHEET'!A1:$XFE$1()"},
      // The sheet's last cells and column, and names before "(", are as before.
      {"XFD1048576", "C16384R1048576"},
      {"A1:XFD1", "C1R1:C16384R1"},
      {"LOG10", "C8509R10"},
      {"A0(1)", "A0(1)"},
      {"GLOBAL1(1)", "GLOBAL1(1)"},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(parse_shape(text), shape) << text;
  // A name is no reference: only A1 is listed.
  auto parsed = parse_formula_with_refs("A0+A1+XFE1:XFE2");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->refs.size(), 1u);
  // Spans are half-open: A0 takes 0 to 2, "+" is at 2, and A1 takes 3 to 5.
  EXPECT_EQ(parsed->refs[0].span, (TextSpan{3, 5}));
}

TEST(FormulaParser, ReferenceSpansCountCharactersOfTheTrimmedText) {
  auto parsed = parse_formula_with_refs("=A1+Sheet2!$B$3:C4");
  ASSERT_TRUE(parsed);
  // The size is asserted, not just expected, because the elements are read by index next.
  ASSERT_EQ(parsed->refs.size(), 2u);
  const RefOccurrence& cell = parsed->refs[0];
  EXPECT_EQ(cell.kind, RefOccurrence::Kind::CellRef);
  EXPECT_EQ(cell.span, (TextSpan{0, 2}));
  EXPECT_FALSE(cell.sheet);
  const RefOccurrence& range = parsed->refs[1];
  EXPECT_EQ(range.kind, RefOccurrence::Kind::RangeRef);
  ASSERT_TRUE(range.sheet);
  EXPECT_EQ(range.sheet->start, 3u);
  EXPECT_EQ(range.sheet->end, 9u);
  // The span of a reference leaves out its sheet, which has its own: Sheet2 is 3 to 9, "!" is at
  // 9, and the range runs from 10 to 17 with its colon at 14.
  EXPECT_EQ(range.span, (TextSpan{10, 17}));
  EXPECT_EQ(range.first, (TextSpan{10, 14}));
  EXPECT_EQ(range.second, (TextSpan{15, 17}));
  EXPECT_TRUE(range.col_abs1 && range.row_abs1 && !range.col_abs2 && !range.row_abs2);
  EXPECT_EQ(range.row1, 3u);
  EXPECT_EQ(range.col2, 3u);

  // Multi-byte characters count once; the quoted name keeps its quotes.
  auto quoted = parse_formula_with_refs("  =\"ééé\"&'Zoë''s'!B2 : C3&D4");
  ASSERT_TRUE(quoted);
  ASSERT_EQ(quoted->refs.size(), 2u);
  ASSERT_TRUE(quoted->refs[0].sheet);
  // raw is the spelling in the formula, with quotes and doubled apostrophes; name is the sheet's
  // name with both undone.
  EXPECT_EQ(quoted->refs[0].sheet->raw, "'Zoë''s'");
  EXPECT_EQ(quoted->refs[0].sheet->name, "Zoë's");
  EXPECT_EQ(quoted->refs[0].sheet->start, 6u);
  EXPECT_EQ(quoted->refs[0].sheet->end, 14u);
  // The blanks around the colon belong to the range's span, so it covers 15 to 22 although the two
  // corners take only four characters.
  EXPECT_EQ(quoted->refs[0].span, (TextSpan{15, 22}));
  EXPECT_EQ(quoted->refs[0].second, (TextSpan{20, 22}));
  EXPECT_EQ(quoted->refs[1].span, (TextSpan{23, 25}));
  // The no-break space and the ideographic space are trimmed like ordinary blanks, and both equals
  // signs are dropped.
  EXPECT_EQ(formula_body("\u00a0 ==A1\u3000"), "A1");
}

TEST(FormulaParser, DepthIsBoundedAndDeepTreesAreFreedWithoutRecursion) {
  const std::string too_deep = "Formula is nested too deeply (more than " + std::to_string(kMaxFormulaDepth) + " levels)";
  // Flat text still makes a deep tree, since each "+" takes everything before it as its left
  // operand.
  std::string chain = "A1";
  for (int i = 0; i < 100000; ++i) chain += "+A1";
  EXPECT_EQ(parse_shape(chain), "ERR: " + too_deep);
  std::string parens(100000, '(');
  // The parentheses are never closed, yet the depth message is expected, so the limit must act on
  // the way in, before a missing ")" is noticed.
  EXPECT_EQ(parse_shape(parens + "1"), "ERR: " + too_deep);

  const std::string calls_too_deep = "Formula nests function calls too deeply (more than " +
                                     std::to_string(kMaxCallNesting) + " levels)";
  std::string nested;
  for (std::uint32_t i = 0; i < kMaxCallNesting; ++i) nested += "F(";
  // Exactly kMaxCallNesting calls are accepted; the next line adds one more around them and leaves
  // all of them open.
  EXPECT_TRUE(parse_formula(nested + "1" + std::string(kMaxCallNesting, ')')));
  EXPECT_EQ(parse_shape("F(" + nested + "1"), "ERR: " + calls_too_deep);

  std::string ok_chain = "1";
  // Starting at 1 gives kMaxFormulaDepth operands in all, the deepest chain accepted; one more
  // "+1" is refused.
  for (std::uint32_t i = 1; i < kMaxFormulaDepth; ++i) ok_chain += "+1";
  EXPECT_TRUE(parse_formula(ok_chain));
  EXPECT_FALSE(parse_formula(ok_chain + "+1"));

  // A hand-built degenerate tree far beyond the parser's bound is torn down
  // without exhausting the stack.
  FormulaExpr root;
  FormulaExpr* tip = &root;
  // Built with a loop, because recursion here would use up the stack itself. tip stays valid
  // because each children vector receives one element and never grows again. Nothing is asserted
  // afterwards: the check is that root's destructor, run at the end of the test, returns.
  for (int i = 0; i < 1'000'000; ++i) {
    tip->kind = FormulaExpr::Kind::Neg;
    tip->children.emplace_back();
    tip = &tip->children.back();
  }
}

}  // namespace
}  // namespace quarvid
