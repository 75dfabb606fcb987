/*
 * Checks text functions by evaluating formulas and comparing each outcome, rendered as one string,
 * with an expected one. The rendering names the kind before the value, so "Int 1000" and "Float
 * 1000" would differ. An "Error #..." is a value a formula can carry on, while "ERR: ..." reports
 * a wrong argument count. Most tests hand a table of formula and outcome pairs to expect_table;
 * those that use references first place cells in sheet, row before column. The wildcard test
 * instead compares run with a small matcher of its own over generated patterns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

using TextFunctions = formula_table_support::FunctionTest;

// Case mapping works on characters and may change the length: UPPER turns sharp s into SS, and
// LOWER gives a capital sigma at the end of a word its final form (CF 82). PROPER starts a new
// word after an apostrophe, hyphen or space but not after a digit, hence O'Neil and 2nd-Rate, yet
// 2nd and X1y. EXACT compares texts, so 1 equals "1", and the two unset cells A1 and B1 are equal.
TEST_F(TextFunctions, ExactAndCaseMappings) {
  // Literals such as "\xC3\x9F" "e" are split on purpose: a hex escape takes in as many hex digits
  // as follow it, so an "e" or "a" written directly after it would become part of the escape.
  expect_table({
      {"EXACT(\"a\",\"A\")", "Bool FALSE"},
      {"EXACT(1,\"1\")", "Bool TRUE"},
      {"EXACT(A1,B1)", "Bool TRUE"},
      {"EXACT(\"a\")", "ERR: EXACT requires 2 arguments"},
      {"UPPER(\"stra\xC3\x9F" "e\")", "Str STRASSE"},
      {"LOWER(\"\xCE\x91\xCE\xA3\")", "Str \xCE\xB1\xCF\x82"},
      {"PROPER(\"\xC3\x89" "COLE normale\")", "Str \xC3\x89" "cole Normale"},
      {"PROPER(\"hello wORLD\")", "Str Hello World"},
      {"PROPER(\"o'neil 2nd-rate\")", "Str O'Neil 2nd-Rate"},
      {"PROPER(\"2nd place\")", "Str 2nd Place"},
      {"PROPER(\"x1y\")", "Str X1y"},
      {"PROPER(\"\xC3\x9F" "a\")", "Str Sa"},
      {"UPPER(NA())", "Error #N/A"},
      {"UPPER(A1:A2)", "Error #VALUE!"},
      {"LOWER()", "ERR: LOWER requires 1 argument"},
  });
}

// RIGHT, MID, LEN and REPLACE count characters; the names ending in B count columns, where the
// accented and Japanese characters used here take two. A character that does not fit whole is left
// out. In MIDB("日本",2,4) column 2 falls inside the first character (columns 1 and 2), so only the
// second, in columns 3 and 4, is returned. LEFTB("日本",3) likewise keeps one character, since two
// would need 4 columns.
TEST_F(TextFunctions, CuttingByCharactersAndByWidth) {
  // Fractional positions and counts are cut toward zero before they are checked: 1.9 acts as 1,
  // while a MID start of 0.5 becomes 0 and is refused. Negative counts are refused too, but a
  // count or start beyond the end is not an error: RIGHT returns the whole text, MID an empty one,
  // and REPLACE appends. LEN measures the text form of a value, 4 for both 12.5 and TRUE.
  expect_table({
      {"RIGHT(\"abc\")", "Str c"},
      {"RIGHT(\"abc\",10)", "Str abc"},
      {"RIGHT(\"abc\",-1)", "Error #VALUE!"},
      {"RIGHT(\"abc\",1.9)", "Str c"},
      {"RIGHT(\"h\xC3\xA9\",1)", "Str \xC3\xA9"},
      {"LEFTB(\"a\xC3\xA9\",2)", "Str a"},
      {"LEFTB(\"a\xC3\xA9\",3)", "Str a\xC3\xA9"},
      {"RIGHTB(\"\xC3\xA9" "a\",1)", "Str a"},
      {"RIGHTB(\"\xC3\xA9" "a\",2)", "Str a"},
      {"RIGHTB(\"\xC3\xA9" "a\",3)", "Str \xC3\xA9" "a"},
      {"LEFTB(\"\xE6\x97\xA5\xE6\x9C\xAC\",3)", "Str \xE6\x97\xA5"},
      {"LEFTB(\"\xE6\x97\xA5\xE6\x9C\xAC\",1)", "Str "},
      {"RIGHTB(\"abc\")", "Str c"},
      {"MID(\"abc\",0,2)", "Error #VALUE!"},  // positions count from 1
      {"MID(\"abc\",5,1)", "Str "},
      {"MID(\"abc\",2,-1)", "Error #VALUE!"},
      {"MID(\"abc\",0.5,1)", "Error #VALUE!"},
      {"MIDB(\"abc\",0,1)", "Error #VALUE!"},
      {"LEFTB(\"abc\",-1)", "Error #VALUE!"},
      {"REPLACE(\"abc\",0,1,\"x\")", "Error #VALUE!"},
      {"REPLACE(\"abc\",1,-1,\"x\")", "Error #VALUE!"},
      {"REPLACE(\"abc\",5,1,\"x\")", "Str abcx"},
      {"MID(\"abc\",1.9,1)", "Str a"},
      {"MIDB(\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\",3,2)", "Str \xE6\x9C\xAC"},
      {"MIDB(\"a\xE6\x97\xA5" "b\",2,1)", "Str "},
      {"MIDB(\"abc\",0,2)", "Error #VALUE!"},
      {"MIDB(\"\xE6\x97\xA5\xE6\x9C\xAC\",2,4)", "Str \xE6\x9C\xAC"},
      {"LEN(\"\xE6\x97\xA5\xE6\x9C\xAC\")", "Int 2"},
      {"LENB(\"\xE6\x97\xA5\xE6\x9C\xAC\")", "Int 4"},
      {"LENB(\"a\xE6\x97\xA5\")", "Int 3"},
      {"LEN(\"\")", "Int 0"},
      {"LEN(12.5)", "Int 4"},
      {"LEN(TRUE)", "Int 4"},
      {"LEN(NA())", "Error #N/A"},
      {"RIGHT()", "ERR: RIGHT requires 1 or 2 arguments"},
      {"LEFTB()", "ERR: LEFTB requires 1 or 2 arguments"},
      {"RIGHTB(1,2,3)", "ERR: RIGHTB requires 1 or 2 arguments"},
      {"MID(\"a\",1)", "ERR: MID requires 3 arguments"},
      {"MIDB(\"a\",1)", "ERR: MIDB requires 3 arguments"},
      {"LENB()", "ERR: LENB requires 1 argument"},
  });
}

// A whole result comes back as Int even when it was written as "1e3" or "$1,000"; otherwise it is
// a Float. Dates become day serials and times fractions of a day: 1:30 is 90 of 1440 minutes,
// 0.0625. Commas must sit where thousands are grouped, so "1,000" passes and "1,2,3" does not.
TEST_F(TextFunctions, Value) {
  expect_table({
      {"VALUE(\"12\")", "Int 12"},
      {"VALUE(\"1.5\")", "Float 1.5"},
      {"VALUE(\"1,234.5\")", "Float 1234.5"},
      {"VALUE(\"1,000\")", "Int 1000"},
      {"VALUE(\"1e3\")", "Int 1000"},
      // As a number typed into a cell reads.
      {"VALUE(\" 5\")", "Int 5"},
      {"VALUE(\"5%\")", "Float 0.05"},
      {"VALUE(\"40%\")", "Float 0.4"},
      {"VALUE(\"$1,000\")", "Int 1000"},
      {"VALUE(\"(5)\")", "Int -5"},
      {"VALUE(\"2024-01-15\")", "Int 45306"},
      {"VALUE(\"1:30\")", "Float 0.0625"},
      {"VALUE(\",5,\")", "Error #VALUE!"},
      {"VALUE(\"1,2,3\")", "Error #VALUE!"},
      {"VALUE(\"inf\")", "Error #VALUE!"},
      {"VALUE(TRUE)", "Error #VALUE!"},
      {"VALUE(\"\")", "Error #VALUE!"},
      {"VALUE()", "ERR: VALUE requires 1 argument"},
  });
  // A number or a date is already a number, an empty cell reads as 0 and an
  // error passes on.
  sheet.put_value(1, 1, Value::date(45306));
  sheet.put_value(2, 1, Value::floating(2.5));
  sheet.put_value(3, 1, Value::error(ErrorKind::NA));
  // The date in A1 loses its kind and comes back as a plain Int. A4 was never written and reads as
  // 0, unlike VALUE(""), where empty text is #VALUE!.
  expect_table({
      {"VALUE(A1)", "Int 45306"},
      {"VALUE(A2)", "Float 2.5"},
      {"VALUE(A4)", "Int 0"},
      {"VALUE(A3)", "Error #N/A"},
  });
}

// SEARCH ignores case and understands wildcards; FIND does neither. Both return a position in
// characters of the whole text, even with a later start: FIND finds the second é of "été" at 3,
// though it begins at byte 4. Empty search text matches at the start position itself, up to one
// past the end, so 4 is allowed in "abc" and 5 is not.
TEST_F(TextFunctions, SearchAndFind) {
  // "*" may stand for nothing, so "c*" matches at the last character of "abc", while "?" needs a
  // character and fails at position 4. A "~" with nothing to escape is an ordinary character. The
  // pattern "~~" stands for a single "~", which is why it is found at 2 in "a~b~~c" and not at the
  // doubled pair.
  expect_table({
      {"SEARCH(\"b\",\"ABC\")", "Int 2"},
      {"SEARCH(\"a?c\",\"xabc\")", "Int 2"},
      {"SEARCH(\"a*c\",\"xabbbc\")", "Int 2"},
      {"SEARCH(\"*\",\"abc\")", "Int 1"},
      {"SEARCH(\"x\",\"abc\")", "Error #VALUE!"},
      {"SEARCH(\"\",\"abc\")", "Int 1"},
      {"SEARCH(\"\",\"abc\",4)", "Int 4"},
      {"SEARCH(\"\",\"abc\",5)", "Error #VALUE!"},
      {"SEARCH(\"\xC3\x9F\",\"STRASSE\")", "Int 5"},
      {"SEARCH(\"\xC3\x9F\",\"stra\xC3\x9F" "e\")", "Error #VALUE!"},
      // Positions count from 1: a start before the text finds nothing.
      {"SEARCH(\"b\",\"abcb\",0)", "Error #VALUE!"},
      {"SEARCH(\"b\",\"abcb\",-4)", "Error #VALUE!"},
      {"SEARCH(\"b\",\"abcb\",3)", "Int 4"},
      // "~" makes the "*", "?" or "~" after it literal, as in a criterion.
      {"SEARCH(\"~*\",\"a*b\")", "Int 2"},
      {"SEARCH(\"~?\",\"Late?\")", "Int 5"},
      {"SEARCH(\"~*\",\"Ho*la\")", "Int 3"},
      {"SEARCH(\"~~\",\"a~b~~c\")", "Int 2"},
      {"SEARCH(\"~\",\"a~b\")", "Int 2"},
      {"SEARCH(\"a*~?\",\"xab?c\")", "Int 2"},
      {"SEARCH(\"~*\",\"abc\")", "Error #VALUE!"},
      {"SEARCH(\"c*\",\"abc\")", "Int 3"},
      {"SEARCH(\"?\",\"abc\",4)", "Error #VALUE!"},
      {"SEARCH(\"*c*d\",\"abcbd\")", "Int 1"},
      {"SEARCH(\"a*b*z\",\"abababab\")", "Error #VALUE!"},
      {"SEARCH(\"a\")", "ERR: SEARCH requires 2 or 3 arguments"},
      {"FIND(\"b\",\"abcb\",3)", "Int 4"},
      {"FIND(\"B\",\"abc\")", "Error #VALUE!"},
      {"FIND(\"c\",\"abc\",0)", "Error #VALUE!"},
      {"FIND(\"\",\"abc\",0)", "Error #VALUE!"},
      {"FIND(\"\",\"abc\",4)", "Int 4"},
      {"FIND(\"\",\"abc\",5)", "Error #VALUE!"},
      {"FIND(\"c\",\"abc\",4)", "Error #VALUE!"},
      {"FIND(\"\xC3\xA9\",\"\xC3\xA9t\xC3\xA9\",2)", "Int 3"},
      {"FIND(\"a\")", "ERR: FIND requires 2 or 3 arguments"},
  });
}

// SEARCH's wildcard positions agree with the plain definition: the first p
// at which the pattern matches some run of the text beginning at p, "~"
// making the "*", "?" or "~" after it literal as in a criterion.
TEST_F(TextFunctions, SearchWildcardsMatchTheDefinition) {
  struct Token {
    char c;
    // False only for an unescaped "*" or "?"; c then names the wildcard, otherwise it is the
    // character to be found.
    bool literal;
  };
  // Reads the pattern left to right. "~*a" becomes a literal "*" and a literal "a"; "~a" and a "~"
  // at the end keep the "~" as a literal of its own.
  auto tokens_of = [](const std::string& pat) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < pat.size(); ++i) {
      const bool escape = pat[i] == '~' && i + 1 < pat.size() && std::string("*?~").find(pat[i + 1]) != std::string::npos;
      // The increment consumes the escaped character as well. Without it the second "~" of "~~*"
      // would be read again and would escape the "*", which has to stay a wildcard.
      if (escape) out.push_back({pat[++i], true});
      else out.push_back({pat[i], pat[i] != '*' && pat[i] != '?'});
    }
    return out;
  };
  // Fills a table in which d[i][j] says whether the first j tokens match exactly the i characters
  // from p on. It needs p <= text.size(), or k would wrap; at p == text.size() k is 0 and only a
  // pattern made of "*" alone can match. Comparing bytes is enough because the generated texts are
  // ASCII.
  auto matches_run_at = [](const std::string& text, std::size_t p, const std::vector<Token>& pat) {
    const std::size_t k = text.size() - p, m = pat.size();
    std::vector<std::vector<bool>> d(k + 1, std::vector<bool>(m + 1, false));
    d[0][0] = true;
    // Only leading "*" tokens can match an empty run: for "*a" d[0][1] is true and d[0][2] false,
    // and the d[0][j - 1] term keeps a "*" after the "a" from turning true again.
    for (std::size_t j = 1; j <= m; ++j) d[0][j] = !pat[j - 1].literal && pat[j - 1].c == '*' && d[0][j - 1];
    for (std::size_t i = 1; i <= k; ++i)
      for (std::size_t j = 1; j <= m; ++j) {
        const Token f = pat[j - 1];
        // A "*" either takes one more character (d[i - 1][j]) or takes none (d[i][j - 1]). Every
        // other token uses up exactly one character, and "?" accepts whichever it is.
        if (!f.literal && f.c == '*') d[i][j] = d[i - 1][j] || d[i][j - 1];
        else d[i][j] = d[i - 1][j - 1] && (!f.literal || f.c == text[p + i - 1]);
      }
    // The run need not reach the end of the text, so a full match at any length counts, including
    // length 0.
    for (std::size_t i = 0; i <= k; ++i)
      if (d[i][m]) return true;
    return false;
  };
  // Three of the five characters are special, so short patterns often contain wildcards, escapes
  // and a "~" that escapes nothing.
  const char alphabet[] = {'a', 'b', '?', '*', '~'};
  // The fixed seed gives the same 600 formulas in each run, so a failure can be repeated. Adding,
  // removing or reordering calls of next() changes the formulas that follow.
  std::uint32_t seed = 12345;
  // A linear congruential generator: the unsigned product wraps modulo 2^32 by definition, and
  // bits 16 to 30 are used because the low bits of such a generator repeat after short periods.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 600; ++round) {
    std::string text, pat;
    // Texts have 0 to 8 characters, so the empty text is covered. The length is drawn once, in the
    // loop's initializer.
    for (std::size_t i = next() % 9; i > 0; --i) text.push_back("ab*?~"[next() % 5]);
    // Patterns have 1 to 5 characters and are never empty; the empty pattern is covered by the
    // SEARCH table above.
    for (std::size_t i = 1 + next() % 5; i > 0; --i) pat.push_back(alphabet[next() % 5]);
    const std::size_t start = 1 + next() % 4;
    // Stays in place when no position matches, and also when start lies more than one past the
    // end: with an empty text and start 4 the loop below does not run at all.
    std::string expected = "Error #VALUE!";
    // p counts from 0 and start from 1. The end of the text is included because a lone "*" matches
    // the empty run there: "*" in "ab" from 3 gives Int 3.
    for (std::size_t p = start - 1; p <= text.size(); ++p) {
      if (matches_run_at(text, p, tokens_of(pat))) {
        expected = "Int " + std::to_string(p + 1);
        break;
      }
    }
    // Neither alphabet contains a double quote, so text and pattern can be put between quotes
    // without escaping.
    const std::string f = "SEARCH(\"" + pat + "\",\"" + text + "\"," + std::to_string(start) + ")";
    EXPECT_EQ(run(f), expected) << f;
  }
  // A pattern built to make a naive scan quadratic stays fast.
  EXPECT_EQ(run("SEARCH(\"*a*a*a*a*b\",REPT(\"a\",32767))"), "Error #VALUE!");
  // The text has 32,766 + 1 characters, exactly the longest allowed. The match starts at 1, but
  // its "*" has to stretch over nearly the whole text to reach the only "b".
  EXPECT_EQ(run("SEARCH(\"a?a*b\",REPT(\"a\",32766)&\"b\")"), "Int 1");
}

// REPLACE cuts by position and SUBSTITUTE by content. A REPLACE count of 0 inserts without
// removing, and a count past the end is clipped, so 2,100 on "abc" leaves "a".
TEST_F(TextFunctions, ReplaceAndSubstitute) {
  // SUBSTITUTE respects case and goes on after each match: "aaaa" holds "aa" at 1 and 3, so
  // instance 2 gives aaX and instance 3 leaves the text unchanged. Empty search text returns the
  // original before the instance is looked at, so even the failing 1/0+"q" has no effect; with "b"
  // to search for, a bad instance is #VALUE!.
  expect_table({
      {"REPLACE(\"abcdef\",2,3,\"X\")", "Str aXef"},
      {"REPLACE(\"abc\",4,0,\"X\")", "Str abcX"},
      {"REPLACE(\"abc\",2,100,\"\")", "Str a"},
      {"REPLACE(\"abc\",0,1,\"X\")", "Error #VALUE!"},
      {"REPLACE(\"abc\",2,0,\"X\")", "Str aXbc"},
      {"REPLACE(\"abc\",9,1,\"X\")", "Str abcX"},
      {"REPLACE(\"h\xC3\xA9llo\",2,1,\"e\")", "Str hello"},
      {"REPLACE(\"abc\",1,1)", "ERR: REPLACE requires 4 arguments"},
      {"SUBSTITUTE(\"aaaa\",\"aa\",\"X\")", "Str XX"},
      // Instances are counted without overlap, like the replace-all form.
      {"SUBSTITUTE(\"aaaa\",\"aa\",\"X\",2)", "Str aaX"},
      {"SUBSTITUTE(\"aaaa\",\"aa\",\"X\",3)", "Str aaaa"},
      {"SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", "Str a-b+c"},
      {"SUBSTITUTE(\"abc\",\"B\",\"x\")", "Str abc"},
      {"SUBSTITUTE(\"abc\",\"b\",\"x\",0)", "Error #VALUE!"},
      {"SUBSTITUTE(\"abc\",\"b\",\"x\",-1)", "Error #VALUE!"},
      {"SUBSTITUTE(\"abc\",\"\",\"x\",1/0+\"q\")", "Str abc"},
      {"SUBSTITUTE(\"abc\",\"b\",\"x\",\"q\")", "Error #VALUE!"},
      {"SUBSTITUTE(\"abc\",\"b\")", "ERR: SUBSTITUTE requires 3 or 4 arguments"},
  });
}

TEST_F(TextFunctions, ConcatTextjoinTextsplit) {
  // A2 is left unset between A1 and A3: TEXTJOIN skips it when its second argument is TRUE and
  // joins it as empty text when that is FALSE, giving "a, , c".
  sheet.put_value(1, 1, Value::str("a"));
  sheet.put_value(3, 1, Value::str("c"));
  sheet.put_value(1, 2, Value::error(ErrorKind::NA));
  // Several pieces from TEXTSPLIT form an array, a single piece is returned as a plain value, and
  // no piece at all is Empty. The fourth argument drops empty pieces and the fifth ignores case,
  // while the pieces keep their own case, as the É between the two cuts shows.
  expect_table({
      {"CONCAT(1,TRUE,\"x\")", "Str 1TRUEx"},
      {"CONCATENATE()", "Str "},
      {"CONCAT(A1:A2)", "Str a"},
      {"TEXTJOIN(\", \",TRUE,A1:A3)", "Str a, c"},
      {"TEXTJOIN(\", \",FALSE,A1:A3)", "Str a, , c"},
      {"TEXTJOIN(\"-\",FALSE,1,2.5,B1)", "Error #N/A"},
      {"TEXTJOIN(\"-\",NA(),\"a\",\"\")", "Error #N/A"},
      {"TEXTJOIN(\"-\",TRUE)", "ERR: TEXTJOIN requires at least 3 arguments"},
      {"TEXTSPLIT(\"a,b,,c\",\",\")", "{Str a; Str b; Str ; Str c}"},
      {"TEXTSPLIT(\"a,b,,c\",\",\",0,TRUE)", "{Str a; Str b; Str c}"},
      {"TEXTSPLIT(\"abc\",\",\")", "Str abc"},
      {"TEXTSPLIT(\",\",\",\",0,TRUE)", "Empty"},
      {"TEXTSPLIT(\"aXbxc\",\"x\",0,FALSE,TRUE)", "{Str a; Str b; Str c}"},
      {"TEXTSPLIT(\"\xC3\xA9X\xC3\x89x\xC3\xA9\",\"x\",0,FALSE,TRUE)", "{Str \xC3\xA9; Str \xC3\x89; Str \xC3\xA9}"},
      // A capital I with dot above lower-cases to two characters; the cut
      // still falls on character boundaries of the text as given.
      {"TEXTSPLIT(\"\xC4\xB0" "a\xC4\xB0" "b\",\"\xC4\xB0\",0,TRUE,TRUE)", "{Str a; Str b}"},
      {"TEXTSPLIT(\"a,b\",\",\",1/0)", "Error #DIV/0!"},
      {"TEXTSPLIT(\"a\",\"\")", "Error #VALUE!"},
      {"TEXTSPLIT(\"a\")", "ERR: TEXTSPLIT requires 2 to 6 arguments"},
      {"TEXTSPLIT(\"a\",\",\",\";\",FALSE,FALSE,0,1)", "ERR: TEXTSPLIT requires 2 to 6 arguments"},
  });
}

// FORMULATEXT returns the formula text stored with a cell, not its value, so each formula cell
// here is given a value and a text separately.
TEST_F(TextFunctions, Formulatext) {
  sheet.put(1, 1, Cell(Value::integer(6), "=SUM(B1:B3)"));
  sheet.put_value(2, 2, Value::integer(5));
  sheet.put(2, 3, Cell(Value::integer(1), "=1"));
  // A formula read from a file is stored without its "=": shown with one.
  sheet.put(5, 1, Cell(Value::integer(0), "TaxRate*2"));
  // This text has its "=" after a space. It comes back as stored, without a second "=" in front.
  sheet.put(6, 1, Cell(Value::integer(0), " =A5"));
  // Of a range the first cell decides: B2:C3 starts at B2, which holds a plain number, and is
  // #N/A, while C2:C3 starts at a formula. A quoted "A1" is text and not a reference, hence
  // #VALUE!.
  expect_table({
      {"FORMULATEXT(A5)", "Str =TaxRate*2"},
      {"FORMULATEXT(A6)", "Str  =A5"},
      {"FORMULATEXT(A1)", "Str =SUM(B1:B3)"},
      {"FORMULATEXT(B2)", "Error #N/A"},
      {"FORMULATEXT(Z9)", "Error #N/A"},
      {"FORMULATEXT(B2:C3)", "Error #N/A"},
      {"FORMULATEXT(C2:C3)", "Str =1"},
      {"FORMULATEXT(\"A1\")", "Error #VALUE!"},
      {"FORMULATEXT()", "ERR: FORMULATEXT requires 1 argument"},
  });
}

// REPT cuts its count toward zero, so -0.5 is 0 repeats and -1 is refused. The limit applies to
// the length of the result: "ab" 16,384 times would be 32,768 characters, one too many, but empty
// text may be repeated 9000000000000000000 times.
TEST_F(TextFunctions, ReptTrimCharCode) {
  // TRIM treats tabs, line breaks, no-break spaces and the ideographic space as blanks and reduces
  // a run of them to one ordinary space. CHAR takes Unicode code points: -5 acts as 0, whose
  // character still has length 1, and 55296 (D800) is a surrogate and thus no character. UNICHAR
  // and UNICODE report a wrong argument count under the names CHAR and CODE.
  expect_table({
      {"REPT(\"ab\",3)", "Str ababab"},
      {"REPT(\"ab\",2.9)", "Str abab"},
      {"REPT(\"ab\",-0.5)", "Str "},
      {"REPT(\"ab\",-1)", "Error #VALUE!"},
      {"REPT(\"\",5)", "Str "},
      {"REPT(\"\",9000000000000000000)", "Str "},
      // The result is limited to 32,767 characters.
      {"LEN(REPT(\"\xE6\x97\xA5\",32767))", "Int 32767"},
      {"REPT(\"ab\",16384)", "Error #VALUE!"},
      {"REPT(\"a\",9000000000000000000)", "Error #VALUE!"},
      {"TRIM(\"  a \t\n b  \")", "Str a b"},
      {"TRIM(\"\xE3\x80\x80\")", "Str "},
      {"TRIM(\"\xC2\xA0x\xC2\xA0\xC2\xA0y\")", "Str x y"},
      {"CHAR(65)", "Str A"},
      {"CHAR(8364)", "Str \xE2\x82\xAC"},
      {"UNICHAR(128512)", "Str \xF0\x9F\x98\x80"},
      {"LEN(CHAR(0))", "Int 1"},
      {"CODE(CHAR(-5))", "Int 0"},
      {"CHAR(55296)", "Error #VALUE!"},
      {"CHAR(1000000000000)", "Error #VALUE!"},
      {"UNICHAR()", "ERR: CHAR requires 1 argument"},
      {"CODE(\"\xE2\x82\xAC\")", "Int 8364"},
      {"CODE(TRUE)", "Int 84"},
      {"CODE(\"\")", "Error #VALUE!"},
      {"UNICODE(\"\")", "Error #VALUE!"},
      {"UNICODE(1,2)", "ERR: CODE requires 1 argument"},
      {"REPT(\"a\")", "ERR: REPT requires 2 arguments"},
      {"TRIM()", "ERR: TRIM requires 1 argument"},
  });
}

// No text a formula builds passes 32,767 characters (counted as characters,
// not bytes); the functions that can outgrow their inputs refuse before they
// build, and the outcome is #VALUE! as for REPT.
TEST_F(TextFunctions, EveryBuiltTextStopsAtTheCellTextLimit) {
  // Rows come in pairs around the limit. TEXTJOIN counts its delimiter: 32,765 + 1 + 1 fits,
  // 32,766 + 1 + 1 does not. VALUETOTEXT counts the quotes it adds, so 20,000 quotes become 40,002
  // characters. The largest SUBSTITUTE would need 32,767 times 32,767 characters, over a billion,
  // so its length has to be known before building starts.
  expect_table({
      {"LEN(REPT(\"a\",32766)&\"b\")", "Int 32767"},
      {"LEN(REPT(\"\xE6\x97\xA5\",32000)&REPT(\"\xE6\x97\xA5\",767))", "Int 32767"},
      {"REPT(\"a\",32767)&\"b\"", "Error #VALUE!"},
      {"\"b\"&REPT(\"a\",32767)", "Error #VALUE!"},
      {"REPT(\"a\",20000)&REPT(\"a\",20000)&\"x\"&1", "Error #VALUE!"},
      {"LEN(REPT(\"a\",20000)&REPT(\"a\",20000))+1", "Error #VALUE!"},
      {"ISERROR(\"x\"&REPT(\"a\",32767))", "Bool TRUE"},
      {"SUBSTITUTE(REPT(\"a\",32767),\"a\",REPT(\"b\",32767))", "Error #VALUE!"},
      {"SUBSTITUTE(REPT(\"a\",32767),\"a\",\"bb\")", "Error #VALUE!"},
      {"LEN(SUBSTITUTE(REPT(\"a\",32767),\"a\",\"\xE6\x97\xA5\"))", "Int 32767"},
      {"LEN(SUBSTITUTE(REPT(\"ab\",16383),\"a\",\"\"))", "Int 16383"},
      {"SUBSTITUTE(REPT(\"a\",32767),\"a\",\"bb\",1)", "Error #VALUE!"},
      {"LEN(CONCAT(REPT(\"a\",32766),\"b\"))", "Int 32767"},
      {"CONCAT(REPT(\"a\",32767),\"b\")", "Error #VALUE!"},
      {"CONCATENATE(REPT(\"a\",20000),REPT(\"a\",20000))", "Error #VALUE!"},
      {"LEN(TEXTJOIN(\",\",TRUE,REPT(\"a\",32765),\"b\"))", "Int 32767"},
      {"TEXTJOIN(\",\",TRUE,REPT(\"a\",32766),\"b\")", "Error #VALUE!"},
      {"REPLACE(REPT(\"a\",32767),1,0,\"b\")", "Error #VALUE!"},
      {"VALUETOTEXT(REPT(\"\"\"\",20000),1)", "Error #VALUE!"},
  });
}

// With a row delimiter the text is cut into rows, each row into values; the
// rows follow one another, the shorter ones padded to the longest.
TEST_F(TextFunctions, TextsplitRows) {
  // Rows are cut before values, so the "--" in "a--b" is one row break and not two "-" cuts. In
  // "a,,b;;c" the longest row has 3 values, so three rows give 9, the gaps filled with #N/A or the
  // sixth argument. Dropping empty pieces also drops the empty middle row and narrows the width to
  // 2.
  expect_table({
      {"TEXTSPLIT(\"a,b;c,d\",\",\",\";\")", "{Str a; Str b; Str c; Str d}"},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\")", "{Str a; Str b; Str c; Error #N/A}"},
      {"TEXTSPLIT(\"a;b,c,d\",\",\",\";\",FALSE,FALSE,\"-\")", "{Str a; Str -; Str -; Str b; Str c; Str d}"},
      {"TEXTSPLIT(\"a;b,c\",\",\",\";\",FALSE,FALSE,0)", "{Str a; Int 0; Str b; Str c}"},
      {"TEXTSPLIT(\"a;b\",\",\",\";\")", "{Str a; Str b}"},
      {"TEXTSPLIT(\"a,,b;;c\",\",\",\";\")", "{Str a; Str ; Str b; Str ; Error #N/A; Error #N/A; Str c; Error #N/A; Error #N/A}"},
      {"TEXTSPLIT(\"a,,b;;c\",\",\",\";\",TRUE)", "{Str a; Str b; Str c; Error #N/A}"},
      {"TEXTSPLIT(\"1x2X3\",\",\",\"x\")", "{Str 1; Str 2X3}"},
      {"TEXTSPLIT(\"1x2X3\",\",\",\"x\",FALSE,TRUE)", "{Str 1; Str 2; Str 3}"},
      {"TEXTSPLIT(\"a--b\",\"-\",\"--\")", "{Str a; Str b}"},
      {"TEXTSPLIT(\";\",\",\",\";\",TRUE)", "Empty"},
      {"TEXTSPLIT(\"a;b\",\",\",\"\")", "Error #VALUE!"},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\",FALSE,FALSE,1/0)", "Error #DIV/0!"},
  });
}

// NUMBERVALUE reads empty or blank text as 0, where VALUE("") is #VALUE!. The second argument is
// the decimal separator and the third the group separator; they must differ and the decimal one
// must not be empty. With "." and "," swapped in, "1,5" loses its comma as a group mark and reads
// as 15.
TEST_F(TextFunctions, NumbervalueAndValuetotext) {
  // VALUETOTEXT with format 1 puts text in quotes and doubles the quotes inside it, but leaves
  // numbers bare. It turns an error value into its text instead of passing it on. The argument
  // count is checked first, so a third argument of 1/0 yields the count message and not #DIV/0!.
  expect_table({
      {"NUMBERVALUE(\"1.234,5\",\",\",\".\")", "Float 1234.5"},
      {"NUMBERVALUE(\"2,500\")", "Int 2500"},
      {"NUMBERVALUE(\" 5\")", "Error #VALUE!"},
      {"NUMBERVALUE(\"   \")", "Int 0"},
      {"NUMBERVALUE(\"\")", "Int 0"},
      {"NUMBERVALUE(\"5%\")", "Error #VALUE!"},
      {"NUMBERVALUE(\"1e3\")", "Int 1000"},
      {"NUMBERVALUE(\"1\",\",\",\",\")", "Error #VALUE!"},
      {"NUMBERVALUE(\"1\",\"\")", "Error #VALUE!"},
      // Of a separator given as several characters the first one counts.
      {"NUMBERVALUE(\"1,5\",\",.\",\".\")", "Float 1.5"},
      {"NUMBERVALUE(\"1.234,5\",\",.\",\".,\")", "Float 1234.5"},
      {"NUMBERVALUE(\"1,5\",\".,\",\",.\")", "Int 15"},
      {"NUMBERVALUE()", "ERR: NUMBERVALUE requires 1 to 3 arguments"},
      {"VALUETOTEXT(1.5,1)", "Str 1.5"},
      {"VALUETOTEXT(TRUE)", "Str TRUE"},
      {"VALUETOTEXT(\"a\"\"b\",1)", "Str \"a\"\"b\""},
      {"VALUETOTEXT(\"ab\",0)", "Str ab"},
      {"VALUETOTEXT(\"ab\",1.9)", "Str \"ab\""},
      {"VALUETOTEXT(\"ab\",1,1/0)", "ERR: VALUETOTEXT requires 1 or 2 arguments"},
      {"VALUETOTEXT(\"ab\",2)", "Error #VALUE!"},
      {"VALUETOTEXT(\"ab\",-1)", "Error #VALUE!"},
      {"VALUETOTEXT(NA(),1)", "Str #N/A"},
      {"VALUETOTEXT(\"ab\",\"x\")", "Error #VALUE!"},
      {"VALUETOTEXT()", "ERR: VALUETOTEXT requires 1 or 2 arguments"},
  });
}

// A negative instance counts from the end. Its size is checked against the text length before the
// search: in "a-b", of length 3, instance 4 is #VALUE! even with a fallback given, while instance
// 3 is merely not found and gives #N/A.
TEST_F(TextFunctions, TextbeforeAndTextafter) {
  // With match_end set, "a-b" has a second delimiter at its end, so TEXTBEFORE with 2 returns all
  // of it. Counted from the end, -2 is the start of the text: nothing lies before it and
  // everything after. The value is cut toward zero before the check for 0 or 1, so 1.5 counts as
  // TRUE. An error in match_end wins over the sixth argument, the text for a delimiter not found.
  expect_table({
      {"TEXTBEFORE(\"a-b-c\",\"-\")", "Str a"},
      {"TEXTBEFORE(\"a-b-c\",\"-\",-1)", "Str a-b"},
      {"TEXTAFTER(\"a-b-c\",\"-\",2)", "Str c"},
      {"TEXTAFTER(\"a-b-c\",\"-\",3)", "Error #N/A"},
      {"TEXTAFTER(\"a-b-c\",\"-\",-3)", "Error #N/A"},
      {"TEXTAFTER(\"a-b\",\"x\",1,FALSE,FALSE,\"none\")", "Str none"},
      {"TEXTAFTER(\"a-b\",\"x\",1,FALSE,1/0,\"none\")", "Error #DIV/0!"},
      // An instance of 0, or beyond the text's length either way, names none.
      {"TEXTAFTER(\"a-b-c\",\"-\",0)", "Error #VALUE!"},
      {"TEXTBEFORE(\"a-b\",\"-\",4)", "Error #VALUE!"},
      {"TEXTBEFORE(\"a-b\",\"-\",-4,FALSE,FALSE,\"none\")", "Error #VALUE!"},
      // match_end: the end of the text (its start, from the end) is one more
      // delimiter.
      {"TEXTBEFORE(\"abc\",\"x\",1,FALSE,TRUE)", "Str abc"},
      {"TEXTAFTER(\"abc\",\"x\",1,FALSE,TRUE)", "Str "},
      {"TEXTBEFORE(\"a-b\",\"-\",2,FALSE,TRUE)", "Str a-b"},
      {"TEXTBEFORE(\"a-b\",\"-\",3,FALSE,TRUE)", "Error #N/A"},
      {"TEXTAFTER(\"a-b\",\"-\",-2,FALSE,TRUE)", "Str a-b"},
      {"TEXTBEFORE(\"a-b\",\"-\",-2,FALSE,TRUE)", "Str "},
      {"TEXTAFTER(\"a-b\",\"-\",-1,FALSE,TRUE)", "Str b"},
      {"TEXTAFTER(\"a-b\",\"-\",1,FALSE,\"x\")", "Error #VALUE!"},
      // match_end is 0 or 1 (FALSE or TRUE): any other number is #VALUE!,
      // whether the delimiter is found or not.
      {"TEXTAFTER(\"a-b-c\",\"x\",1,0,2,\"none\")", "Error #VALUE!"},
      {"TEXTAFTER(\"a-b-c\",\"x\",1,0,-12,\"none\")", "Error #VALUE!"},
      {"TEXTAFTER(\"a-b-c\",\"-\",1,0,2)", "Error #VALUE!"},
      {"TEXTBEFORE(\"a-b-c\",\"x\",1,0,2,\"none\")", "Error #VALUE!"},
      {"TEXTBEFORE(\"a-b-c\",\"x\",1,0,-1)", "Error #VALUE!"},
      {"TEXTAFTER(\"a-b-c\",\"x\",1,0,1,\"none\")", "Str "},
      {"TEXTBEFORE(\"a-b-c\",\"x\",1,0,0,\"none\")", "Str none"},
      {"TEXTBEFORE(\"a-b-c\",\"x\",1,0,1.5)", "Str a-b-c"},
      {"TEXTBEFORE(\"aXb\",\"x\")", "Error #N/A"},
      {"TEXTBEFORE(\"aXb\",\"x\",1,TRUE)", "Str a"},
      {"TEXTAFTER(\"aaaa\",\"aa\",-1)", "Str "},
      {"TEXTBEFORE(\"aaaa\",\"aa\",2)", "Str aa"},
      {"TEXTBEFORE(\"a\",\"\")", "Error #VALUE!"},
      {"TEXTAFTER(\"a\",\"\")", "Error #VALUE!"},
      {"TEXTAFTER(\"a\")", "ERR: TEXTAFTER requires 2 to 6 arguments"},
      {"TEXTBEFORE(\"a\")", "ERR: TEXTBEFORE requires 2 to 6 arguments"},
      {"TEXTBEFORE(\"a\",\"-\",1,0,0,\"\",1)", "ERR: TEXTBEFORE requires 2 to 6 arguments"},
  });
}

// JIS widens and ASC narrows. "A" (U+0041) and its wide form (U+FF21) lie FEE0 apart, as do the
// digits, but the space pairs with U+3000 and needs a case of its own; a tab stays as it is.
TEST_F(TextFunctions, WidthConversion) {
  expect_table({
      {"JIS(\"A1\")", "Str \xEF\xBC\xA1\xEF\xBC\x91"},
      {"ASC(\"\xEF\xBC\xA1\xEF\xBC\x91\")", "Str A1"},
      {"JIS(\" \")", "Str \xE3\x80\x80"},
      {"ASC(\"\xE3\x80\x80\")", "Str  "},
      {"JIS(CHAR(9))", "Str \t"},
      {"ASC(\"\xE3\x82\xAC\")", "Str \xE3\x82\xAC"},
      {"ASC(\"\xE3\x82\xAB\")", "Str \xEF\xBD\xB6"},
      {"ASC(\"\xE3\x82\xA2\xE3\x83\xB3\")", "Str \xEF\xBD\xB1\xEF\xBE\x9D"},
      {"JIS(\"\xEF\xBD\xB6\")", "Str \xEF\xBD\xB6"},
      {"ASC(\"\")", "Str "},
      {"ASC(12)", "Str 12"},
      {"JIS(TRUE)", "Str \xEF\xBC\xB4\xEF\xBC\xB2\xEF\xBC\xB5\xEF\xBC\xA5"},
      {"ASC()", "ERR: ASC requires 1 argument"},
      {"JIS(1,2)", "ERR: JIS requires 1 argument"},
  });
}

}  // namespace
}  // namespace quarvid
