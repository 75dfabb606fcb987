#include "types/date_serial.h"

#include <algorithm>
#include <array>
#include <limits>

#include "types/value.h"

namespace quarvid {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int64_t kDaysPer400Years = 146'097;

// Days from 1970-01-01 to (y, m, d) in the proleptic Gregorian calendar, for
// m in 1..12 (d any value). Works for any T wide enough for the result.
template <typename T>
constexpr T days_from_civil(T y, unsigned m, T d) {
  y -= m <= 2 ? 1 : 0;
  const T era = (y >= 0 ? y : y - 399) / 400;
  const T yoe = y - era * 400;                                      // [0, 399]
  const T doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;    // from March 1
  const T doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPer400Years + doe - 719'468;
}

template <typename T>
struct Civil {
  T year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil.
template <typename T>
constexpr Civil<T> civil_from_days(T z) {
  z += 719'468;
  const T era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const T doe = z - era * kDaysPer400Years;                                  // [0, 146096]
  const T yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;       // [0, 399]
  const T doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                     // [0, 365]
  const T mp = (5 * doy + 2) / 153;                                          // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t kDay1900 = days_from_civil<std::int64_t>(1900, 1, 1);

constexpr std::array<unsigned, 13> kDaysBeforeMonth{0,   31,  59,  90,  120, 151, 181,
                                                    212, 243, 273, 304, 334, 365};

std::int64_t clamp_to_i64(Int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  if (value < 0) {
    // Only days of serials below 1 are negative; |value| stays far below 2^63.
    out.push_back('-');
    value = -value;
  }
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out.append(digits);
}

std::string format_ymd(std::int64_t year, unsigned month, std::int64_t day) {
  std::string out;
  out.reserve(10);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  return out;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  return kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
}

unsigned serial_days_in_month(std::int64_t year, unsigned month) {
  return year == 1900 && month == 2 ? 29 : days_in_month(year, month);
}

bool is_calendar_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= serial_days_in_month(year, static_cast<unsigned>(month));
}

YearMonthDay serial_to_ymd(std::int64_t serial) {
  if (serial <= 0) return {1900, 1, serial};
  if (serial == 60) return {1900, 2, 29};
  // 0-based plain day count from 1900-01-01; serial 60 lands on March 1.
  const std::int64_t days = (serial >= 61 ? serial - 1 : serial) - 1;
  // The calendar repeats every 400 years, so whole cycles only move the year
  // and the rest stays in a small range.
  const std::int64_t cycles = days / kDaysPer400Years;
  const std::int64_t rest = days % kDaysPer400Years;
  const Civil<std::int64_t> civil = civil_from_days<std::int64_t>(kDay1900 + rest);
  return {civil.year + cycles * 400, civil.month, civil.day};
}

std::int64_t ymd_to_serial(std::int64_t year, std::int64_t month, std::int64_t day) {
  const Int128 m0 = static_cast<Int128>(month) - 1;
  Int128 carry = m0 / 12;
  Int128 m_index = m0 % 12;
  if (m_index < 0) {
    m_index += 12;
    carry -= 1;
  }
  const Int128 y = static_cast<Int128>(year) + carry;
  const auto m = static_cast<unsigned>(m_index + 1);
  // The first of the month as a 1-based plain count (1900-01-01 is 1), then
  // as a serial: from 1900-03-01 on, one more for 1900-02-29. The day counts
  // on from there, across that day like any other.
  const Int128 first = days_from_civil<Int128>(y, m, 1) - kDay1900 + 1;
  const Int128 first_serial = first >= 60 ? first + 1 : first;
  return clamp_to_i64(first_serial + static_cast<Int128>(day) - 1);
}

unsigned weekday_index(std::int64_t serial) {
  const std::int64_t b = serial % 7;
  return static_cast<unsigned>(b > 0 ? b - 1 : b + 6);
}

YearMonthDay date_of_serial_before_1900(std::int64_t serial) {
  // Serial 0 is the day before 1900-01-01; count back from there. Even the
  // lowest serial's year fits 64 bits (about 2.5e16).
  const Civil<Int128> civil =
      civil_from_days<Int128>(static_cast<Int128>(kDay1900) - 1 + static_cast<Int128>(serial));
  return {static_cast<std::int64_t>(civil.year), civil.month, static_cast<std::int64_t>(civil.day)};
}

std::string serial_to_date_text(std::int64_t serial) {
  const YearMonthDay ymd = serial >= 0 ? serial_to_ymd(serial) : date_of_serial_before_1900(serial);
  return format_ymd(ymd.year, ymd.month, ymd.day);
}

}  // namespace quarvid
