// Every function of the date, working-day, text, TEXT, width, finance,
// database and small dispatcher families against argument combinations
// chosen to break bounds: extreme and negative numbers, NaN, reversed and
// sheet-high ranges, errors, empty cells, long and non-ASCII texts. Each call
// must end in a value or a failure message, never a crash, hang or undefined
// behaviour (run under the sanitizer build too).
#include <cmath>
#include <string>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

TEST(HostileArguments, DateTextFinanceDatabaseCombinations) {
  Sheet sheet;
  sheet.put_value(1, 1, Value::str("Name"));
  sheet.put_value(1, 2, Value::str("Age"));
  sheet.put_value(2, 1, Value::str("x"));
  sheet.put_value(2, 2, Value::integer(3));
  sheet.put_value(3, 2, Value::floating(std::nan("")));
  sheet.put_value(3, 1, Value::error(ErrorKind::NA));
  sheet.put_value(1, 4, Value::str("age"));
  sheet.put_value(2, 4, Value::str(">1"));
  sheet.put_value(4, 3, Value::date(-9000000000000000000LL));
  sheet.put_value(4294967295u, 1, Value::integer(1));
  sheet.put_value(4294967295u, 2, Value::str("\xE6\x97\xA5\xC3\x9F\xC4\xB0"));

  const char* functions[] = {
      "DATE", "DAY", "YEAR", "MONTH", "HOUR", "MINUTE", "SECOND", "DAYS", "NOW", "TODAY", "TIME",
      "EDATE", "EOMONTH", "DATEDIF", "WEEKDAY", "WEEKNUM", "ISOWEEKNUM", "DATEVALUE", "TIMEVALUE",
      "WORKDAY", "NETWORKDAYS", "WORKDAY.INTL", "NETWORKDAYS.INTL", "EXACT", "LOWER", "UPPER",
      "PROPER", "RIGHT", "LEFTB", "RIGHTB", "VALUE", "SEARCH", "REPLACE", "SUBSTITUTE", "CONCAT",
      "CONCATENATE", "TEXTJOIN", "TEXTSPLIT", "FORMULATEXT", "LEN", "MID", "FIND", "REPT", "TRIM",
      "CHAR", "UNICHAR", "CODE", "UNICODE", "LENB", "MIDB", "NUMBERVALUE", "VALUETOTEXT",
      "TEXTBEFORE", "TEXTAFTER", "TEXT", "ASC", "JIS", "FV", "PV", "PMT", "NPER", "IPMT", "PPMT",
      "RATE", "NPV", "IRR", "MIRR", "XNPV", "XIRR", "DCOUNT", "DCOUNTA", "DAVERAGE", "DSUM", "DMAX",
      "DMIN", "DGET", "N", "IF", "NA", "LEFT", "ROUNDDOWN"};
  const char* values[] = {"A1:B4", "B4:A1", "A4294967294:B4294967295", "A1:B1048576", "D1:D2", "A1",
                          "B3", "C4", "0", "-1", "0.5", "4294967296", "-9300000000000000000",
                          "9300000000000000000", "\"*?*a\"", "\"\xE6\x97\xA5\xC3\x9F\xC4\xB0\"",
                          "\"1111111\"", "\"2024-13-45\"", "\"0.0%\"", "TRUE", "1/0", "\"\""};
  std::size_t runs = 0;
  for (const char* fn : functions) {
    EXPECT_FALSE(eval_formula(sheet, std::string(fn) + "()").empty()) << fn;
    for (const char* a : values) {
      const std::string one = std::string(fn) + "(" + a + ")";
      EXPECT_FALSE(eval_formula(sheet, one).starts_with("PARSE")) << one;
      for (const char* b : values) {
        for (const char* c : {"", ", 1", ", -1", ", 0", ", 4294967295", ", \"yyyy.00\", A1:B2"}) {
          const std::string text = std::string(fn) + "(" + a + ", " + b + c + ")";
          const std::string out = eval_formula(sheet, text);
          EXPECT_FALSE(out.empty()) << text;
          EXPECT_FALSE(out.starts_with("PARSE")) << text << ": " << out;
          ++runs;
        }
      }
    }
  }
  EXPECT_GT(runs, 100000u);
}

}  // namespace
}  // namespace quarvid
