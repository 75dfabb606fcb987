/*
 * Builds the one table of worksheet functions and holds the sorted list of names that the table
 * starts from. The first call of worksheet_functions runs build_table, which creates the table
 * from kNames and then passes it by reference to one register function per family, where bodies
 * are attached to names. Later calls hand back the same finished table as const, so registration
 * happens only during that first call. The name list can be read on its own without building the
 * table.
 */
#include "formula/functions/registry.h"

#include <algorithm>
#include <array>

#include "formula/functions/families.h"
#include "types/result.h"

namespace quarvid {
namespace {

// The size is written out, so a new name needs the count raised with it. One entry too many does
// not compile; one too few leaves an empty view at the end, which sorts before "YEAR" and trips
// the assertion below.
constexpr std::array<std::string_view, 217> kNames = {
    "ABS", "ACOS", "ADDRESS", "AGGREGATE", "AND", "ASC", "ASIN", "ATAN", "ATAN2", "AVERAGE",
    "AVERAGEIF", "AVERAGEIFS", "BYCOL", "BYROW", "CEILING", "CEILING.MATH", "CELL", "CHAR",
    "CHOOSE", "CHOOSECOLS", "CHOOSEROWS", "CODE", "COLUMN", "COMBIN", "CONCAT", "CONCATENATE",
    "CORREL", "COS", "COUNT", "COUNTA", "COUNTBLANK", "COUNTIF", "COUNTIFS", "COVAR",
    "COVARIANCE.P", "COVARIANCE.S", "DATE", "DATEDIF", "DATEVALUE", "DAVERAGE", "DAY", "DAYS",
    "DCOUNT", "DCOUNTA", "DEGREES", "DGET", "DMAX", "DMIN", "DROP", "DSUM", "EDATE", "EOMONTH",
    "ERROR.TYPE", "EXACT", "EXP", "FACT", "FILTER", "FIND", "FLOOR", "FLOOR.MATH", "FORMULATEXT",
    "FV", "GCD", "HLOOKUP", "HOUR", "HSTACK", "IF", "IFERROR", "IFS", "INDEX", "INDIRECT", "INT",
    "IPMT", "IRR", "ISBLANK", "ISERR", "ISERROR", "ISLOGICAL", "ISNA", "ISNONTEXT", "ISNUMBER",
    "ISOWEEKNUM", "ISTEXT", "JIS", "LAMBDA", "LARGE", "LCM", "LEFT", "LEFTB", "LEN", "LENB",
    "LET", "LN", "LOG", "LOG10", "LOOKUP", "LOWER", "MAP", "MATCH", "MAX", "MAXIFS", "MEDIAN",
    "MID", "MIDB", "MIN", "MINIFS", "MINUTE", "MIRR", "MOD", "MODE.MULT", "MONTH", "MROUND", "N",
    "NA", "NETWORKDAYS", "NETWORKDAYS.INTL", "NORM.DIST", "NORM.INV", "NORMDIST", "NORMINV",
    "NOT", "NOW", "NPER", "NPV", "NUMBERVALUE", "OFFSET", "OR", "PERCENTILE", "PERCENTILE.INC",
    "PERCENTRANK", "PERCENTRANK.INC", "PERMUT", "PI", "PMT", "POWER", "PPMT", "PRODUCT", "PROPER",
    "PV", "QUOTIENT", "RADIANS", "RAND", "RANDARRAY", "RANDBETWEEN", "RANK", "RATE", "REDUCE",
    "REPLACE", "REPT", "RIGHT", "RIGHTB", "ROUND", "ROUNDDOWN", "ROUNDUP", "ROW", "SCAN",
    "SEARCH", "SECOND", "SEQUENCE", "SIGN", "SIN", "SMALL", "SORT", "SORTBY", "SQRT", "STDEV",
    "STDEV.P", "STDEV.S", "STDEVP", "SUBSTITUTE", "SUBTOTAL", "SUM", "SUMIF", "SUMIFS",
    "SUMPRODUCT", "SWITCH", "T.DIST", "TAKE", "TAN", "TEXT", "TEXTAFTER", "TEXTBEFORE",
    "TEXTJOIN", "TEXTSPLIT", "TIME", "TIMEVALUE", "TOCOL", "TODAY", "TOROW", "TRANSPOSE", "TRIM",
    "TRUNC", "TYPE", "UNICHAR", "UNICODE", "UNIQUE", "UPPER", "VALUE", "VALUETOTEXT", "VAR",
    "VAR.P", "VAR.S", "VARP", "VLOOKUP", "VSTACK", "WEEKDAY", "WEEKNUM", "WORKDAY",
    "WORKDAY.INTL", "WRAPCOLS", "WRAPROWS", "XIRR", "XLOOKUP", "XMATCH", "XNPV", "XOR", "YEAR",
};

// Order is by character code, where a dot comes before the letters: "T.DIST" stands before "TAKE",
// and "STDEV.S" before "STDEVP".
static_assert(std::is_sorted(kNames.begin(), kNames.end()), "the name table is searched by bisection");

FunctionTable build_table() {
  FunctionTable table(kNames);
  register_sum_max_min_functions(table);
  register_let_functions(table);

  register_criteria_functions(table);
  register_math_functions(table);
  register_statistics_functions(table);
  register_conditional_functions(table);
  register_distributions_functions(table);
  register_random_functions(table);
  register_logical_functions(table);

  register_lookup_functions(table);
  register_reference_functions(table);
  register_lambda_functions(table);
  register_array_shaping_functions(table);
  register_filter_sort_functions(table);
  register_information_functions(table);

  register_dates_functions(table);
  register_workdays_functions(table);
  register_text_functions(table);
  register_text_format_functions(table);
  register_width_conversion_functions(table);
  register_finance_functions(table);
  register_database_functions(table);
  register_dispatcher_bodies_functions(table);
  return table;
}

}  // namespace

// The span views static storage, so a caller may keep it.
std::span<const std::string_view> worksheet_function_names() { return kNames; }

// The local static is initialized once, even when several threads make the first call together;
// the others wait until the table is complete.
const FunctionTable& worksheet_functions() {
  static const FunctionTable table = build_table();
  return table;
}

}  // namespace quarvid
