// Day serials of the 1900 date system and the Gregorian calendar, in closed
// form with 64-bit years (no loops over years or months).
//
// This is the calendar spreadsheet applications count serials in: serial 1
// is 1900-01-01, 59 is 1900-02-28 and 60 is 1900-02-29, a day the Gregorian
// calendar does not have but these serials do (workbooks depend on it: 61 is
// 1900-03-01 everywhere). So February 1900 has 29 days here, and every serial
// above 60 is one day later than a plain count from 1900-01-01. Otherwise
// leap years follow the Gregorian rule.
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

// The Gregorian rule (1900 is no leap year).
bool is_leap_year(std::int64_t year);
// 28 to 31 for months 1 to 12 of the Gregorian calendar; 0 for any other
// month number.
unsigned days_in_month(std::int64_t year, unsigned month);
// The same in the serials' calendar, where February 1900 has 29 days.
unsigned serial_days_in_month(std::int64_t year, unsigned month);

// Whether a date read from a text names a day the serials' calendar has: a
// month from 1 to 12 and a day from 1 to that month's length there
// (1900-02-29 included). A text naming any other day is no date, where
// ymd_to_serial would roll it over ("2024-02-30" is not 2024-03-01).
bool is_calendar_day(std::int64_t year, std::int64_t month, std::int64_t day);

// Serial to calendar date. Serials of 0 or below stay in January 1900 with
// the serial as the day: 0 gives (1900, 1, 0), -5 gives (1900, 1, -5) (the
// date functions rely on month 1 and on the day for such serials).
YearMonthDay serial_to_ymd(std::int64_t serial);

// Calendar date to serial, with any month and day rolling over: month 13 is
// January of the next year, month 0 December of the year before, day 0 the
// last day of the month before, and so on in both directions, so
// ymd_to_serial(y, m + k, d) steps k months from (y, m, d). The day counts
// from the first of the (rolled) month in the serials' calendar, so
// (1900, 2, 29) and (1900, 1, 60) are 60 and (1900, 1, 22222) is 22222, as
// spreadsheets compute them; dates before 1900 give serials of 0 and below
// (1899-12-31 is 0). Saturates at the 64-bit limits.
std::int64_t ymd_to_serial(std::int64_t year, std::int64_t month, std::int64_t day);

// The calendar date of a serial below 1, counted back day by day from
// 1900-01-01 in the proleptic Gregorian calendar: 0 is 1899-12-31, -1
// 1899-12-30, -18110 1850-06-01. Applications give such dates no serial (a
// date before 1900 stays a text there), so these serials hold dates read
// from files that have them (.ods) and the dates formulas count back to.
YearMonthDay date_of_serial_before_1900(std::int64_t serial);

// 0 (Sunday) to 6 (Saturday); serial 1 is a Sunday, counting on without a
// correction at serial 60.
unsigned weekday_index(std::int64_t serial);

// "YYYY-MM-DD": the year zero-padded to at least four digits, month and day to
// two. Serial 0 is "1900-01-00" and 60 "1900-02-29"; a negative serial is written as the
// proleptic Gregorian date it counts back to (-1 is "1899-12-30"), with a
// negative year written "-" and at least four digits.
// (declared in value.h as well) std::string serial_to_date_text(std::int64_t serial);

}  // namespace quarvid
