/*
 * Checks the conversions between day serials and year, month and day against a slow reference that
 * subtracts whole years, then whole months. The serials' calendar gives 1900 a February 29, so
 * serial 60 is a day the Gregorian calendar lacks, and serials from 0 down follow rules of their
 * own. Round trips, fixed tables and the ends of the 64-bit range cover what the walk is too slow
 * to reach.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "types/date_serial.h"
#include "types/value.h"

namespace quarvid {
namespace {

// The reference calendar: walk one year, then one month, at a time, in the
// serials' calendar, where 1900 has a February 29 (366 days).
std::int64_t serial_days_in_year(std::int64_t year) { return year == 1900 || is_leap_year(year) ? 366 : 365; }

// Serials from 0 down are not walked: they come back as January 1900 with the serial itself as the
// day. Above that, serial 61 loses 31 for January and 29 for February, leaving March 1.
YearMonthDay walk_serial(std::int64_t serial) {
  std::int64_t d = serial;
  std::int64_t year = 1900;
  if (d <= 0) return {1900, 1, d};
  // The comparison is strict so that the last day stays in its year: 366 remains 1900-12-31, while
  // 367 becomes day 1 of 1901.
  while (d > serial_days_in_year(year)) {
    d -= serial_days_in_year(year);
    ++year;
  }
  unsigned month = 1;
  while (month <= 12 && d > serial_days_in_month(year, month)) {
    d -= serial_days_in_month(year, month);
    ++month;
  }
  return {year, month, d};
}

TEST(DateSerial, ClosedFormMatchesTheWalkOverThreeCenturies) {
  for (std::int64_t serial = -400; serial <= 110'000; ++serial) {
    ASSERT_EQ(serial_to_ymd(serial), walk_serial(serial)) << serial;
  }
  // The walk takes a step per year, so far serials are sampled instead of swept.
  for (std::int64_t serial : {2'958'465LL, 3'000'000LL, 10'000'000LL, 36'524'250LL}) {
    EXPECT_EQ(serial_to_ymd(serial), walk_serial(serial)) << serial;
  }
}

TEST(DateSerial, KnownSerials) {
  // The text departs from serial_to_ymd below 0: serial -1 reads 1899-12-30, though its fields are
  // January 1900 with day -1. Serial 0 still shows day 00.
  const struct {
    std::int64_t serial;
    const char* text;
  } cases[] = {
      {1, "1900-01-01"},       {59, "1900-02-28"},      {60, "1900-02-29"},
      {61, "1900-03-01"},      {366, "1900-12-31"},     {367, "1901-01-01"},
      {0, "1900-01-00"},       {25569, "1970-01-01"},   {45000, "2023-03-15"},
      {45306, "2024-01-15"},   {2958465, "9999-12-31"}, {2958466, "10000-01-01"},
      {-1, "1899-12-30"},      {-693'594, "0001-01-01"}, {-693'595, "0000-12-31"},
      {-693'961, "-0001-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_to_date_text(c.serial), c.text) << c.serial;
  EXPECT_EQ(Value::date(45000).fmt(), "2023-03-15");
}

TEST(DateSerial, ExtremeSerialsStayBoundedAndConsistent) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (std::int64_t serial : {kMax, kMax - 1, kMax - 146'097, std::int64_t{1} << 50}) {
    const YearMonthDay ymd = serial_to_ymd(serial);
    EXPECT_GE(ymd.month, 1u);
    EXPECT_LE(ymd.month, 12u);
    EXPECT_GE(ymd.day, 1);
    // The Gregorian month length fits here because these serials lie far past 1900, the one year
    // where the two calendars differ.
    EXPECT_LE(ymd.day, days_in_month(ymd.year, ymd.month));
    EXPECT_EQ(ymd_to_serial(ymd.year, ymd.month, ymd.day), serial);
    // 400 Gregorian years are exactly 146097 days.
    const YearMonthDay earlier = serial_to_ymd(serial - 146'097);
    EXPECT_EQ(earlier.year, ymd.year - 400);
    EXPECT_EQ(earlier.month, ymd.month);
    EXPECT_EQ(earlier.day, ymd.day);
  }
  EXPECT_EQ(serial_to_ymd(kMin), (YearMonthDay{1900, 1, kMin}));
  EXPECT_FALSE(serial_to_date_text(kMax).empty());
  EXPECT_FALSE(serial_to_date_text(kMin).empty());
  // Results beyond the 64-bit range clamp to its nearer end instead of wrapping.
  EXPECT_EQ(ymd_to_serial(kMax, kMax, kMax), kMax);
  EXPECT_EQ(ymd_to_serial(kMin, kMin, kMin), kMin);
}

// Dates before 1900 count back from serial 0 (1899-12-31) in the
// proleptic calendar, the inverse of what ymd_to_serial gives for them.
TEST(DateSerial, DatesBefore1900InvertYmdToSerial) {
  for (std::int64_t serial = -800'000; serial <= 0; ++serial) {
    const YearMonthDay ymd = date_of_serial_before_1900(serial);
    ASSERT_EQ(ymd_to_serial(ymd.year, ymd.month, ymd.day), serial) << serial;
  }
  // Serial 0 is a real date here, whereas serial_to_ymd gives it as day 0 of January 1900.
  EXPECT_EQ(date_of_serial_before_1900(0), (YearMonthDay{1899, 12, 31}));
  EXPECT_EQ(date_of_serial_before_1900(-18110), (YearMonthDay{1850, 6, 1}));
  EXPECT_EQ(date_of_serial_before_1900(-693'594), (YearMonthDay{1, 1, 1}));
}

TEST(DateSerial, YmdToSerialInvertsSerialToYmd) {
  for (std::int64_t serial = 1; serial <= 110'000; ++serial) {
    const YearMonthDay ymd = serial_to_ymd(serial);
    ASSERT_EQ(ymd_to_serial(ymd.year, ymd.month, ymd.day), serial) << serial;
  }
  // The day counts on from the first of the month in the serials' calendar,
  // across 1900-02-29.
  EXPECT_EQ(ymd_to_serial(1900, 2, 29), 60);
  EXPECT_EQ(ymd_to_serial(1900, 1, 60), 60);
  EXPECT_EQ(ymd_to_serial(1900, 3, 0), 60);
  EXPECT_EQ(ymd_to_serial(1900, 3, 1), 61);
  EXPECT_EQ(ymd_to_serial(1900, 2, 30), 61);
  EXPECT_EQ(ymd_to_serial(1900, 1, 22222), 22222);
  // The two month lengths must stay apart: the serials' February 1900 has 29 days, the Gregorian
  // one 28.
  EXPECT_EQ(serial_days_in_month(1900, 2), 29u);
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(ymd_to_serial(1900, 2, 28), 59);
  EXPECT_EQ(ymd_to_serial(1899, 12, 31), 0);
  EXPECT_EQ(ymd_to_serial(1899, 12, 30), -1);
}

TEST(DateSerial, YmdToSerialRollsMonthsAndDaysBothWays) {
  // Month 0 is December of the year before, so month -13 of 2024 is November 2022. Day 0 is the
  // last day of the month before, so 2024-03 with day -1 is February 28.
  const struct {
    std::int64_t y, m, d, ey, em, ed;
  } cases[] = {
      {2024, 13, 1, 2025, 1, 1},    {2024, 14, 1, 2025, 2, 1},   {2024, 0, 15, 2023, 12, 15},
      {2024, -1, 15, 2023, 11, 15}, {2024, -12, 1, 2022, 12, 1}, {2024, -13, 1, 2022, 11, 1},
      {2024, 1, 0, 2023, 12, 31},   {2024, 2, 30, 2024, 3, 1},   {2024, 3, -1, 2024, 2, 28},
      {2023, 25, 1, 2025, 1, 1},    {2024, 1, 366, 2024, 12, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ymd_to_serial(c.y, c.m, c.d), ymd_to_serial(c.ey, c.em, c.ed))
        << c.y << "-" << c.m << "-" << c.d;
  }
  // Stepping k months from a date is the same as stepping one at a time.
  for (std::int64_t k = -30; k <= 30; ++k) {
    const YearMonthDay ymd = serial_to_ymd(ymd_to_serial(2024, 1 + k, 1));
    EXPECT_EQ(ymd.day, 1);
    // For k = -30 the date is 2021-07-01, and (2021 - 2024) * 12 + 7 - 1 gives -30 again.
    EXPECT_EQ((ymd.year - 2024) * 12 + ymd.month - 1, k);
  }
}

TEST(DateSerial, WeekdayIndexCountsOnFromSerialOne) {
  EXPECT_EQ(weekday_index(1), 0u);   // Sunday
  EXPECT_EQ(weekday_index(7), 6u);
  // The remainder must be floored: serial 0 wraps to 6 and -1 to 5, never to a negative index.
  EXPECT_EQ(weekday_index(0), 6u);
  EXPECT_EQ(weekday_index(-1), 5u);
  EXPECT_EQ(weekday_index(45306), 1u);  // 2024-01-15, a Monday
  // Subtracting 1 from this serial before taking the remainder would overflow.
  EXPECT_EQ(weekday_index(std::numeric_limits<std::int64_t>::min()) < 7, true);
}

}  // namespace
}  // namespace quarvid
