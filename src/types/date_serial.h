// Day serials of the 1900 date system and the Gregorian calendar, in closed
// form with 64-bit years (no loops over years or months).
//
// Serial 1 is 1900-01-01 and serial 59 is 1900-02-28. Serial 60 stands for
// the fictitious 1900-02-29 and decodes as 1900-03-01, like 61; every serial
// above 60 is one day later than a plain count from 1900-01-01. Leap years
// follow the Gregorian rule for every year, 1900 included.
#pragma once

#include <cstdint>
#include <string>

namespace quarvid {

struct YearMonthDay {
  std::int64_t year = 1900;
  unsigned month = 1;
  std::int64_t day = 1;
  bool operator==(const YearMonthDay&) const = default;
};

bool is_leap_year(std::int64_t year);
// 28 to 31 for months 1 to 12; 0 for any other month number.
unsigned days_in_month(std::int64_t year, unsigned month);

// Serial to calendar date. Serials of 0 or below stay in January 1900 with
// the serial as the day: 0 gives (1900, 1, 0), -5 gives (1900, 1, -5) (the
// date functions rely on month 1 and on the day for such serials).
YearMonthDay serial_to_ymd(std::int64_t serial);

// Calendar date to serial, with any month and day rolling over: month 13 is
// January of the next year, month 0 December of the year before, day 0 the
// last day of the month before, and so on in both directions, so
// ymd_to_serial(y, m + k, d) steps k months from (y, m, d). 1900-02-29
// encodes as 61 like 1900-03-01, so no date encodes to 60; dates before 1900
// give serials of 0 and below (1899-12-31 is 0). Saturates at the 64-bit
// limits.
std::int64_t ymd_to_serial(std::int64_t year, std::int64_t month, std::int64_t day);

// The worksheet DATE normalisation: 1 + the days of the whole years from 1900
// to year - 1 (none for years up to 1900) + the lengths of the months before
// `month` in `year` (month 0 and 1 add none; months above 12 add the twelve
// months and no more) + the day, less one when the year is before 1900 or is
// 1900 with month 1 or 2 other than 1900-02-29. So (2024, 14, 1) equals
// (2024, 13, 1), and (1899, 12, 31) is 365.
std::int64_t date_to_serial(std::int32_t year, std::uint32_t month, std::uint32_t day);

// 0 (Sunday) to 6 (Saturday); serial 1 is a Sunday, counting on without a
// correction at serial 60.
unsigned weekday_index(std::int64_t serial);

// "YYYY-MM-DD": the year zero-padded to at least four digits, month and day to
// two. Serial 0 is "1900-01-00"; a negative serial is written as the
// proleptic Gregorian date it counts back to (-1 is "1899-12-30"), with a
// negative year written "-" and at least four digits.
// (declared in value.h as well) std::string serial_to_date_text(std::int64_t serial);

}  // namespace quarvid
