// TEXT(value, format_text): number-format codes as spreadsheet applications
// render them. The differential set against LibreOffice is in
// functions_text_format_libreoffice_test.cpp; the cases here are those where
// the mainstream application's rule is the one to keep (its 1900 calendar,
// rounding of seconds, the General format) and the faults that matter.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "formula/functions/number_format_code.h"
#include "formula/functions/number_format_render.h"
#include "formula_function_harness.h"

namespace quarvid {
namespace {

using TextFormat = formula_table_support::FunctionTest;

TEST_F(TextFormat, ExamplesOfTheIssue) {
  expect_table({
      {"TEXT(45306,\"dd mmm yyyy\")", "Str 15 Jan 2024"},
      {"TEXT(1234.5,\"$#,##0.00\")", "Str $1,234.50"},
      {"TEXT(-3,\"0;(0)\")", "Str (3)"},
      {"TEXT(0.5,\"h:mm AM/PM\")", "Str 12:00 PM"},
      {"TEXT(1.75,\"[h]:mm\")", "Str 42:00"},
      {"TEXT(1234567,\"#,##0,\")", "Str 1,235"},
  });
}

TEST_F(TextFormat, SectionsAndConditions) {
  expect_table({
      // One section: a negative number gets a "-", unless all it shows is zero.
      {"TEXT(-1234.5,\"#,##0.0\")", "Str -1,234.5"},
      {"TEXT(-0.4,\"0\")", "Str 0"},
      {"TEXT(-0.001,\"0.00\")", "Str 0.00"},
      // Two: zero goes to the first, negatives to the second without sign.
      {"TEXT(0,\"0.0;(0.0)\")", "Str 0.0"},
      {"TEXT(-0.001,\"0.00;(0.00)\")", "Str (0.00)"},
      {"TEXT(-12.5,\"0;\")", "Str "},
      // Three and four; an empty section shows nothing.
      {"TEXT(0,\"0;-0;\"\"zero\"\"\")", "Str zero"},
      {"TEXT(0.001,\"0;-0;\"\"zero\"\"\")", "Str 0"},
      {"TEXT(-1,\"0;;0\")", "Str "},
      {"TEXT(5,\";;;\")", "Str "},
      {"TEXT(12.5,\"0.0;-0.0;0;\"\"t\"\"@\")", "Str 12.5"},
      // A section without a number shows no sign.
      {"TEXT(-5,\"\"\"x\"\"\")", "Str x"},
      {"TEXT(-5,\"\"\"x\"\"0\")", "Str -x5"},
      // Conditions: a section for numbers below zero shows the magnitude,
      // other conditions keep the sign; the second section without a
      // condition takes the rest; nothing matching falls back to General.
      {"TEXT(1234.5,\"[>=1000]#,##0,\"\"K\"\";0\")", "Str 1K"},
      {"TEXT(999,\"[>=1000]#,##0,\"\"K\"\";0\")", "Str 999"},
      {"TEXT(-5,\"[>=100]\"\"big\"\";0\")", "Str 5"},
      {"TEXT(-5,\"[<0]0;0\")", "Str 5"},
      {"TEXT(-5,\"[<=-1]0;[>=1]0\")", "Str -5"},
      {"TEXT(0,\"[<=-1]0;[>=1]0\")", "Str 0"},
      {"TEXT(0,\"[<=-1]\"\"a\"\";[>=1]\"\"b\"\";\"\"z\"\"\")", "Str z"},
      {"TEXT(5,\"[<5]\"\"a\"\";[=5]\"\"b\"\"\")", "Str b"},
      {"TEXT(1234.5,\"[<>1234.5]\"\"ne\"\";0\")", "Str 1235"},
      {"TEXT(1234.5,\"[ > 1e3 ]0;0\")", "Str 1235"},
      // Colours are dropped, locale tags too; a currency tag leaves its symbol.
      {"TEXT(-5,\"[Blue]0;[Red](0)\")", "Str (5)"},
      {"TEXT(5,\"[color 10]0\")", "Str 5"},
      {"TEXT(1234.5,\"[$-409]#,##0.00\")", "Str 1,234.50"},
      {"TEXT(1234.5,\"[$\xE2\x82\xAC-407] #,##0.00\")", "Str \xE2\x82\xAC 1,234.50"},
      {"TEXT(1234.5,\"[$USD] 0\")", "Str USD 1235"},
  });
}

TEST_F(TextFormat, DigitPlaceholdersAndScaling) {
  expect_table({
      {"TEXT(123,\"0000\")", "Str 0123"},
      {"TEXT(123,\"####\")", "Str 123"},
      {"TEXT(123,\"????\")", "Str  123"},
      {"TEXT(0,\"#\")", "Str "},
      {"TEXT(0,\"#,##0\")", "Str 0"},
      {"TEXT(5,\"0,000\")", "Str 0,005"},
      {"TEXT(5,\"?,???\")", "Str     5"},
      {"TEXT(999999.9,\"#,##0\")", "Str 1,000,000"},
      // Placeholders around literals fill from the right; the first takes
      // the digits there is no room for.
      {"TEXT(123456789,\"000-00-0000\")", "Str 123-45-6789"},
      {"TEXT(5551234,\"(###) ###-####\")", "Str () 555-1234"},
      {"TEXT(1234.5,\"# ##0.00\")", "Str 1 234.50"},
      // Decimals: half away from zero on the shown digits, trailing zeros
      // dropped under '#', spaces under '?', the point always shown.
      {"TEXT(2.5,\"0\")", "Str 3"},
      {"TEXT(-2.5,\"0\")", "Str -3"},
      {"TEXT(0.125,\"0.00\")", "Str 0.13"},
      {"TEXT(2.675,\"0.00\")", "Str 2.68"},
      {"TEXT(1.005,\"0.00\")", "Str 1.01"},
      {"TEXT(0.05,\"0.0#\")", "Str 0.05"},
      {"TEXT(0.5,\"#.##\")", "Str .5"},
      {"TEXT(1,\"0.##\")", "Str 1."},
      {"TEXT(0.5,\"?.??\")", "Str  .5 "},
      {"TEXT(12.5,\".00\")", "Str 12.50"},
      {"TEXT(1.25,\"0.0.0\")", "Str 1.2.5"},
      // Commas after the digits divide by 1000 each; "%" multiplies by 100 each.
      {"TEXT(1234567,\"0.0,,\")", "Str 1.2"},
      {"TEXT(1234567,\"0, \"\"K\"\"\")", "Str 1235 K"},
      {"TEXT(1234567,\",0\")", "Str ,1234567"},
      {"TEXT(12345.678,\"#,##0.000,\")", "Str 12.346"},
      {"TEXT(0.256,\"0.0%\")", "Str 25.6%"},
      {"TEXT(0.256,\"0%%\")", "Str 2560%%"},
      {"TEXT(0.05,\"0.0\\%\")", "Str 0.1%"},
      // Beyond fifteen significant digits the digits are zeros.
      {"TEXT(123456789012345678000,\"0\")", "Str 123456789012346000000"},
      {"TEXT(1/3,\"0.00000000000000000000\")", "Str 0.33333333333333300000"},
      {"TEXT(123456789.123456789,\"0.0000000000\")", "Str 123456789.1234570000"},
  });
  // The largest double, every digit written out.
  const std::string big = run("TEXT(17976931348623157" + std::string(292, '0') + ",\"#,##0\")");
  EXPECT_EQ(big.substr(0, 25), "Str 179,769,313,486,232,0") << big;
  EXPECT_EQ(big.size(), 4u + 309 + 102);
}

TEST_F(TextFormat, ScientificAndFractions) {
  expect_table({
      {"TEXT(12345,\"0.00E+00\")", "Str 1.23E+04"},
      {"TEXT(-12345,\"0.00E+00\")", "Str -1.23E+04"},
      {"TEXT(0.00012345,\"0.00E-00\")", "Str 1.23E-04"},
      {"TEXT(12345,\"0.00E-00\")", "Str 1.23E04"},
      {"TEXT(12345,\"0.0e+0\")", "Str 1.2e+4"},
      {"TEXT(0,\"0.00E+00\")", "Str 0.00E+00"},
      {"TEXT(99999,\"0.0E+0\")", "Str 1.0E+5"},
      {"TEXT(12345,\"##0.0E+0\")", "Str 12.3E+3"},
      {"TEXT(0.000012345,\"##0.0E+0\")", "Str 12.3E-6"},
      {"TEXT(999999,\"##0.0E+0\")", "Str 1.0E+6"},
      {"TEXT(1.5,\"# ?/?\")", "Str 1 1/2"},
      {"TEXT(-1.5,\"# ?/?\")", "Str -1 1/2"},
      {"TEXT(1.5,\"?/?\")", "Str 3/2"},
      {"TEXT(0.5,\"# ?/?\")", "Str  1/2"},
      {"TEXT(2,\"# ?/?\")", "Str 2    "},
      {"TEXT(0.999,\"# ?/?\")", "Str 1    "},
      {"TEXT(0,\"?/?\")", "Str 0/1"},
      {"TEXT(0.3333,\"?" "?/??\")", "Str  1/3 "},
      {"TEXT(3.14159265,\"# ??" "?/???\")", "Str 3  16/113"},
      {"TEXT(0.3333,\"# ?" "?/16\")", "Str   5/16"},
      {"TEXT(7,\"# ?/4\")", "Str 7   "},
      {"TEXT(7,\"0 0/0\")", "Str 7 0/1"},
      {"TEXT(5.5,\"?/100\")", "Str 550/100"},
      {"TEXT(1.5,\"# ?/? \"\"in\"\"\")", "Str 1 1/2 in"},
  });
}

TEST_F(TextFormat, LiteralsEscapesAndText) {
  put("A1", Value::str("ab"));
  expect_table({
      {"TEXT(5,\"\\d\\m\\y 0\")", "Str dmy 5"},
      {"TEXT(5,\"0 \\\xE2\x82\xAC\")", "Str 5 \xE2\x82\xAC"},
      {"TEXT(5,\"0!^&'~{}<>=\")", "Str 5!^&'~{}<>="},
      {"TEXT(5,\"0 k\")", "Str 5 k"},
      {"TEXT(5,\"_(0_)\")", "Str  5 "},
      {"TEXT(5,\"**0\")", "Str 5"},
      {"TEXT(5,\"0_\xE2\x82\xAC\")", "Str 5 "},
      {"TEXT(A1,\"\"\"<\"\"@\"\">\"\"@\")", "Str <ab>ab"},
      {"TEXT(A1,\"0;0;0;\")", "Str "},
      {"TEXT(A1,\"0.00\")", "Str ab"},
      {"TEXT(A1,\"@_)\")", "Str ab "},
      {"TEXT(A1,\"\")", "Str ab"},
      {"TEXT(5,\"\")", "Str "},
      // A number under a code made only of a text section is General.
      {"TEXT(1234.5678,\"@\")", "Str 1234.5678"},
      {"TEXT(-5,\"0;@\")", "Str -5"},
      // The accounting format of the applications.
      {"TEXT(-1234,\"_(* #,##0.00_);_(* (#,##0.00);_(* \"\"-\"\"??_);_(@_)\")", "Str  (1,234.00)"},
      {"TEXT(0,\"_(* #,##0.00_);_(* (#,##0.00);_(* \"\"-\"\"??_);_(@_)\")", "Str  -   "},
      {"TEXT(A1,\"_(* #,##0.00_);_(* (#,##0.00);_(* \"\"-\"\"??_);_(@_)\")", "Str  ab "},
  });
}

TEST_F(TextFormat, DatesAndTimes) {
  expect_table({
      {"TEXT(45306,\"dddd, mmmm d, yyyy\")", "Str Monday, January 15, 2024"},
      {"TEXT(45306,\"ddd d-mmm-yy\")", "Str Mon 15-Jan-24"},
      {"TEXT(45306,\"mmmmm\")", "Str J"},
      {"TEXT(45306,\"y yyy\")", "Str 24 2024"},
      {"TEXT(45306,\"YYYY-MM-DD\")", "Str 2024-01-15"},
      {"TEXT(45306,\"Yyyy Dd\")", "Str 2024 15"},
      {"TEXT(45306,\"dd.mm.yyyy\")", "Str 15.01.2024"},
      // "m" is minutes after an hour code or before a seconds code.
      {"TEXT(45306.75,\"YYYY-MM-DD HH:MM:SS\")", "Str 2024-01-15 18:00:00"},
      {"TEXT(45306.5,\"m/d/yyyy h:mm\")", "Str 1/15/2024 12:00"},
      {"TEXT(0.0104166666666667,\"mm:ss\")", "Str 15:00"},
      {"TEXT(45306.75,\"hh\"\"h\"\"mm\")", "Str 18h00"},
      {"TEXT(45306.75,\"mm\")", "Str 01"},
      // Twelve-hour clock.
      {"TEXT(0,\"h AM/PM\")", "Str 12 AM"},
      {"TEXT(0.6,\"h:mm:ss am/pm\")", "Str 2:24:00 PM"},
      {"TEXT(0.25,\"h A/P\")", "Str 6 A"},
      {"TEXT(0.75,\"h a/p\")", "Str 6 p"},
      // Rounded to the second (or the fraction shown) before the parts are taken.
      {"TEXT(0.99999999,\"hh:mm:ss\")", "Str 00:00:00"},
      {"TEXT(45306.99999999,\"yyyy-mm-dd hh:mm\")", "Str 2024-01-16 00:00"},
      {"TEXT(0.0000999,\"h:mm:ss\")", "Str 0:00:09"},
      {"TEXT(0.999994,\"hh:mm:ss.00\")", "Str 23:59:59.48"},
      {"TEXT(45306.123456,\"hh:mm:ss.000\")", "Str 02:57:46.598"},
      {"TEXT(TIME(23,59,59),\"h:mm\")", "Str 23:59"},
      // Elapsed time.
      {"TEXT(2.5,\"[h]\")", "Str 60"},
      {"TEXT(0.25,\"[hh]:mm\")", "Str 06:00"},
      {"TEXT(2.5,\"[mm]:ss\")", "Str 3600:00"},
      {"TEXT(1.0104166666666667,\"[s]\")", "Str 87300"},
      {"TEXT(-1.5,\"[h]:mm;-[h]:mm\")", "Str -36:00"},
      // The applications' 1900 calendar: serial 60 is 1900-02-29, serial 0
      // is day 0 of January, serial 1 a Sunday.
      {"TEXT(0,\"yyyy-mm-dd dddd\")", "Str 1900-01-00 Saturday"},
      {"TEXT(1,\"yyyy-mm-dd ddd\")", "Str 1900-01-01 Sun"},
      {"TEXT(59,\"yyyy-mm-dd\")", "Str 1900-02-28"},
      {"TEXT(60,\"yyyy-mm-dd\")", "Str 1900-02-29"},
      {"TEXT(61,\"yyyy-mm-dd ddd\")", "Str 1900-03-01 Thu"},
      {"TEXT(2958465.99999,\"yyyy-mm-dd hh:mm:ss\")", "Str 9999-12-31 23:59:59"},
      // No date before serial 0 or after 9999-12-31, no negative time of
      // day; a negative elapsed time shows its magnitude after a "-".
      {"TEXT(-1,\"yyyy\")", "Error #VALUE!"},
      {"TEXT(-0.5,\"h:mm\")", "Error #VALUE!"},
      {"TEXT(-1.5,\"[h]:mm\")", "Str -36:00"},
      {"TEXT(2958466,\"yyyy-mm-dd\")", "Error #VALUE!"},
      {"TEXT(2958465.999999999,\"yyyy-mm-dd\")", "Error #VALUE!"},
  });
}

// A negative number whose shown digits are all zero has no minus sign, in
// every kind of section that puts one; a sign or bracket the code writes
// itself stays. A negative elapsed time shows its magnitude after a "-".
TEST_F(TextFormat, NegativeNumbersShowingZeroAndNegativeElapsedTimes) {
  expect_table({
      {"TEXT(-0.3333,\"0\")", "Str 0"},
      {"TEXT(-0.3333,\"0.00\")", "Str -0.33"},
      {"TEXT(-0.004,\"0.00\")", "Str 0.00"},
      {"TEXT(-0.005,\"0.00\")", "Str -0.01"},
      {"TEXT(-0.001,\"0%\")", "Str 0%"},
      {"TEXT(-0.006,\"0%\")", "Str -1%"},
      {"TEXT(-0.3,\"#,##0\")", "Str 0"},
      {"TEXT(-0.3,\"#\")", "Str "},
      {"TEXT(-400,\"0,\")", "Str 0"},
      {"TEXT(-0.3333,\"$0\")", "Str $0"},
      {"TEXT(-0.3333,\"0 \"\"units\"\"\")", "Str 0 units"},
      {"TEXT(-0.001,\"# ?/?\")", "Str 0    "},
      {"TEXT(-0.001,\"?/?\")", "Str 0/1"},
      {"TEXT(-0.001,\"0.0E+0\")", "Str -1.0E-3"},
      {"TEXT(-0.001,\"[>=-1]0;0\")", "Str 0"},
      // The code's own negative section keeps what it writes.
      {"TEXT(-0.001,\"0;(0)\")", "Str (0)"},
      {"TEXT(-0.001,\"0;-0\")", "Str -0"},
      // Elapsed hours, minutes and seconds below zero.
      {"TEXT(-(2/24+3/1440+4/86400),\"[h]:m:s\")", "Str -2:3:4"},
      {"TEXT(-(2/24+3/1440+4/86400),\"[m]:ss\")", "Str -123:04"},
      {"TEXT(-(2/24+3/1440+4/86400),\"[s].000\")", "Str -7384.000"},
      {"TEXT(-0.000001,\"[h]:mm:ss\")", "Str 0:00:00"},
      {"TEXT(-1.5,\"[h]:mm;[h]:mm\")", "Str 36:00"},
      // A date or a time of day has no negative.
      {"TEXT(-(2/24),\"h:mm\")", "Error #VALUE!"},
      {"TEXT(-1.5,\"[h] d\")", "Error #VALUE!"},
  });
}

TEST_F(TextFormat, GeneralFormat) {
  expect_table({
      {"TEXT(45306.75,\"General\")", "Str 45306.75"},
      {"TEXT(-5,\"general\")", "Str -5"},
      {"TEXT(-5,\"General;(General)\")", "Str (5)"},
      {"TEXT(5,\"\"\"x\"\"General\")", "Str x5"},
      {"TEXT(1/3,\"General\")", "Str 0.333333333"},
      {"TEXT(-2/3,\"General\")", "Str -0.666666667"},
      {"TEXT(100/3,\"General\")", "Str 33.33333333"},
      {"TEXT(12345678901,\"General\")", "Str 12345678901"},
      {"TEXT(123456789012,\"General\")", "Str 1.23457E+11"},
      {"TEXT(99999999999.6,\"General\")", "Str 1E+11"},
      {"TEXT(0.000123456789,\"General\")", "Str 0.000123457"},
      {"TEXT(0.0000123456,\"General\")", "Str 1.23456E-05"},
      {"TEXT(0.0000001,\"General\")", "Str 0.0000001"},
      {"TEXT(0.0000000001,\"General\")", "Str 1E-10"},
      {"TEXT(0.1+0.2,\"General\")", "Str 0.3"},
  });
}

TEST_F(TextFormat, ValuesOfEveryKind) {
  put("A1", Value::date(45306));
  put("A2", Value::str(" 1,234.5 "));
  put("A3", Value::boolean(true));
  put("A4", Value::error(ErrorKind::DivZero));
  put("A6", Value::str("2024-01-15"));
  expect_table({
      {"TEXT(A1,\"d mmm\")", "Str 15 Jan"},
      {"TEXT(A2,\"0.00\")", "Str 1234.50"},
      {"TEXT(\"-$5\",\"0.00\")", "Str -5.00"},
      {"TEXT(\"50%\",\"0.00\")", "Str 0.50"},
      {"TEXT(\"1e3\",\"0\")", "Str 1000"},
      {"TEXT(\"1,234,567.5\",\"0\")", "Str 1234568"},
      {"TEXT(\"1,23\",\"0\")", "Str 1,23"},
      {"TEXT(\"1.5,000\",\"0\")", "Str 1.5,000"},
      {"TEXT(\"12\",\"0;0;0;\"\"t\"\"@\")", "Str 12"},
      {"TEXT(\"inf\",\"0\")", "Str inf"},
      {"TEXT(A6,\"yyyy\")", "Str 2024"},  // a date written as text reads as that date
      {"TEXT(A3,\"0.0\")", "Str TRUE"},
      {"TEXT(FALSE,\"@\")", "Str FALSE"},
      {"TEXT(A4,\"0\")", "Error #DIV/0!"},
      {"TEXT(\"x\",1/0)", "Error #DIV/0!"},
      {"TEXT(NA(),1/0)", "Error #N/A"},
      {"TEXT(A5,\"0.0\")", "Str 0.0"},
      {"TEXT(5,0)", "Str 5"},
      {"TEXT(A1:A2,\"0\")", "Error #VALUE!"},
      {"TEXT(1)", "ERR: TEXT requires 2 arguments"},
  });
}

// Codes that used to fall into four fixed kinds (percent, date, decimal,
// whole number) are read as codes now.
TEST_F(TextFormat, CodesOfTheFormerFourKinds) {
  expect_table({
      {"TEXT(0.256,\"0%\")", "Str 26%"},
      {"TEXT(0.5,\"0%\")", "Str 50%"},
      {"TEXT(45,\"DD%\")", "Error #VALUE!"},
      {"TEXT(DATE(2024,1,15),\"dd/mm/yy\")", "Str 15/01/24"},
      {"TEXT(DATE(2024,1,15),\"MMM YYYY\")", "Str Jan 2024"},
      {"TEXT(5,\"ADD\")", "Str A05"},
      {"TEXT(1234.56,\"#,##0\")", "Str 1,235"},
      {"TEXT(1234.567,\"#,##0.00\")", "Str 1,234.57"},
      {"TEXT(2.7,\"0\")", "Str 3"},
      {"TEXT(-2.7,\"\")", "Str "},
      {"TEXT(100000000000000000000,\"0\")", "Str 100000000000000000000"},
      {"TEXT(3,\"0.000\")", "Str 3.000"},
      {"TEXT(2.5,\"0.\")", "Str 3."},
      {"TEXT(2.25,\"0.0.0\")", "Str 2.2.5"},
      {"TEXT(1,\"0.00 USD\")", "Error #VALUE!"},
      {"TEXT(0.375,\"0.00\")", "Str 0.38"},
      {"TEXT(1,\"0.\xE2\x82\xAC\")", "Str 1.\xE2\x82\xAC"},
      {"TEXT(\"12\",\"0.0\")", "Str 12.0"},
      {"TEXT(TRUE,\"0\")", "Str TRUE"},
      {"TEXT(A9,\"0\")", "Str 0"},
      {"TEXT(5,\"$\")", "Str $"},
  });
}

// Codes no application accepts are #VALUE!, and no code, however long or
// odd, crashes or runs long.
TEST_F(TextFormat, BadAndHostileCodes) {
  expect_table({
      {"TEXT(5,\"0;0;0;@;0\")", "Error #VALUE!"},
      {"TEXT(5,\"0\"\"x\")", "Error #VALUE!"},
      {"TEXT(5,\"[Red0\")", "Error #VALUE!"},
      {"TEXT(5,\"[abc]0\")", "Error #VALUE!"},
      {"TEXT(5,\"[Color57]0\")", "Error #VALUE!"},
      {"TEXT(5,\"[]0\")", "Error #VALUE!"},
      {"TEXT(5,\"[<]0\")", "Error #VALUE!"},
      {"TEXT(5,\"0\\\")", "Error #VALUE!"},
      {"TEXT(5,\"0*\")", "Error #VALUE!"},
      {"TEXT(5,\"0_\")", "Error #VALUE!"},
      {"TEXT(5,\"0;[<5]0\")", "Error #VALUE!"},
      {"TEXT(5,\"0;0;[<5]0\")", "Error #VALUE!"},
      {"TEXT(5,\"[>1][<9]0\")", "Error #VALUE!"},
      {"TEXT(5,\"0 e\")", "Error #VALUE!"},
      {"TEXT(5,\"0 g\")", "Error #VALUE!"},
      {"TEXT(5,\"0 days\")", "Error #VALUE!"},
      {"TEXT(5,\"yyyy 0\")", "Error #VALUE!"},
      {"TEXT(5,\"0@\")", "Error #VALUE!"},
      {"TEXT(5,\"General 0\")", "Error #VALUE!"},
      {"TEXT(5,\"h.00\")", "Error #VALUE!"},
      {"TEXT(5,\"ss.0000\")", "Error #VALUE!"},
      {"TEXT(5,\"[h]:[mm]\")", "Error #VALUE!"},
      {"TEXT(5,\"0.0 ?/?\")", "Error #VALUE!"},
      {"TEXT(5,\"0E+0E+0\")", "Error #VALUE!"},
      {"TEXT(\"x\",\"0;@;@\")", "Error #VALUE!"},
  });
  const auto repeat = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Thousands of placeholders, and a result past 32,767 characters.
  EXPECT_EQ(run("TEXT(1,\"" + repeat("0", 30000) + "\")"), "Str " + std::string(29999, '0') + "1");
  EXPECT_EQ(run("TEXT(1,\"0." + repeat("0", 70000) + "\")"), "Error #VALUE!");
  EXPECT_EQ(run("TEXT(1,\"" + repeat("%", 20000) + "0\")"), "Error #VALUE!");
  EXPECT_EQ(run("TEXT(1,\"0" + repeat(",", 20000) + "\")"), "Str 0");
  EXPECT_EQ(run("TEXT(REPT(\"ab\",10000),\"" + repeat("@", 20) + "\")"), "Error #VALUE!");
  EXPECT_EQ(run("TEXT(REPT(\"ab\",100),\"" + repeat("@", 20) + "\")"), "Str " + repeat("ab", 2000));
  EXPECT_EQ(run("TEXT(1.5,\"" + repeat("?", 40) + "/" + repeat("?", 40) + "\")"),
            "Str " + std::string(39, ' ') + "3/2" + std::string(39, ' '));
  EXPECT_EQ(run("TEXT(1,\"" + repeat("\"\"x\"\"", 9000) + "\")"), "Str " + repeat("x", 9000));
  EXPECT_EQ(run("TEXT(1,\"" + repeat("[Red]", 5000) + "0\")"), "Str 1");
  EXPECT_EQ(run("TEXT(45306,\"" + repeat("dddd ", 7000) + "\")"), "Error #VALUE!");
  EXPECT_EQ(run("TEXT(1,\"[" + repeat("h", 5000) + "]\")"), "Str " + std::string(30, '0') + "24");
  EXPECT_EQ(run("TEXT(1,\"" + repeat("[", 9000) + "\")"), "Error #VALUE!");
  EXPECT_EQ(run("TEXT(1,\"" + repeat("\"\"", 9001) + "\")"), "Error #VALUE!");
}

// A code is read once and can be rendered for many values.
TEST(NumberFormatCode, ParsedOnceRenderedForEachValue) {
  const auto format = parse_number_format("[Red]#,##0.00;(#,##0.00);\"nil\";\"<\"@\">\"");
  ASSERT_TRUE(format.has_value());
  ASSERT_EQ(format->numbers.size(), 3u);
  ASSERT_TRUE(format->text.has_value());
  EXPECT_EQ(format->numbers[0].integer_digits, 4u);
  EXPECT_EQ(format->numbers[0].fraction_digits, 2u);
  EXPECT_TRUE(format->numbers[0].grouping);
  EXPECT_EQ(*render_number(*format, 1234.567), "1,234.57");
  EXPECT_EQ(*render_number(*format, -0.5), "(0.50)");
  EXPECT_EQ(*render_number(*format, 0), "nil");
  EXPECT_EQ(*render_text(*format, "a"), "<a>");
  EXPECT_FALSE(render_number(*format, std::numeric_limits<double>::infinity()).has_value());
}

}  // namespace
}  // namespace quarvid
