/*
 * Checks the working-day functions on day serials, with fixed tables for the rules and a
 * day-by-day walk as an independent reference. Holidays come from cells put into sheet before the
 * formulas run, or directly as an argument. WORKDAY moves from a start by a number of working days
 * and NETWORKDAYS counts them between two dates; the INTL forms also take the weekend as a code or
 * a pattern.
 */
#include <gtest/gtest.h>

#include <string>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

// 45306 is Monday 2024-01-15, 45310 Friday, 45311 Saturday, 45313 the next Monday.
using WorkdayFunctions = formula_table_support::FunctionTest;

TEST_F(WorkdayFunctions, WorkdaySkipsWeekendsAndHolidays) {
  // The same holiday is entered twice and must count once; A3 is still unset, and the Saturday in
  // A5 takes nothing away. So one working day after 45306 is 45308.
  sheet.put_value(1, 1, Value::integer(45307));
  sheet.put_value(2, 1, Value::integer(45307));
  sheet.put_value(4, 1, Value::str("none"));
  sheet.put_value(5, 1, Value::integer(45311));  // a Saturday
  // The start day is not counted, and 0 days returns it even on a Saturday. Fractions are cut
  // toward zero: -2.9 acts as -2, from Monday 45306 over Friday 45303 to 45302. The long walk back
  // from 45313 counts 45310, 45309, 45308, 45306, 45303 and 45302, passing over the holiday 45307.
  expect_table({
      {"WORKDAY(45310,1)", "Date 45313"},
      {"WORKDAY(45311,1)", "Date 45313"},
      {"WORKDAY(45311,0)", "Date 45311"},
      {"WORKDAY(45306,-1)", "Date 45303"},
      {"WORKDAY(45306,5)", "Date 45313"},
      {"WORKDAY(45306,1,45307)", "Date 45308"},
      {"WORKDAY(45306,1,A1:A5)", "Date 45308"},
      {"WORKDAY(45312,-1)", "Date 45310"},
      {"WORKDAY(45306,2.9)", "Date 45308"},
      {"WORKDAY(45306,-2.9)", "Date 45302"},
      {"WORKDAY(45306,\"2\")", "Date 45308"},
      {"WORKDAY(45306,\"two\")", "Error #VALUE!"},
      {"WORKDAY(45306,1,1+\"x\")", "Error #VALUE!"},
      {"WORKDAY(45306)", "ERR: WORKDAY requires 2 or 3 arguments"},
      // Holidays at both ends of a long backward walk.
      {"WORKDAY(45313,-6,A1:A5)", "Date 45302"},
  });
  // An error among the holidays is the result; a text among them is passed over.
  sheet.put_value(3, 1, Value::error(ErrorKind::NA));
  expect_table({
      {"WORKDAY(45306,1,A1:A5)", "Error #N/A"},
      {"NETWORKDAYS(45306,45310,A1:A5)", "Error #N/A"},
      {"WORKDAY.INTL(45306,1,1,A3)", "Error #N/A"},
      {"WORKDAY(45306,1,A4:A5)", "Date 45307"},
  });
}

// Both ends count, so a single working day gives 1 and a lone Saturday 0. Swapping the dates only
// changes the sign.
TEST_F(WorkdayFunctions, NetworkdaysCountsBothEnds) {
  sheet.put_value(1, 1, Value::integer(45307));
  sheet.put_value(2, 1, Value::integer(45307));
  sheet.put_value(4, 1, Value::str("none"));
  sheet.put_value(5, 1, Value::integer(45311));
  expect_table({
      {"NETWORKDAYS(45306,45310)", "Int 5"},
      {"NETWORKDAYS(45310,45306)", "Int -5"},
      {"NETWORKDAYS(45310,45313)", "Int 2"},
      {"NETWORKDAYS(45311,45311)", "Int 0"},
      {"NETWORKDAYS(45311,45312)", "Int 0"},
      {"NETWORKDAYS(45306,45306)", "Int 1"},
      {"NETWORKDAYS(45306,45310,A1:A5)", "Int 4"},
      {"NETWORKDAYS(45306,45310,45307)", "Int 4"},
      {"NETWORKDAYS(1)", "ERR: NETWORKDAYS requires 2 or 3 arguments"},
  });
}

TEST_F(WorkdayFunctions, IntlWeekendsByCodeAndPattern) {
  // A pattern has seven digits starting with Monday, and 1 marks a day off: "1111100" leaves
  // Saturday and Sunday, 4 days in two weeks. Code 7 makes Friday and Saturday the weekend, 11
  // only Sunday, and 17 only Saturday (14 - 2 = 12). The text "1" is read as the code 1; 8 and 18
  // are not codes.
  expect_table({
      {"WORKDAY.INTL(45312,0)", "Date 45312"},
      {"WORKDAY.INTL(45306,-1)", "Date 45303"},
      {"WORKDAY.INTL(45306,1,1,45311)", "Date 45307"},
      {"WORKDAY.INTL(45310,1,7)", "Date 45312"},
      {"WORKDAY.INTL(45310,1,11)", "Date 45311"},
      {"WORKDAY.INTL(45310,1,\"0000011\")", "Date 45313"},
      {"WORKDAY.INTL(45310,1,\"1111100\")", "Date 45311"},
      {"NETWORKDAYS.INTL(45306,45319)", "Int 10"},
      {"NETWORKDAYS.INTL(45319,45306)", "Int -10"},
      {"NETWORKDAYS.INTL(45306,45319,\"0000011\")", "Int 10"},
      {"NETWORKDAYS.INTL(45306,45319,\"1111100\")", "Int 4"},
      {"NETWORKDAYS.INTL(45306,45319,1.9)", "Int 10"},
      {"NETWORKDAYS.INTL(45306,45319,\"1\")", "Int 10"},
      {"NETWORKDAYS.INTL(45306,45319,17)", "Int 12"},
      {"NETWORKDAYS.INTL(45306,45319,2)", "Int 10"},
      {"NETWORKDAYS.INTL(45306,45319,8)", "Error #VALUE!"},
      {"NETWORKDAYS.INTL(45306,45319,-3)", "Error #VALUE!"},
      {"WORKDAY.INTL(45306,1,18)", "Error #VALUE!"},
      {"WORKDAY.INTL(45306,1,\"x\")", "Error #VALUE!"},
      {"WORKDAY.INTL(1)", "ERR: WORKDAY.INTL requires 2 to 4 arguments"},
      {"NETWORKDAYS.INTL(1,2,3,4,5)", "ERR: NETWORKDAYS.INTL requires 2 to 4 arguments"},
  });
}

TEST_F(WorkdayFunctions, EveryDayAWeekendEndsWithoutLooping) {
  // With no working day to land on, a walk would never end, so a nonzero move is refused. Moving 0
  // days still returns the start, and counting gives 0.
  expect_table({
      {"WORKDAY.INTL(45306,1,\"1111111\")", "Error #VALUE!"},
      {"WORKDAY.INTL(45306,-5,\"1111111\")", "Error #VALUE!"},
      {"WORKDAY.INTL(45306,0,\"1111111\")", "Date 45306"},
      {"NETWORKDAYS.INTL(45306,45319,\"1111111\")", "Int 0"},
  });
}

TEST_F(WorkdayFunctions, HugeSpansAreClosedFormAndNeverWrap) {
  // 200,000,000,000 weeks are 1,400,000,000,000 days, and 45306 minus that is -1399999954694. The
  // span from -9000000000000000000 to 9000000000000000000 is longer than a signed 64-bit integer
  // can hold, so it must end in #NUM!.
  expect_table({
      // 1,000,000,000,000 working days are exactly 200,000,000,000 weeks.
      {"WORKDAY(45306,1000000000000)", "Error #NUM!"},
      {"WORKDAY(45306,-1000000000000)", "Date -1399999954694"},
      {"NETWORKDAYS(45306,1400000045305)", "Int 1000000000000"},
      {"NETWORKDAYS(-9000000000000000000,9000000000000000000)", "Error #NUM!"},
      {"WORKDAY(9000000000000000000,9000000000000000000)", "Error #NUM!"},
      {"WORKDAY(-9000000000000000000,-9000000000000000000)", "Error #NUM!"},
  });
}

// The closed form agrees with a day-by-day walk over spans with holidays.
TEST_F(WorkdayFunctions, ClosedFormMatchesStepping) {
  const std::int64_t holidays[] = {45307, 45309, 45311, 45316, 45320, 45321, 45330};
  // Fills C1:C7, the range written into both formulas below; a longer holiday list needs a longer
  // range there.
  for (std::size_t i = 0; i < std::size(holidays); ++i) sheet.put_value(static_cast<std::uint32_t>(i + 1), 3, Value::integer(holidays[i]));
  auto is_holiday = [&](std::int64_t s) {
    for (auto h : holidays) if (h == s) return true;
    return false;
  };
  auto is_workday = [&](std::int64_t s) {
    // Serial 45306, a Monday, gives 45305 % 7 = 1. Adding 7 before the second remainder keeps the
    // index from 0 to 6 for serials below 1 too.
    const std::int64_t idx = ((s - 1) % 7 + 7) % 7;  // Sunday 0
    return idx != 0 && idx != 6 && !is_holiday(s);
  };
  for (std::int64_t start = 45300; start < 45312; ++start) {
    for (std::int64_t days = -12; days <= 12; ++days) {
      std::int64_t t = start;
      // t moves before it is tested, so the start never counts and 0 days leaves t unchanged. Only
      // landing on a working day lowers left.
      for (std::int64_t left = days > 0 ? days : -days; left > 0;) {
        t += days > 0 ? 1 : -1;
        if (is_workday(t)) --left;
      }
      const std::string f = "WORKDAY(" + std::to_string(start) + "," + std::to_string(days) + ",C1:C7)";
      EXPECT_EQ(run(f), "Date " + std::to_string(t)) << f;
    }
    // Ends run from before the start to well after it; steps of 3 reach every weekday, since 3 and
    // 7 share no factor.
    for (std::int64_t end = start - 10; end <= start + 30; end += 3) {
      std::int64_t n = 0;
      // Walks upward whichever date is larger; the sign for a reversed pair is set afterwards.
      for (std::int64_t s = std::min(start, end); s <= std::max(start, end); ++s) n += is_workday(s);
      if (start > end) n = -n;
      const std::string f = "NETWORKDAYS(" + std::to_string(start) + "," + std::to_string(end) + ",C1:C7)";
      EXPECT_EQ(run(f), "Int " + std::to_string(n)) << f;
    }
  }
}

}  // namespace
}  // namespace quarvid
