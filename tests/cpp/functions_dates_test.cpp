/*
 * Evaluates date and time formulas on a test sheet and compares the printed answer, type prefix
 * included, with a fixed string, then calls the calendar helpers directly. A right number of the
 * wrong type therefore fails. "Error" rows are error values a formula can pass on, while "ERR:"
 * rows report a wrong argument count. Serial 1 is 1900-01-01 and serial 60 is 1900-02-29, a day
 * the real calendar lacks, so many edge cases sit around 0, 60 and 61. Tests that need cells or a
 * fixed clock set them up before evaluating.
 */
#include <gtest/gtest.h>

#include <limits>

#include "types/clock.h"
#include "formula/functions/dates.h"
#include "formula_function_harness.h"

namespace quarvid {
namespace {

using DateFunctions = formula_table_support::FunctionTest;

// The answers follow from settling year and month first and then counting the day from the first
// of that month. DATE(2024,2,30) is 45323 + 29 = 45352, which is March 1, and day 0 is the last
// day of the month before. Month 0 is December of the previous year and -1 its November. The range
// limit applies to the rolled result, so 9999-12-32 fails although its year is allowed.
TEST_F(DateFunctions, DateBuildsSerialsAndRollsMonthsBothWays) {
  // 1899 still lies below the cutoff for adding 1900, so DATE(1899,12,31) is a day in 3799, not
  // the eve of serial 1.
  expect_table({
      {"DATE(2024,1,15)", "Date 45306"},
      {"DATE(1970,1,1)", "Date 25569"},
      {"DATE(1900,1,1)", "Date 1"},
      {"DATE(1900,2,28)", "Date 59"},
      // The first days of 1900 as spreadsheets count them, with 1900-02-29.
      {"DATE(1900,2,29)", "Date 60"},
      {"DATE(1900,1,60)", "Date 60"},
      {"DATE(1900,3,1)", "Date 61"},
      {"DATE(1900,3,0)", "Date 60"},
      {"DATE(1900,1,22222)", "Date 22222"},
      {"DATE(1900,1,0)", "Date 0"},
      {"DATE(2024,2,30)", "Date 45352"},
      {"DATE(2024,1,0)", "Date 45291"},
      // Months roll over years in both directions.
      {"DATE(2024,13,1)", "Date 45658"},
      {"DATE(2024,14,1)", "Date 45689"},
      {"DATE(2024,0,1)", "Date 45261"},
      {"DATE(2024,-1,1)", "Date 45231"},
      {"DATE(2024,1,-1)", "Date 45290"},
      {"DATE(2024,1.9,15.9)", "Date 45306"},
      // A year from 0 to 1899 counts from 1900; one below 0 or from 10000 on
      // is #NUM!, and so is a date that rolls back before 1900-01-00.
      {"DATE(10,2,3)", "Date 3687"},
      {"DATE(0,1,1)", "Date 1"},
      {"DATE(99,12,31)", "Date 36525"},
      {"DATE(1899,12,31)", "Date 693962"},
      {"DATE(9999,12,31)", "Date 2958465"},
      {"DATE(10000,1,1)", "Error #NUM!"},
      {"DATE(-1,1,1)", "Error #NUM!"},
      {"DATE(1900,1,-1)", "Error #NUM!"},
      {"DATE(1900,0,1)", "Error #NUM!"},
      {"DATE(9999,12,32)", "Error #NUM!"},
      {"DATE(\"2024\",TRUE,1)", "Date 45292"},
      {"DATE(2024,1)", "ERR: DATE requires 3 arguments"},
      {"DATE(\"x\",1,1)", "Error #VALUE!"},
      {"DATE(2024,1,1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)", "Error #NUM!"},
  });
}

// Serial 0 decodes as day 0 of January 1900, which matches DATE(1900,1,0). Below 0 the functions
// differ: MONTH(-5) still answers 1, but DAY(-1) is #NUM!. Decoding has no upper limit at year
// 9999, unlike DATE, so YEAR accepts a serial of 9e18 and needs a 64-bit year.
TEST_F(DateFunctions, DayMonthYearDecodeTheSerial) {
  expect_table({
      {"DAY(45306)", "Int 15"},
      {"MONTH(45306)", "Int 1"},
      {"YEAR(45306)", "Int 2024"},
      {"DAY(60)", "Int 29"},
      {"MONTH(60)", "Int 2"},
      {"DAY(61)", "Int 1"},
      {"MONTH(61)", "Int 3"},
      {"YEAR(60)", "Int 1900"},
      {"DAY(0)", "Int 0"},
      {"MONTH(0)", "Int 1"},
      {"YEAR(0)", "Int 1900"},
      {"MONTH(-5)", "Int 1"},
      {"DAY(-1)", "Error #NUM!"},
      {"DAY(45306.75)", "Int 15"},
      {"YEAR(2958465)", "Int 9999"},
      {"YEAR(9000000000000000000)", "Int 24641163062898468"},
      {"MONTH()", "ERR: MONTH requires 1 argument"},
      {"DAY(NA())", "Error #N/A"},
  });
}

// TIME keeps only the part within one day, so 25 hours become 1/24. Reading back must round to
// whole seconds before splitting, because a fraction such as 11/86400 need not multiply back to
// exactly 11. The same rounding turns 0.999999999 into 86400 seconds, which wraps to hour 0. A
// negative fraction counts by its size: HOUR(-0.25) is 6, not 18.
TEST_F(DateFunctions, TimePartsRoundToTheNearestSecond) {
  expect_table({
      {"TIME(12,30,45)", "Float 0.5213541666666667"},
      {"TIME(25,0,0)", "Float 0.041666666666666664"},
      {"TIME(0,0,0)", "Int 0"},
      {"MINUTE(TIME(12,30,45))", "Int 30"},
      {"SECOND(TIME(12,30,45))", "Int 45"},
      {"HOUR(TIME(12,30,45))", "Int 12"},
      // Whole seconds survive the trip through a fraction of a day.
      {"SECOND(TIME(0,0,11))", "Int 11"},
      {"SECOND(TIME(0,1,1))", "Int 1"},
      {"MINUTE(TIME(0,1,1))", "Int 1"},
      {"MINUTE(-0.25)", "Int 0"},
      {"MINUTE(1.75)", "Int 0"},
      {"HOUR(0.5)", "Int 12"},
      {"HOUR(45306.999)", "Int 23"},
      {"HOUR(-0.25)", "Int 6"},
      {"HOUR(45306.75)", "Int 18"},
      // Just short of midnight rounds over to the next day.
      {"HOUR(0.999999999)", "Int 0"},
      {"TIME(1,2)", "ERR: TIME requires 3 arguments"},
      {"SECOND(1,2)", "ERR: SECOND requires 1 argument"},
  });
}

// A day the target month lacks becomes that month's last day: January 31 plus one month is
// February 29, 2024, and 2024-02-29 plus 12 months is 2025-02-28. In 1900 February has 29 days, so
// EDATE(31,1) is 60. EDATE(-16,1) is refused for its start alone, since one month after 1899-12-15
// would be a valid date. Fractional months are cut toward zero, so -1.9 acts as -1.
TEST_F(DateFunctions, EdateAndEomonth) {
  // Row 1, column 2 is B1, the Boolean cell that the EOMONTH(B1,0) and EDATE(B1,1) rows refer to.
  sheet.put_value(1, 2, Value::boolean(false));
  expect_table({
      {"EDATE(DATE(2024,1,31),1)", "Date 45351"},
      {"EDATE(DATE(2024,3,31),-1)", "Date 45351"},
      {"EDATE(DATE(2023,1,31),1)", "Date 44985"},
      {"EDATE(DATE(2024,2,29),12)", "Date 45716"},
      {"EDATE(DATE(2024,1,31),1.9)", "Date 45351"},
      {"EDATE(DATE(2024,3,31),-1.9)", "Date 45351"},
      {"EDATE(31,1)", "Date 60"},
      {"EDATE(60,1)", "Date 89"},
      {"EDATE(60,12)", "Date 425"},
      {"EDATE(0,1)", "Date 31"},
      {"EOMONTH(DATE(2024,1,15),0)", "Date 45322"},
      {"EOMONTH(DATE(2024,1,15),-1)", "Date 45291"},
      {"EOMONTH(DATE(2024,2,10),0)", "Date 45351"},
      {"EOMONTH(41,0)", "Date 60"},
      // Serial 0 (a blank cell too) is day 0 of January 1900; a start below
      // 0 or a date before 1900 is #NUM!, as the applications answer.
      {"EOMONTH(0,0)", "Date 31"},
      {"EOMONTH(Z99,0)", "Date 31"},
      {"EOMONTH(0,1)", "Date 60"},
      {"EDATE(0,0)", "Date 0"},
      {"EOMONTH(0,-1)", "Error #NUM!"},
      {"EDATE(15,-1)", "Error #NUM!"},
      {"EOMONTH(10,-1)", "Error #NUM!"},
      {"EOMONTH(10,-2)", "Error #NUM!"},
      {"EDATE(-16,1)", "Error #NUM!"},
      {"EOMONTH(-1,0)", "Error #NUM!"},
      {"EDATE(1,2147483647)", "Error #NUM!"},
      // A Boolean start, written or in a cell, is no date; a text is read
      // as a number.
      {"EOMONTH(FALSE,0)", "Error #VALUE!"},
      {"EDATE(TRUE,1)", "Error #VALUE!"},
      {"EOMONTH(B1,0)", "Error #VALUE!"},
      {"EDATE(B1,1)", "Error #VALUE!"},
      {"EDATE(\"2024-01-31\",1)", "Date 45351"},
      {"EDATE(1)", "ERR: EDATE requires 2 arguments"},
      {"EOMONTH(1,2,3)", "ERR: EOMONTH requires 2 arguments"},
  });
}

// Units match in either letter case but are not trimmed, so " D" is #NUM!. From 2020-05-20 to
// 2024-02-10, 44 whole months have passed, which gives "y" 3 and "ym" 44 - 36 = 8. "yd" drops the
// whole years and counts from the last May 20, 266 days. A start after the end is #NUM!.
TEST_F(DateFunctions, Datedif) {
  expect_table({
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"D\")", "Int 30"},
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"M\")", "Int 1"},
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"Y\")", "Int 0"},
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"MD\")", "Int 1"},
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"YM\")", "Int 1"},
      {"DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"YD\")", "Int 30"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"d\")", "Int 1361"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"m\")", "Int 44"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"y\")", "Int 3"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"md\")", "Int 19"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"ym\")", "Int 8"},
      {"DATEDIF(DATE(2020,5,20),DATE(2024,2,10),\"yd\")", "Int 266"},
      {"DATEDIF(2,1,\"D\")", "Error #NUM!"},
      {"DATEDIF(1,2,\"x\")", "Error #NUM!"},
      {"DATEDIF(1,2,\" D\")", "Error #NUM!"},
      {"DATEDIF(1,2,\"days\")", "Error #NUM!"},
      // The difference of extreme serials does not wrap.
      {"DATEDIF(-9000000000000000000,9000000000000000000,\"D\")", "Error #NUM!"},
      {"DATEDIF(1,2)", "ERR: DATEDIF requires 3 arguments"},
  });
}

// The end date comes first, so an earlier end gives a negative count: 45292 - 45306 = -14. The
// extreme pair would differ by 1.8e19, beyond the signed 64-bit maximum of about 9.2e18, and must
// give #NUM! instead of a wrapped number.
TEST_F(DateFunctions, DaysDoesNotOverflow) {
  expect_table({
      {"DAYS(10.9,3.2)", "Int 7"},
      {"DAYS(DATE(2024,1,1),DATE(2024,1,15))", "Int -14"},
      {"DAYS(9000000000000000000,-9000000000000000000)", "Error #NUM!"},
      {"DAYS(1)", "ERR: DAYS requires 2 arguments"},
  });
}

// WEEKDAY follows the serial modulo 7 with 1 as Sunday, so it goes on below 0, where WEEKNUM and
// ISOWEEKNUM answer #NUM!. 45306 is a Monday: 2, 1 or 0 under types 1, 2 and 3. January 1, 2023
// was a Sunday, so January 2 opens week 2 when weeks start on Monday but stays in week 1 when they
// start on Sunday. Type 21 is the ISO count, where 2021-01-01 belongs to week 53 of 2020.
TEST_F(DateFunctions, WeekdayWeeknumIsoweeknum) {
  expect_table({
      {"WEEKDAY(1)", "Int 1"},
      {"WEEKDAY(7)", "Int 7"},
      {"WEEKDAY(0)", "Int 7"},
      {"WEEKDAY(-1)", "Int 6"},
      {"WEEKDAY(45306)", "Int 2"},
      {"WEEKDAY(45306,2)", "Int 1"},
      {"WEEKDAY(45306,3)", "Int 0"},
      {"WEEKDAY(45306,4)", "Error #NUM!"},
      {"WEEKDAY(45306,-3)", "Error #NUM!"},
      {"WEEKDAY()", "ERR: WEEKDAY requires 1 or 2 arguments"},
      {"WEEKNUM(45306)", "Int 3"},
      {"WEEKNUM(45306,2)", "Int 3"},
      {"WEEKNUM(DATE(2023,1,2),2)", "Int 2"},
      {"WEEKNUM(DATE(2023,1,2),1)", "Int 1"},
      {"WEEKNUM(45306,3)", "Error #NUM!"},
      // Serial 0, a Saturday, lies before the week of Sunday January 1 1900
      // and in it for weeks starting on any other day; below 0 is no date.
      {"WEEKNUM(0)", "Int 0"},
      {"WEEKNUM(Z99)", "Int 0"},
      {"WEEKNUM(0,17)", "Int 0"},
      {"WEEKNUM(0,2)", "Int 1"},
      {"WEEKNUM(0,16)", "Int 1"},
      {"WEEKNUM(1)", "Int 1"},
      {"WEEKNUM(7,1)", "Int 1"},
      {"WEEKNUM(8,1)", "Int 2"},
      {"WEEKNUM(-1)", "Error #NUM!"},
      {"WEEKNUM(-1,21)", "Error #NUM!"},
      {"ISOWEEKNUM(-1)", "Error #NUM!"},
      {"WEEKNUM(0,21)", "Int 52"},
      {"WEEKNUM(DATE(2021,1,1),21)", "Int 53"},
      {"ISOWEEKNUM(DATE(2021,1,1))", "Int 53"},
      {"ISOWEEKNUM(DATE(2021,1,4))", "Int 1"},
      {"ISOWEEKNUM(DATE(2024,12,31))", "Int 1"},
      {"ISOWEEKNUM(DATE(2020,12,28))", "Int 53"},
      {"ISOWEEKNUM(1)", "Int 52"},
      {"ISOWEEKNUM(9200000000000000000)", "Int 13"},
      {"ISOWEEKNUM()", "ERR: ISOWEEKNUM requires 1 argument"},
      {"WEEKNUM(1,2,3)", "ERR: WEEKNUM requires 1 or 2 arguments"},
  });
}

// Spaces may surround the parts of a date but not split a number, and a value that is already a
// Date passes while a plain 45306 does not. "15/1/24" fails because 15 is read as the month.
// TIMEVALUE wraps a negative time into the day, so "-6:00" is 0.75, unlike HOUR(-0.25). A third
// part that is no number, or a fourth part, leaves just hours and minutes: 10.5/24 = 0.4375.
TEST_F(DateFunctions, DatevalueAndTimevalue) {
  expect_table({
      {"DATEVALUE(\"2024-01-15\")", "Date 45306"},
      {"DATEVALUE(\"2024/01/15\")", "Date 45306"},
      {"DATEVALUE(\" 2024-1-15 \")", "Date 45306"},
      {"DATEVALUE(\" 2024 - 01 - 15 \")", "Date 45306"},
      {"DATEVALUE(\"+2024-+1-+15\")", "Date 45306"},
      {"DATEVALUE(DATE(2024,1,15))", "Date 45306"},
      {"DATEVALUE(\"2024-01\")", "Error #VALUE!"},
      {"DATEVALUE(\"2024-01-15-x\")", "Error #VALUE!"},
      {"DATEVALUE(\"15.01.2024\")", "Error #VALUE!"},
      {"DATEVALUE(45306)", "Error #VALUE!"},
      {"DATEVALUE(\"2024-1 5-1\")", "Error #VALUE!"},
      {"DATEVALUE(\"99999999999-1-1\")", "Error #VALUE!"},
      // A year of one or two digits is one of 1930 to 2029; a slash date
      // whose first part is short reads month/day/year.
      {"DATEVALUE(\"99-1-1\")", "Date 36161"},
      {"DATEVALUE(\"0-1-1\")", "Date 36526"},
      {"DATEVALUE(\"24-1-15\")", "Date 45306"},
      {"DATEVALUE(\"1/1/1\")", "Date 36892"},
      {"DATEVALUE(\"12/1/5\")", "Date 38687"},
      {"DATEVALUE(\"12/31/99\")", "Date 36525"},
      {"DATEVALUE(\"1/15/24\")", "Date 45306"},
      {"DATEVALUE(\"15/1/24\")", "Error #VALUE!"},
      {"TIMEVALUE(\"6:00\")", "Float 0.25"},
      {"TIMEVALUE(\"12:30\")", "Float 0.5208333333333334"},
      {"TIMEVALUE(\"-6:00\")", "Float 0.75"},
      {"TIMEVALUE(\"6:00:30\")", "Float 0.2503472222222222"},
      {"TIMEVALUE(\"1.5:0\")", "Float 0.0625"},
      {"TIMEVALUE(\"10:30:xx\")", "Float 0.4375"},
      {"TIMEVALUE(\"10:30:15:99\")", "Float 0.4375"},
      {"TIMEVALUE(\"6\")", "Error #VALUE!"},
      {"TIMEVALUE(\"6:\")", "Error #VALUE!"},
      {"TIMEVALUE(\"10:30 PM\")", "Float 0.9375"},
      {"TIMEVALUE()", "ERR: TIMEVALUE requires 1 argument"},
  });
}

// A date text names a day of the calendar or it is no date: it never rolls
// over as DATE's arguments do. DATEVALUE refuses it, and so do VALUE,
// arithmetic and criteria, which read the year-month-day form alike.
// 1900-02-29 is a day of the serials' calendar (serial 60).
TEST_F(DateFunctions, DateTextsOfNoCalendarDayAreNoDates) {
  struct Case {
    const char* text;
    const char* datevalue;
    const char* value;     // VALUE, and the text plus 0
    // Storing the rolled-over day makes a wrong match visible: "2023-02-29" would roll to 44986,
    // so COUNTIF must answer 0 although K1 holds exactly that serial.
    std::int64_t serial;   // the day, or the day DATE would roll it over to
    const char* selected;  // COUNTIF of a cell holding that serial
  };
  const Case cases[] = {
      {"2024-02-29", "Date 45351", "Int 45351", 45351, "Int 1"},
      {"2000-02-29", "Date 36585", "Int 36585", 36585, "Int 1"},
      {"1900-02-29", "Date 60", "Int 60", 60, "Int 1"},
      {"2023-02-29", "Error #VALUE!", "Error #VALUE!", 44986, "Int 0"},
      {"2100-02-29", "Error #VALUE!", "Error #VALUE!", 73110, "Int 0"},
      {"1900-02-30", "Error #VALUE!", "Error #VALUE!", 61, "Int 0"},
      {"2024-02-30", "Error #VALUE!", "Error #VALUE!", 45352, "Int 0"},
      {"2024-04-31", "Error #VALUE!", "Error #VALUE!", 45413, "Int 0"},
      {"2024-13-01", "Error #VALUE!", "Error #VALUE!", 45658, "Int 0"},
      {"2024-00-15", "Error #VALUE!", "Error #VALUE!", 45275, "Int 0"},
      {"2024-01-00", "Error #VALUE!", "Error #VALUE!", 45291, "Int 0"},
      {"2024-02-29 12:00", "Error #VALUE!", "Float 45351.5", 45351, "Int 0"},
      {"2024-02-30 12:00", "Error #VALUE!", "Error #VALUE!", 45352, "Int 0"},
      // The slash forms are DATEVALUE's own.
      {"2/29/2024", "Date 45351", "Error #VALUE!", 45351, "Int 0"},
      {"2/30/2024", "Error #VALUE!", "Error #VALUE!", 45352, "Int 0"},
      {"2024/2/30", "Error #VALUE!", "Error #VALUE!", 45352, "Int 0"},
      {"30/2/2024", "Error #VALUE!", "Error #VALUE!", 45352, "Int 0"},
      // The serials' days run from 1900-01-01 to 9999-12-31.
      {"1899-12-31", "Error #VALUE!", "Error #VALUE!", 0, "Int 0"},
      {"12/31/1899", "Error #VALUE!", "Error #VALUE!", 0, "Int 0"},
      {"1/1/1900", "Date 1", "Error #VALUE!", 1, "Int 0"},
      {"9999-12-31", "Date 2958465", "Int 2958465", 2958465, "Int 1"},
      {"1/1/10000", "Error #VALUE!", "Error #VALUE!", 2958466, "Int 0"},
  };
  for (const Case& c : cases) {
    put("K1", Value::date(c.serial));
    // The quotes make the text a string literal inside the formula; no case text holds a quote, so
    // nothing needs escaping.
    const std::string quoted = std::string("\"") + c.text + "\"";
    EXPECT_EQ(run("DATEVALUE(" + quoted + ")"), c.datevalue) << c.text;
    EXPECT_EQ(run("VALUE(" + quoted + ")"), c.value) << c.text;
    // Arithmetic converts text implicitly and must agree with the explicit VALUE call, also on
    // what it refuses.
    EXPECT_EQ(run(quoted + "+0"), c.value) << c.text;
    EXPECT_EQ(run("COUNTIF(K1," + quoted + ")"), c.selected) << c.text;
  }
}

// The reading is 19737 days and 86370 seconds after 1970-01-01, so TODAY is 25569 + 19737 = 45306
// and NOW adds 86370/86400. The 500 in the reading leaves no trace in the expected NOW.
TEST_F(DateFunctions, TodayAndNowReadTheClockInUtc) {
  // 2024-01-15 23:59:30 UTC.
  ScopedClock clock([] { return ClockReading{1705363170, 500}; });
  expect_table({
      {"TODAY()", "Date 45306"},
      {"NOW()", "Float 45306.99965277778"},
      {"TODAY(1)", "ERR: TODAY takes no arguments"},
      {"NOW(1)", "ERR: NOW takes no arguments"},
  });
  // This clock takes over while the first is still in scope. A reading before 1970 is held at
  // serial 25569, where plain division would give 25568 for TODAY.
  ScopedClock before_1970([] { return ClockReading{-100, 0}; });
  expect_table({{"TODAY()", "Date 25569"}, {"NOW()", "Float 25569"}});
}

TEST(DateHelpers, IsoWeekNumbersAroundYearEnds) {
  // (serial, ISO week) of Jan 1, 3, 4 and Dec 28, 29, 31 of years 1901 to 2100.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{367,1},{369,1},{370,1},{728,52},{729,52},{731,1},{1462,53},{1464,53},{1465,1},{1824,52},{1825,52},{1827,52},{36161,53},{36163,53},{36164,1},{36522,52},{36523,52},{36525,52},{36526,52},{36528,1},{36529,1},{36888,52},{36889,52},{36891,52},{37987,1},{37989,1},{37990,1},{38349,53},{38350,53},{38352,53},{39814,1},{39816,1},{39817,1},{40175,53},{40176,53},{40178,53},{40179,53},{40181,53},{40182,1},{40540,52},{40541,52},{40543,52},{42005,1},{42007,1},{42008,1},{42366,53},{42367,53},{42369,53},{42370,53},{42372,53},{42373,1},{42732,52},{42733,52},{42735,52},{43831,1},{43833,1},{43834,1},{44193,53},{44194,53},{44196,53},{46023,1},{46025,1},{46026,1},{46384,53},{46385,53},{46387,53},{46388,53},{46390,53},{46391,1},{46749,52},{46750,52},{46752,52},{48214,1},{48216,1},{48217,1},{48576,53},{48577,53},{48579,53},{73051,53},{73053,53},{73054,1},{73412,52},{73413,52},{73415,52}};
  // January 4 is always in week 1 and December 28 always in the last week; the days outside them
  // may belong to the neighbouring year. Serial 731, 1901-12-31, is already week 1 of 1902.
  for (const auto& [serial, week] : cases) EXPECT_EQ(iso_week_number(serial), week) << serial;
}

TEST(DateHelpers, IsoWeekNumbersAtTheEndsOfTheSerialRange) {
  // Near the lowest serials the last day of the year before cannot be held;
  // the computation still ends with a week number.
  for (std::int64_t s : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 1,
                         std::numeric_limits<std::int64_t>::min() + 400, std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::max() - 3}) {
    const std::int64_t week = iso_week_number(s);
    // Just the range is checked here, as 1 to 53 are the possible ISO weeks.
    EXPECT_GE(week, 1) << s;
    EXPECT_LE(week, 53) << s;
  }
}

// Unlike DAY and MONTH, which read serial 0 as day 0 of January 1900, this helper gives the real
// day, 1899-12-31. Going back 146097 days is exactly 400 Gregorian years.
TEST(DateHelpers, TrueYmdCountsBackBefore1900) {
  EXPECT_EQ(true_ymd(0), (YearMonthDay{1899, 12, 31}));
  EXPECT_EQ(true_ymd(-1), (YearMonthDay{1899, 12, 30}));
  EXPECT_EQ(true_ymd(-16), (YearMonthDay{1899, 12, 15}));
  EXPECT_EQ(true_ymd(-146097), (YearMonthDay{1499, 12, 31}));
  EXPECT_EQ(true_ymd(61), (YearMonthDay{1900, 3, 1}));
  // Round trip through the calendar for a spread of serials.
  for (std::int64_t s : {-5000000000LL, -700000LL, -60LL, -1LL, 0LL, 1LL, 59LL, 61LL, 45306LL, 3000000000LL}) {
    const YearMonthDay d = true_ymd(s);
    // Serial 60 is not among these values, having no day in the real calendar; 59 and 61 test both
    // sides of the gap.
    EXPECT_EQ(ymd_to_serial(d.year, d.month, d.day), s) << s;
  }
  const YearMonthDay far = true_ymd(std::numeric_limits<std::int64_t>::min());
  EXPECT_GE(far.month, 1u);
  EXPECT_LE(far.month, 12u);
}

}  // namespace
}  // namespace quarvid
