// Every function of the lookup, reference, LAMBDA, array-shaping, filtering
// and information families against argument combinations chosen to break
// bounds: reversed and huge ranges, extreme numbers, errors, empty cells and
// arrays. Each call must end in a value or a failure message, never a crash,
// hang or undefined behaviour (run under the sanitizer build too).
#include "formula_function_harness.h"

#include "formula/functions/registry.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

TEST(HostileArguments, EveryFunctionOfTheseFamiliesIsDispatched) {
  for (const char* name :
       {"LOOKUP", "MATCH", "XMATCH", "VLOOKUP", "HLOOKUP", "XLOOKUP", "INDEX", "CHOOSE", "COLUMN",
        "OFFSET", "ADDRESS", "INDIRECT", "LAMBDA", "BYROW", "BYCOL", "REDUCE", "MAP", "SCAN", "TOCOL",
        "TOROW", "HSTACK", "VSTACK", "WRAPROWS", "WRAPCOLS", "TRANSPOSE", "CHOOSECOLS", "CHOOSEROWS",
        "SEQUENCE", "RANDARRAY", "FILTER", "SORTBY", "UNIQUE", "SORT", "TAKE", "DROP", "ISTEXT",
        "ISNUMBER", "ISLOGICAL", "ISNONTEXT", "ISBLANK", "ISERROR", "ISERR", "IFERROR", "SWITCH", "TYPE",
        "ERROR.TYPE"})
    EXPECT_NE(worksheet_functions().find(name), nullptr) << name;
}

TEST(HostileArguments, EveryCombinationEndsInAValueOrAFailure) {
  Sheet sheet;
  sheet.put_value(1, 1, Value::integer(3));
  sheet.put_value(2, 1, Value::str("a"));
  sheet.put_value(1, 2, Value::error(ErrorKind::NA));
  sheet.put_value(2, 2, Value::floating(std::nan("")));
  sheet.put_value(3, 3, Value::boolean(true));
  sheet.put_value(4294967295u, 1, Value::integer(1));

  const char* functions[] = {"LOOKUP", "MATCH", "XMATCH", "VLOOKUP", "HLOOKUP", "XLOOKUP", "INDEX",
                             "CHOOSE", "COLUMN", "OFFSET", "ADDRESS", "INDIRECT", "BYROW", "BYCOL",
                             "REDUCE", "MAP", "SCAN", "TOCOL", "TOROW", "HSTACK", "VSTACK",
                             "WRAPROWS", "WRAPCOLS", "TRANSPOSE", "CHOOSECOLS", "CHOOSEROWS",
                             "SEQUENCE", "FILTER", "SORT", "SORTBY", "UNIQUE", "TAKE", "DROP",
                             "ISTEXT", "ISNUMBER", "ISERROR", "IFERROR", "SWITCH", "TYPE", "ERROR.TYPE"};
  const char* values[] = {"A1:C3", "C3:A1", "A4294967294:B4294967295", "A1", "B2",
                          "0", "-1", "4294967296", "-9300000000000000000", "9300000000000000000",
                          "\"A1\"", "\"x\"", "TRUE", "1/0", "SEQUENCE(3)", "LAMBDA(x, y, x)",
                          "LAMBDA(a, SUM(a))", "A1:A3>1", "Z9"};
  std::size_t runs = 0;
  for (const char* fn : functions) {
    for (const char* a : values) {
      for (const char* b : values) {
        for (const char* c : {"", ", 1", ", -1", ", 0", ", 4294967295", ", LAMBDA(p, q, p+q)"}) {
          const std::string text = std::string(fn) + "(" + a + ", " + b + c + ")";
          const std::string out = eval_formula(sheet, text);
          EXPECT_FALSE(out.empty()) << text;
          EXPECT_FALSE(out.starts_with("PARSE")) << text << ": " << out;
          ++runs;
        }
      }
    }
  }
  EXPECT_GT(runs, 10000u);
}

}  // namespace
}  // namespace quarvid
