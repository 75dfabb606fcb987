// The VBA built-in functions, called by name on evaluated arguments: their
// results, edge cases and exact messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/clock.h"
#include "vba_expression_cases.h"
#include "vm/vba/builtins.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

using vba_cases::expect_cases;

// Lookup is by exact lower-case name. A name that starts with "wsf_" and has no entry gets the
// WorksheetFunction message built from whatever follows the prefix, even when that is nothing. In
// the expected texts of this file, "! " marks an error and the rest is its message.
TEST(VbaBuiltins, Lookup) {
  EXPECT_NE(find_builtin("mid"), nullptr);
  EXPECT_EQ(find_builtin("Mid"), nullptr);  // names arrive lower-cased
  EXPECT_EQ(find_builtin("range"), nullptr);  // served by the interpreter
  std::vector<Value> none;
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("nosuch", none)), "! Unknown VBA function: 'nosuch'");
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("wsf_vlookup", none)),
            "! WorksheetFunction.vlookup is not implemented");
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("wsf_", none)), "! WorksheetFunction. is not implemented");
}

// Each built-in that checks its arity says so in its own words.
TEST(VbaBuiltins, ArityMessages) {
  // Some entries share a message: CInt and CLng name both, and CSng answers as CDbl. Round asks
  // for one argument because its digit count is optional.
  const std::pair<const char*, const char*> cases[] = {
      {"int", "INT requires 1 argument"},      {"fix", "Fix requires 1 argument"},
      {"sgn", "Sgn requires 1 argument"},      {"abs", "Abs requires 1 argument"},
      {"sqr", "Sqr requires 1 argument"},      {"str", "Str requires 1 argument"},
      {"val", "Val requires 1 argument"},      {"len", "Len requires 1 argument"},
      {"chr", "Chr requires 1 argument"},      {"asc", "Asc requires 1 argument"},
      {"ucase", "UCase requires 1 argument"},  {"lcase", "LCase requires 1 argument"},
      {"trim", "Trim requires 1 argument"},    {"ltrim", "LTrim requires 1 argument"},
      {"rtrim", "RTrim requires 1 argument"},  {"cint", "CInt/CLng requires 1 argument"},
      {"clng", "CInt/CLng requires 1 argument"}, {"cdbl", "CDbl requires 1 argument"},
      {"csng", "CDbl requires 1 argument"},    {"cstr", "CStr requires 1 argument"},
      {"cbool", "CBool requires 1 argument"},  {"round", "Round requires 1 argument"},
      {"typename", "TypeName requires 1 argument"}, {"vartype", "VarType requires 1 argument"},
      {"ubound", "UBound requires 1 argument"}, {"lbound", "LBound requires 1 argument"},
      {"mid", "Mid requires at least 2 arguments"}, {"left", "Left requires 2 arguments"},
      {"right", "Right requires 2 arguments"}, {"instr", "InStr requires at least 2 arguments"},
      {"replace", "Replace requires at least 3 arguments"}, {"iif", "IIf requires 3 arguments"},
      {"split", "Split requires at least 1 argument"}, {"join", "Join requires at least 1 argument"},
      {"format", "Format requires at least 1 argument"},
  };
  for (const auto& [name, message] : cases) {
    // An empty list makes the arity check speak first: a built-in that read its argument before
    // counting would go past the end.
    std::vector<Value> none;
    EXPECT_EQ(vba_cases::outcome(call_builtin_values(name, none)), std::string("! ") + message) << name;
  }
  // Built-ins that test a kind accept a missing argument rather than fail. IsNumeric() is False
  // although IsNumeric(Empty) is True, so a missing argument does not simply stand for Empty.
  expect_cases({
      {"Mid(\"a\")", "! Mid requires at least 2 arguments"},
      {"Replace(\"a\", \"b\")", "! Replace requires at least 3 arguments"},
      {"IIf(True, 1)", "! IIf requires 3 arguments"},
      {"Left(\"abc\", 1, 2)", "Str \"a\""},  // extra arguments are ignored
      {"IsArray()", "Bool False"},
      {"IsEmpty()", "Bool True"},
      {"IsNull()", "Bool False"},
      {"IsNumeric()", "Bool False"},
      {"Array()", "VbaArray(0 to -1) []"},
  });
}

// Int rounds down and Fix towards zero, so -2.5 gives -3 and -2. Both return an integer where the
// result fits; Int(1E+300) does not fit in 64 bits and stays a float. Sgn of NaN is 0, as NaN is
// neither above nor below zero, and Sqr(-1) yields NaN instead of an error.
TEST(VbaBuiltins, NumbersAndRounding) {
  // Round takes ties to the even neighbour: 2.5 goes to 2 and 3.5 to 4, while Round(1.25, 1)
  // scales to 12.5, rounds to 12 and returns 1.2. The digit count is cut to a whole number before
  // its sign is checked, which is why -0.5 passes as 0 and -1 fails. With no digits the result is
  // an integer.
  expect_cases({
      {"Int(-2.5)", "Int -3"},
      {"Int(\"3.7\")", "Int 3"},
      {"Int(Null)", "! Invalid use of Null"},
      {"Int(1E+300)", "Float 1e300"},
      {"Fix(-2.5)", "Int -2"},
      {"Fix(2.9)", "Int 2"},
      {"Sgn(-3)", "Int -1"},
      {"Sgn(\"5\")", "Int 1"},
      {"Sgn(0)", "Int 0"},
      {"Sgn(\"nan\")", "Int 0"},
      {"Abs(-2.5)", "Float 2.5"},
      {"Abs(-3)", "Int 3"},
      {"Abs(\"x\")", "! Cannot convert 'x' to number"},
      {"Sqr(16)", "Float 4.0"},
      {"Sqr(-1)", "Float NaN"},
      {"Round(-2.5)", "Int -2"},
      {"Round(2.5)", "Int 2"},
      {"Round(3.5)", "Int 4"},
      {"Round(1.25, 1)", "Float 1.2"},
      {"Round(2.675, 2)", "Float 2.68"},  // 267.5 is a tie: to the even 268
      {"Round(7.0)", "Int 7"},
      {"Round(1.5, 2.9)", "Float 1.5"},   // digits truncated
      {"Round(5, -1)", "! Invalid procedure call or argument"},
      {"Round(5, -0.5)", "Int 5"},        // truncated to 0, not negative
      {"Round(\"x\")", "! Cannot convert 'x' to number"},
  });
}

// Digit counts far beyond what a double holds leave the value as it is:
// the scaled product is never NaN.
TEST(VbaBuiltins, RoundWithExtremeDigitCounts) {
  // Ten to the 400th is infinite as a double, and so is 1E+300 scaled by ten to the 10th; dividing
  // infinity back down would give infinity or NaN, not the value. Round must return its input when
  // the scaling overflows. Seventeen digits of 0.1 scale to about 1E+16, which is still finite,
  // and come back unchanged.
  expect_cases({
      {"Round(1.5, 400)", "Float 1.5"},
      {"Round(1.5, 1E+300)", "Float 1.5"},  // clamped to 2^31 - 1 digits
      {"Round(1E+300, 10)", "Float 1e300"},
      {"Round(0.1, 17)", "Float 0.1"},
      {"Round(123.456, 308)", "Float 123.456"},
      {"Round(\"nan\", 3)", "Float NaN"},  // NaN given, NaN kept
      {"Round(-1E+300, 5)", "Float -1e300"},
  });
}

// The range is tested before the conversion, because casting a double that does not fit in 64 bits
// is undefined in C++. The double 2^63 is the first one too large, while -2^63 fits exactly. NaN
// becomes 0 instead of an overflow.
TEST(VbaBuiltins, IntegerConversionsOverflowInsteadOfWrapping) {
  // Texts are read as numbers first and then rounded to even, so "2.5" gives 2. The largest 64-bit
  // integer must pass through as an integer: as a double it would become 2^63 and overflow.
  expect_cases({
      {"CInt(\"2.5\")", "Int 2"},
      {"CInt(2.5)", "Int 2"},
      {"CLng(3.5)", "Int 4"},
      {"CLng(-2.5)", "Int -2"},
      {"CInt(40000)", "Int 40000"},  // 64-bit wide, no 16-bit range
      {"CLng(True)", "Int -1"},
      {"CInt(Empty)", "Int 0"},
      {"CInt(\"abc\")", "! Cannot convert 'abc' to number"},
      {"CInt(Null)", "! Invalid use of Null"},
      {"CLng(1E+20)", "! Overflow"},
      {"CInt(-1E+20)", "! Overflow"},
      {"CLng(9.2233720368547758E+18)", "! Overflow"},  // 2^63
      {"CLng(-9.2233720368547758E+18)", "Int -9223372036854775808"},
      {"CLng(\"inf\")", "! Overflow"},
      {"CLng(\"nan\")", "Int 0"},
      {"CLng(9223372036854775807)", "Int 9223372036854775807"},
      {"CDbl(\"3\")", "Float 3.0"},
      {"CSng(2)", "Float 2.0"},
      {"CDbl(True)", "Float -1.0"},
  });
}

// Str keeps a place for the sign, so 5 becomes " 5" and -0.5 stays "-0.5"; values that are not
// numbers get their display text with no blank added. CStr gives the display text, so an array
// keeps its brackets and Null reads "Null".
TEST(VbaBuiltins, TextConversions) {
  // CBool trims and ignores case only to recognise true and false; other text goes to the number
  // conversion as given, so " 1" fails there. Val reads a leading sign, digits and one point, then
  // stops: "1e3" gives 1, though IsNumeric accepts it as a whole. Without any digit, as in "+.",
  // Val gives 0. CBool("nan") is True because NaN is not equal to zero.
  expect_cases({
      {"Str(5)", "Str \" 5\""},
      {"Str(0)", "Str \" 0\""},
      {"Str(-0.5)", "Str \"-0.5\""},
      {"Str(2.5)", "Str \" 2.5\""},
      {"Str(\"abc\")", "Str \"abc\""},
      {"Str(True)", "Str \"True\""},
      {"Str(Null)", "Str \"Null\""},
      {"CStr(1.5)", "Str \"1.5\""},
      {"CStr(Empty)", "Str \"\""},
      {"CStr(Null)", "Str \"Null\""},
      {"CStr(True)", "Str \"True\""},
      {"CStr(Array(1, \"a\"))", "Str \"[1, a]\""},
      {"CStr(#2023-03-15#)", "Str \"2023-03-15\""},
      {"CBool(\" TRUE \")", "Bool True"},
      {"CBool(\"false\")", "Bool False"},
      {"CBool(\"0\")", "Bool False"},
      {"CBool(\" 1\")", "! Cannot convert ' 1' to number"},  // blanks kept for the number
      {"CBool(\"yes\")", "! Cannot convert 'yes' to number"},
      {"CBool(Empty)", "Bool False"},
      {"CBool(Null)", "! Invalid use of Null"},
      {"CBool(2)", "Bool True"},
      {"CBool(\"nan\")", "Bool True"},
      {"Val(\"12abc\")", "Int 12"},
      {"Val(\"-3.5kg\")", "Float -3.5"},
      {"Val(\".5\")", "Float 0.5"},
      {"Val(\"1e3\")", "Int 1"},
      {"Val(\"1 2\")", "Int 1"},
      {"Val(\"abc\")", "Int 0"},
      {"Val(\"\")", "Int 0"},
      {"Val(\"  42\")", "Int 42"},
      {"Val(\"+.\")", "Int 0"},
      {"Val(\"12.\")", "Int 12"},
      {"Val(True)", "Int 0"},       // its display text "True"
      {"Val(2.5)", "Float 2.5"},
      {"IsNumeric(\"12.5\")", "Bool True"},
      {"IsNumeric(\" 12 \")", "Bool True"},
      {"IsNumeric(\"1e3\")", "Bool True"},
      {"IsNumeric(\"inf\")", "Bool True"},
      {"IsNumeric(\"\")", "Bool False"},
      {"IsNumeric(\"1,000\")", "Bool False"},
      {"IsNumeric(True)", "Bool False"},
      {"IsNumeric(Empty)", "Bool True"},
      {"IsNumeric(#2023-03-15#)", "Bool False"},
  });
}

TEST(VbaBuiltins, LengthsAndPieces) {
  // Positions and counts are cut to whole numbers and brought into range: Mid from 0 starts at the
  // first character, Left with -1 gives nothing, and a count past the end gives the whole text.
  // Chr clamps likewise, so -1 becomes 0 and 1E+20 becomes 4294967295, the number its message
  // shows. 55296 is 0xD800, the first surrogate, and 1114112 is 0x110000, one past the last
  // Unicode code point; neither is a character.
  expect_cases({
      {"Len(Empty)", "Int 0"},
      {"Len(\"\")", "Int 0"},
      {"Len(Null)", "Int 4"},
      {"Len(12.5)", "Int 4"},
      {"Len(True)", "Int 4"},
      {"Len(\"h\u00e9llo\")", "Int 5"},
      {"Len(Array(1, 2))", "Int 6"},  // "[1, 2]"
      {"Mid(\"hello\", 0, 2)", "Str \"he\""},
      {"Mid(\"hello\", 10)", "Str \"\""},
      {"Mid(\"hello\", 2)", "Str \"ello\""},
      {"Mid(\"abcdef\", 2.9, 2)", "Str \"bc\""},
      {"Mid(\"h\u00e9llo\", 2, 2)", "Str \"\u00e9l\""},
      {"Mid(Null, 1)", "Str \"\""},
      {"Mid(12345, 2, 3)", "Str \"234\""},
      {"Mid(\"abc\", \"x\")", "! Cannot convert 'x' to number"},
      {"Left(\"abc\", -1)", "Str \"\""},
      {"Left(\"abc\", 2)", "Str \"ab\""},
      {"Left(\"abc\", 1E+30)", "Str \"abc\""},
      {"Right(\"abc\", 10)", "Str \"abc\""},
      {"Right(\"abc\", 2)", "Str \"bc\""},
      {"Right(\"\u00e9t\u00e9\", 1)", "Str \"\u00e9\""},
      {"Chr(65)", "Str \"A\""},
      {"Chr(65.9)", "Str \"A\""},
      {"Chr(-1)", "Str \"\\0\""},
      {"Chr(233)", "Str \"\u00e9\""},
      {"Chr(55296)", "! Chr: invalid code 55296"},
      {"Chr(1114112)", "! Chr: invalid code 1114112"},
      {"Chr(1E+20)", "! Chr: invalid code 4294967295"},
      {"Asc(\"\u00e9\")", "Int 233"},
      {"Asc(\"AB\")", "Int 65"},
      {"Asc(\"\")", "! Asc: empty string"},
      {"Asc(Empty)", "! Asc: empty string"},
      {"Asc(5)", "Int 53"},
  });
}

// Case mapping follows Unicode and may lengthen a text, as sharp s becomes "SS". The trims take
// away white space of every kind tried here, not only the blank, and leave blanks inside the text
// alone.
TEST(VbaBuiltins, CaseAndTrimming) {
  expect_cases({
      {"UCase(\"stra\u00dfe\")", "Str \"STRASSE\""},
      {"LCase(\"\u00c0B\")", "Str \"\u00e0b\""},
      {"UCase(12)", "Str \"12\""},
      {"UCase(Null)", "Str \"\""},
      {"UCase(Array(\"a\", \"b\"))", "Str \"A, B\""},  // the text form, no brackets
      {"Trim(\"  a b  \")", "Str \"a b\""},
      {"LTrim(\"  a \")", "Str \"a \""},
      {"RTrim(\" a  \")", "Str \" a\""},
      {"Trim((Chr(9) & \"a\") & Chr(10))", "Str \"a\""},
      {"Trim((Chr(160) & \"a\") & Chr(12288))", "Str \"a\""},  // no-break and ideographic spaces
      {"Trim((Chr(11) & Chr(12)) & Chr(13))", "Str \"\""},
  });
}

// With two arguments the search starts at the first character; with three or more the first one is
// the start. The result counts from the beginning of the text, not from the start: looking for "l"
// in "Hello" from 4 gives 4.
TEST(VbaBuiltins, InStrIgnoresCase) {
  // A start below 1 searches from the first character, one past the end finds nothing, and 2.9 is
  // cut to 2. An empty search text is answered before any of this with the start exactly as
  // passed, so 9 comes back even for a text of three characters. Numbers are searched as text: 3
  // is the third character of "12345".
  expect_cases({
      {"InStr(\"Hello\", \"L\")", "Int 3"},
      {"InStr(4, \"Hello\", \"l\")", "Int 4"},
      {"InStr(0, \"abc\", \"a\")", "Int 1"},
      {"InStr(9, \"abc\", \"\")", "Int 9"},
      {"InStr(0, \"abc\", \"\")", "Int 0"},  // the start, as given
      {"InStr(\"abc\", \"\")", "Int 1"},
      {"InStr(5, \"abc\", \"c\")", "Int 0"},
      {"InStr(3, \"abc\", \"c\")", "Int 3"},
      {"InStr(\"abc\", \"d\")", "Int 0"},
      {"InStr(2.9, \"aXbxc\", \"x\")", "Int 2"},
      {"InStr(\"h\u00e9llo w\u00c9\", \"\u00c9\")", "Int 2"},  // positions in characters
      {"InStr(\"stra\u00dfe\", \"s\")", "Int 1"},
      {"InStr(\"\u00df\", \"s\")", "Int 1"},  // the first character of "SS"
      {"InStr(1, \"abc\", \"c\", 1)", "Int 3"},  // a compare argument is ignored
      {"InStr(12345, 3)", "Int 3"},
      {"InStr(Null, \"a\")", "Int 0"},
  });
}

// Replace goes from left to right and does not reuse characters: in "aaa" the first "aa" becomes
// "b" and a single "a" remains, giving "ba". An empty search text changes nothing. Split keeps
// empty parts, including the one after a trailing delimiter, and splits at blanks when no
// delimiter is given.
TEST(VbaBuiltins, ReplaceSplitJoin) {
  // An empty delimiter adds an empty part at each end, so two characters make four parts; the size
  // check in BuiltTextsAreCapped counts on this. Join writes each element in its text form, where
  // Null is empty and a nested array has no brackets, and accepts a plain value as if it were the
  // only element.
  expect_cases({
      {"Replace(\"aAa\", \"a\", \"b\")", "Str \"bAb\""},  // exact, unlike InStr
      {"Replace(\"abc\", \"\", \"x\")", "Str \"abc\""},
      {"Replace(\"aaa\", \"aa\", \"b\")", "Str \"ba\""},
      {"Replace(\"a.b.c\", \".\", \"\")", "Str \"abc\""},
      {"Replace(\"x\", \"x\", \"\u00e9\u00e9\", 1, 1)", "Str \"\u00e9\u00e9\""},
      {"Split(\"a,,b\", \",\")", "VbaArray(0 to 2) [Str \"a\", Str \"\", Str \"b\"]"},
      {"Split(\"\", \",\")", "VbaArray(0 to 0) [Str \"\"]"},
      {"Split(\"a b\")", "VbaArray(0 to 1) [Str \"a\", Str \"b\"]"},
      {"Split(\"ab\", \"\")", "VbaArray(0 to 3) [Str \"\", Str \"a\", Str \"b\", Str \"\"]"},
      {"Split(\"a::b::\", \"::\")", "VbaArray(0 to 2) [Str \"a\", Str \"b\", Str \"\"]"},
      {"UBound(Split(\"\", \",\"))", "Int 0"},
      {"Join(Split(\"a b c\"))", "Str \"a b c\""},
      {"Join(Array(1, 2.5, True, Null), \"-\")", "Str \"1-2.5-True-\""},
      {"Join(\"x\")", "Str \"x\""},
      {"Join(Array())", "Str \"\""},
      {"Join(Array(Array(1, 2), 3), \";\")", "Str \"1, 2;3\""},
  });
}

// An empty array runs from 0 to -1, so a loop from LBound to UBound does not execute. The
// dimension counts from 1 and is cut to a whole number, so 1.9 asks for the first. IsEmpty looks
// for the Empty kind, which an empty text is not.
TEST(VbaBuiltins, ArraysAndBounds) {
  expect_cases({
      {"Array(1, \"a\")", "VbaArray(0 to 1) [Int 1, Str \"a\"]"},
      {"UBound(Array())", "Int -1"},
      {"LBound(Array(1))", "Int 0"},
      {"UBound(Array(1, 2, 3))", "Int 2"},
      {"UBound(Array(1, 2), 1.9)", "Int 1"},
      {"UBound(Array(1), 2)", "! Subscript out of range"},
      {"UBound(Array(1), 0)", "! Subscript out of range"},
      {"LBound(Array(1), -1)", "! Subscript out of range"},
      {"UBound(Array(1), \"x\")", "! Cannot convert 'x' to number"},
      {"UBound(5)", "! UBound: argument is not an array"},
      {"LBound(\"a\")", "! LBound: argument is not an array"},
      {"IsArray(Array())", "Bool True"},
      {"IsArray(5)", "Bool False"},
      {"IsEmpty(Empty)", "Bool True"},
      {"IsEmpty(\"\")", "Bool False"},
      {"IsNull(Null)", "Bool True"},
      {"IsNull(Empty)", "Bool False"},
  });
  // A flat Array (a range's values) has bounds 0 and count - 1 whatever the dimension.
  std::vector<Value> args = {Value::array({Value::integer(1), Value::integer(2)}), Value::integer(7)};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("ubound", args)), "Int 1");
  // The same arguments serve both calls, so the first must leave them as they were.
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("lbound", args)), "Int 0");
  // A VbaArray with two dimensions.
  VbaArray grid = VbaArray::create({{1, 3}, {-2, 5}}).value();
  // The first dimension would answer 1 and 3, so -2 and 5 show that the second was read.
  std::vector<Value> grid_args = {Value::vba_array(grid), Value::integer(2)};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("lbound", grid_args)), "Int -2");
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("ubound", grid_args)), "Int 5");
}

// IIf takes any non-empty text as true, even "False", while CBool reads that word as False. Null
// counts as false instead of raising an error. VarType reports 8204 for an array, which is VBA's
// array flag 8192 plus 12 for Variant.
TEST(VbaBuiltins, KindsAndChoices) {
  expect_cases({
      {"TypeName(1)", "Str \"Long\""},
      {"TypeName(1.5)", "Str \"Double\""},
      {"TypeName(\"a\")", "Str \"String\""},
      {"TypeName(True)", "Str \"Boolean\""},
      {"TypeName(#2023-03-15#)", "Str \"Date\""},
      {"TypeName(Empty)", "Str \"Empty\""},
      {"TypeName(Null)", "Str \"Null\""},
      {"TypeName(Array(1))", "Str \"Variant()\""},
      {"VarType(1)", "Int 3"},
      {"VarType(1.5)", "Int 5"},
      {"VarType(\"a\")", "Int 8"},
      {"VarType(True)", "Int 11"},
      {"VarType(#2023-03-15#)", "Int 7"},
      {"VarType(Empty)", "Int 0"},
      {"VarType(Null)", "Int 1"},
      {"VarType(Array(1))", "Int 8204"},
      {"IIf(True, 1, 2)", "Int 1"},
      {"IIf(0, \"a\", \"b\")", "Str \"b\""},
      {"IIf(\"False\", 1, 2)", "Int 1"},  // a non-empty text is true
      {"IIf(Null, 1, 2)", "Int 2"},
  });
  // Kinds built by hand instead of by an expression. A flat array reports the same as a VbaArray,
  // and a record is "Object" by name but 0 by number, the number Empty has too.
  std::vector<Value> others = {Value::error(ErrorKind::NA), Value::record({}), Value::array({})};
  const char* names[] = {"Str \"Error\"", "Str \"Object\"", "Str \"Variant()\""};
  const char* types[] = {"Int 10", "Int 0", "Int 8204"};
  // The three lists run in step, so a new value needs its name and its number at the same index.
  for (std::size_t i = 0; i < others.size(); ++i) {
    std::vector<Value> one = {others[i]};
    EXPECT_EQ(vba_cases::outcome(call_builtin_values("typename", one)), names[i]);
    EXPECT_EQ(vba_cases::outcome(call_builtin_values("vartype", one)), types[i]);
  }
}

// Only numbers and dates follow the format; text and booleans come back as text and Null as an
// empty text. A comma in the format turns on grouping, and the digit places after the point set
// the decimals. Other characters are dropped, so "0%" on 0.5 neither scales nor prints a percent
// sign.
TEST(VbaBuiltins, Format) {
  // Without grouping, 2.5 under "0" rounds to the even 2; with grouping and no decimals, 1234.9 is
  // cut to 1,234 and -0.5 keeps its sign as "-0". In "$0.0 text;(0)" two zeros follow the point,
  // hence two decimals. The smallest 64-bit integer has no positive counterpart, so its digits
  // must be grouped without negating it as an integer.
  expect_cases({
      {"Format(0.125, \"0.00\")", "Str \"0.12\""},  // the exact binary value, ties to even
      {"Format(1234, \"#,##0\")", "Str \"1,234\""},
      {"Format(-1234, \"#,##0\")", "Str \"-1,234\""},
      {"Format(1234.5, \"General Number\")", "Str \"1234.5\""},
      {"Format(1234.5, \"GENERAL\")", "Str \"1234.5\""},
      {"Format(1234.5)", "Str \"1234.5\""},
      {"Format(\"12\", \"0.00\")", "Str \"12\""},
      {"Format(True, \"0.00\")", "Str \"True\""},
      {"Format(Null, \"0.00\")", "Str \"\""},
      {"Format(#2023-03-15#, \"yyyy-mm-dd\")", "Str \"2023-03-15\""},
      {"Format(3.14159, \"0.00\")", "Str \"3.14\""},
      {"Format(2.5, \"0\")", "Str \"2\""},
      {"Format(1234.5, \"0.0\")", "Str \"1234.5\""},
      {"Format(5, \"0.00\")", "Str \"5.00\""},
      {"Format(-5, \"0.0\")", "Str \"-5.0\""},
      {"Format(1234567, \"#,##0.00\")", "Str \"1,234,567.00\""},
      {"Format(-9223372036854775807 - 1, \"#,##0\")", "Str \"-9,223,372,036,854,775,808\""},
      {"Format(1234.9, \"#,##0\")", "Str \"1,234\""},  // truncated when grouping without decimals
      {"Format(-0.5, \"#,##0\")", "Str \"-0\""},
      {"Format(1234.5, \"#,##0.00\")", "Str \"1,234.50\""},
      {"Format(-1234.567, \"#,##0.0\")", "Str \"-1,234.6\""},
      {"Format(123.456, \"$0.0 text;(0)\")", "Str \"123.46\""},  // every "0" or "#" after the "." counts
      {"Format(0.5, \"0%\")", "Str \"0\""},
      {"Format(1E+20, \"#,##0\")", "Str \"100,000,000,000,000,000,000\""},
      {"Format(\"nan\" + 0, \"0.0\")", "Str \"NaN\""},
  });
  // One decimal place more than the 65535 that Format accepts.
  const std::string many(65536, '0');
  std::vector<Value> args = {Value::floating(1.5), Value::str("0." + many)};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("format", args)),
            "! Format: more than 65535 decimal places in format");
  // Dropping one zero lands exactly on the limit. The number in args[0] is used again, so the
  // refused call must not have consumed it.
  args[1] = Value::str("0." + many.substr(1));
  // The result is "1." followed by 65535 decimals.
  EXPECT_EQ(call_builtin_values("format", args).value().as_str().size(), 2u + 65535u);
}

TEST(VbaBuiltins, ClockReadsTheInjectableClock) {
  // 2023-03-15 12:00:00 UTC
  ScopedClock clock([] { return ClockReading{1678881600, 500'000'000}; });
  // 1678881600 seconds are 19431.5 days since 1970, and 1970-01-01 is day 25569, which together
  // make 45000.5. The 500'000'000 in the reading leaves no trace, so Now works in whole seconds.
  expect_cases({
      {"Now()", "Float 45000.5"},
      {"Date()", "Date 45000"},
      {"Time()", "Float 0.5"},
      {"Now(1, 2)", "Float 45000.5"},  // arguments are ignored
  });
  // A clock set before 1970 reads as 1970-01-01.
  ScopedClock early([] { return ClockReading{-86400 * 3 - 5, 0}; });
  // The reading is three days and five seconds before 1970. Date and Time must clamp together:
  // without that they would give day 25565 and a time just short of midnight. The second clock has
  // to take over while the first still exists.
  expect_cases({{"Date()", "Date 25569"}, {"Time()", "Float 0.0"}});
}

// Every text a built-in assembles is measured before it is allocated.
TEST(VbaBuiltins, BuiltTextsAreCapped) {
  // Copies of a string value share one allocation, so the 2048-element array below takes about 1
  // MiB of text, not 2 GiB. Only a result that was really assembled would need the full amount.
  const Value chunk = Value::str(std::string(1u << 20, 'a'));  // 1 MiB
  // 2048 replacements of one byte by 1 MiB: 2 GiB of result, refused up front.
  std::vector<Value> replace_args = {Value::str(std::string(2048, 'x')), Value::str("x"), chunk};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("replace", replace_args)), "! Out of memory");
  // With an empty delimiter the total is 2048 times 1 MiB, so the elements alone reach 2 GiB.
  std::vector<Value> join_args = {Value::vba_array(VbaArray::from_vec(std::vector<Value>(2048, chunk))), Value::str("")};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("join", join_args)), "! Out of memory");
  // The array is taken from the Join call that was just refused, so that call must leave its
  // arguments in place; an emptied one would make CStr succeed.
  std::vector<Value> cstr_args = {join_args[0]};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("cstr", cstr_args)), "! Out of memory");
  // Len returns a mere number but measures the display text, so it meets the same cap.
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("len", cstr_args)), "! Out of memory");
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("ucase", cstr_args)), "! Out of memory");
  // Split of a long text into more parts than an array may hold.
  std::vector<Value> split_args = {Value::str(std::string(10'000'001, ',')), Value::str(",")};
  // 10,000,001 commas make 10,000,002 parts, above the ten million elements an array may have.
  // VbaArray::from_vec() sets no limit of its own, so Split has to count the parts first.
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("split", split_args)), "! Out of memory");
  // The text is one character short of ten million, but the empty parts at both ends bring it to
  // 10,000,001. Counting characters alone would let it through.
  std::vector<Value> split_chars = {Value::str(std::string(9'999'999, 'c')), Value::str("")};
  EXPECT_EQ(vba_cases::outcome(call_builtin_values("split", split_chars)), "! Out of memory");
}

}  // namespace
}  // namespace quarvid::vba
