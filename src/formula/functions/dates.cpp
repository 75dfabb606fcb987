// Worksheet functions: building and taking apart day serials, times of day,
// weekdays and week numbers, dates and times read from text, the clock.
//
// Day serials are those of the 1900 date system (src/types/date_serial.h),
// with its 1900-02-29. Dates are built with month and day rolling over in both
// directions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/clock.h"
#include "formula/functions/dates.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

constexpr std::int64_t kUnixEpochSerial = 25569;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDaysPer400Years = 146097;
__extension__ typedef __int128 Int128;

bool saturated(std::int64_t serial) {
  return serial == std::numeric_limits<std::int64_t>::max() ||
         serial == std::numeric_limits<std::int64_t>::min();
}

// A built serial, or #NUM! when it lies beyond the 64-bit serial range.
Value date_or_num(std::int64_t serial) {
  return saturated(serial) ? Value::error(ErrorKind::Num) : Value::date(serial);
}

// The whole seconds of the time of day of x, rounded to the nearest second
// (so a time built from whole seconds splits back into the same seconds);
// 86400 rounds over to 0. NaN and infinities give 0.
std::int64_t seconds_of_day(double x) {
  const double fraction = std::fabs(x - std::trunc(x));
  if (!std::isfinite(fraction)) return 0;
  return static_cast<std::int64_t>(std::llround(fraction * kSecondsPerDay)) % kSecondsPerDay;
}

EvalResult time_part(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                     std::int64_t divisor, std::int64_t modulus) {
  if (args.size() != 1) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  return Value::integer(seconds_of_day(x) / divisor % modulus);
}

EvalResult ws_date(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("DATE requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto year, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto month, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto day, eval_number(args[2], ctx));
  // As spreadsheets read a year: 0 to 1899 counts from 1900 (10 is 1910),
  // and one below 0 or from 10000 on is no year at all.
  std::int64_t y = saturating_i32(std::trunc(year));
  if (y < 0 || y >= 10000) return Value::error(ErrorKind::Num);
  if (y < 1900) y += 1900;
  const std::int64_t serial = ymd_to_serial(y, saturating_i64(month), saturating_i64(day));
  // A month or day that rolls back before 1900-01-00 leaves the serials.
  if (serial < 0) return Value::error(ErrorKind::Num);
  return date_or_num(serial);
}

EvalResult ws_day(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("DAY requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  // A serial below 0 has no day of its own in the 1900 system.
  if (serial < 0) return Value::error(ErrorKind::Num);
  return Value::integer(serial_to_ymd(serial).day);
}

EvalResult ws_year(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("YEAR requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  return Value::integer(serial_to_ymd(serial).year);
}

EvalResult ws_month(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("MONTH requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  return Value::integer(serial_to_ymd(serial).month);
}

EvalResult ws_hour(FunctionArgs args, const EvalContext& ctx) {
  return time_part(args, ctx, "HOUR requires 1 argument", 3600, 24);
}

EvalResult ws_minute(FunctionArgs args, const EvalContext& ctx) {
  return time_part(args, ctx, "MINUTE requires 1 argument", 60, 60);
}

EvalResult ws_second(FunctionArgs args, const EvalContext& ctx) {
  return time_part(args, ctx, "SECOND requires 1 argument", 1, 60);
}

EvalResult ws_days(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("DAYS requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto end, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[1], ctx));
  const auto diff = checked_sub(end, start);
  if (!diff) return Value::error(ErrorKind::Num);
  return Value::integer(*diff);
}

EvalResult ws_now(FunctionArgs args, const EvalContext&) {
  if (!args.empty()) return fail_arity("NOW takes no arguments");
  const std::int64_t t = std::max<std::int64_t>(clock_now().seconds, 0);
  const double whole = static_cast<double>(t / kSecondsPerDay + kUnixEpochSerial);
  return Value::floating(whole + static_cast<double>(t % kSecondsPerDay) / kSecondsPerDay);
}

EvalResult ws_today(FunctionArgs args, const EvalContext&) {
  if (!args.empty()) return fail_arity("TODAY takes no arguments");
  const std::int64_t t = std::max<std::int64_t>(clock_now().seconds, 0);
  return Value::date(kUnixEpochSerial + t / kSecondsPerDay);
}

EvalResult ws_time(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("TIME requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto hour, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto minute, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto second, eval_number(args[2], ctx));
  // Whole hours, minutes and seconds; the time wraps to a fraction of one
  // day, and a time before midnight has none.
  const double total = std::trunc(minute) * 60 + std::trunc(hour) * 3600 + std::trunc(second);
  if (!(total >= 0)) return Value::error(ErrorKind::Num);
  return normalize_number(std::fmod(total, 86400.0) / 86400);
}

// The calendar date of a start serial as EDATE, EOMONTH and WEEKNUM read
// it, as the applications do: 0 is day 0 of January 1900, the day before the
// first, and a serial below 0 is no date (nothing).
std::optional<YearMonthDay> start_date(std::int64_t serial) {
  if (serial < 0) return std::nullopt;
  return serial_to_ymd(serial);
}

// EDATE and EOMONTH: the date `months` months on, on the same day (cut to the
// length of the target month) or on the last day of the target month. A
// start below 0 or a date before 1900 is #NUM!; a Boolean start is no date
// (#VALUE!), as the applications answer, where reading it as 0 or 1 would
// give a date in January 1900.
EvalResult month_step(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                      bool end_of_month) {
  if (args.size() != 2) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(auto start_value, eval_node(args[0], ctx));
  if (start_value.is_boolean()) return fail_cell(ErrorKind::Value, "a Boolean is no date");
  QV_ASSIGN_OR_RETURN(auto start_number, to_number(start_value));
  const std::int64_t start = saturating_i64(start_number);
  QV_ASSIGN_OR_RETURN(auto months, eval_number(args[1], ctx));
  const auto date = start_date(start);
  if (!date) return Value::error(ErrorKind::Num);
  const std::int64_t u = static_cast<std::int64_t>(date->month) - 1 + saturating_i32(months);
  std::int64_t carry = u / 12;
  std::int64_t index = u % 12;
  if (index < 0) {
    index += 12;
    carry -= 1;
  }
  const auto year = checked_add(date->year, carry);
  if (!year || *year < 1900) return Value::error(ErrorKind::Num);
  const auto month = static_cast<unsigned>(index + 1);
  const std::int64_t length = serial_days_in_month(*year, month);
  const std::int64_t day = end_of_month ? length : std::min(date->day, length);
  return date_or_num(ymd_to_serial(*year, month, day));
}

EvalResult ws_edate(FunctionArgs args, const EvalContext& ctx) {
  return month_step(args, ctx, "EDATE requires 2 arguments", false);
}

EvalResult ws_eomonth(FunctionArgs args, const EvalContext& ctx) {
  return month_step(args, ctx, "EOMONTH requires 2 arguments", true);
}

EvalResult ws_datedif(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("DATEDIF requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto end, arg_i64(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto unit_text, arg_text(args[2], ctx));
  const std::string unit = to_upper(unit_text);
  if (end < start) return fail_cell(ErrorKind::Num, "DATEDIF: start_date > end_date");
  const YearMonthDay a = true_ymd(start);
  const YearMonthDay b = true_ymd(end);
  const std::int64_t months_apart = static_cast<std::int64_t>(b.month) - a.month;
  if (unit == "D") {
    const auto diff = checked_sub(end, start);
    if (!diff) return Value::error(ErrorKind::Num);
    return Value::integer(*diff);
  }
  if (unit == "M") {
    return Value::integer((b.year - a.year) * 12 + months_apart - (b.day < a.day ? 1 : 0));
  }
  if (unit == "Y") {
    const bool before_anniversary = b.month < a.month || (b.month == a.month && b.day < a.day);
    return Value::integer(b.year - a.year - (before_anniversary ? 1 : 0));
  }
  if (unit == "MD") {
    std::int64_t days = b.day - a.day;
    if (days < 0) days += serial_days_in_month(b.year, b.month);
    return Value::integer(days);
  }
  if (unit == "YM") {
    std::int64_t w = months_apart < 0 ? months_apart + 12 : months_apart;
    if (b.day < a.day) w = w == 0 ? 11 : w - 1;
    return Value::integer(w);
  }
  if (unit == "YD") {
    const std::int64_t anniversary = ymd_to_serial(b.year, a.month, a.day);
    if (end >= anniversary) return Value::integer(end - anniversary);
    return Value::integer(end - ymd_to_serial(b.year - 1, a.month, a.day));
  }
  return fail_cell(ErrorKind::Num, "DATEDIF: unknown unit '" + unit + "'");
}

// WEEKDAY's and WEEKNUM's return type: clamped to 0 .. 2^32 - 1, truncated.
Result<std::uint32_t> return_type_arg(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return 1u;
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[1], ctx));
  return saturating_u32(x);
}

EvalResult ws_weekday(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("WEEKDAY requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto type, return_type_arg(args, ctx));
  const std::int64_t c = weekday_index(serial);
  switch (type) {
    case 1: return Value::integer(c + 1);
    case 2: return Value::integer((c + 6) % 7 + 1);
    case 3: return Value::integer((c + 6) % 7);
    default: return fail_cell(ErrorKind::Num, "WEEKDAY: unsupported return_type " + std::to_string(type));
  }
}

EvalResult ws_weeknum(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("WEEKNUM requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto type, return_type_arg(args, ctx));
  const auto date = start_date(serial);
  if (!date) return Value::error(ErrorKind::Num);
  if (type == 21) return Value::integer(iso_week_number(serial));
  // Serial 0, the day before January 1 1900, lies in week 0 when weeks
  // start on Sunday, as January 1 1900 does, and in week 1 otherwise.
  const std::int64_t jan1 = ymd_to_serial(date->year, 1, 1);
  const std::int64_t c = weekday_index(jan1);
  std::int64_t offset = 0;
  switch (type) {
    case 1: case 17: offset = c; break;
    case 2: case 11: offset = (c + 6) % 7; break;
    case 12: offset = (c + 5) % 7; break;
    case 13: offset = (c + 4) % 7; break;
    case 14: offset = (c + 3) % 7; break;
    case 15: offset = (c + 2) % 7; break;
    case 16: offset = (c + 1) % 7; break;
    default: return Value::error(ErrorKind::Num);
  }
  // Days since the start of the week holding January 1; -1 only for serial 0
  // in a Sunday week.
  const std::int64_t days = serial - jan1 + offset;
  return Value::integer(days < 0 ? 0 : days / 7 + 1);
}

EvalResult ws_isoweeknum(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("ISOWEEKNUM requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto serial, arg_i64(args[0], ctx));
  if (!start_date(serial)) return Value::error(ErrorKind::Num);
  return Value::integer(iso_week_number(serial));
}

// Splits `text` at `sep` into at most `max_parts` parts, the last keeping any
// further separators.
std::vector<std::string_view> split_limited(std::string_view text, char sep, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

EvalResult ws_datevalue(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("DATEVALUE requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  const char sep = text.find('/') != std::string::npos ? '/' : '-';
  const auto parts = split_limited(text, sep, 3);
  if (parts.size() == 3) {
    std::string_view first = trim_white_space(parts[0]), second = trim_white_space(parts[1]);
    std::string_view third = trim_white_space(parts[2]);
    // A slash date whose first part is short reads month/day/year, as it
    // is written in the files' own locale ("1/15/2024", "12/1/05").
    if (sep == '/' && first.size() <= 2) {
      std::swap(first, third);   // year, day, month
      std::swap(second, third);  // year, month, day
    }
    auto year = parse_whole_number<std::int32_t>(first);
    // A year of one or two digits is one of 1930 to 2029, as the
    // applications read it: "99-1-1" is 1999, "1/1/1" 2001, never a day
    // of the first century.
    if (year && *year >= 0 && *year <= 99 && first.size() - (first.front() == '+') <= 2)
      *year += *year < 30 ? 2000 : 1900;
    const auto month = parse_whole_number<std::uint32_t>(second);
    const auto day = parse_whole_number<std::uint32_t>(third);
    // A day the calendar does not have is no date: it does not roll over
    // as DATE's arguments do; nor is one before the first day of the
    // serials (1899-12-31 would be serial 0) or after 9999.
    if (year && month && day && *year >= 1900 && *year <= 9999 && is_calendar_day(*year, *month, *day))
      return Value::date(ymd_to_serial(*year, *month, *day));
  }
  return fail("DATEVALUE: cannot parse '" + text + "'");
}

EvalResult ws_timevalue(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("TIMEVALUE requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  // An "AM" or "PM" at the end counts hours on a 12-hour clock.
  std::string_view clock = trim_white_space(text);
  int half_day = -1;  // none; 0 AM, 1 PM
  if (clock.size() >= 2) {
    const std::string_view suffix = clock.substr(clock.size() - 2);
    if (ascii_iequals(suffix, "AM")) half_day = 0;
    else if (ascii_iequals(suffix, "PM")) half_day = 1;
    if (half_day >= 0) clock = trim_white_space(clock.substr(0, clock.size() - 2));
  }
  const auto parts = split_limited(clock, ':', 3);
  if (parts.size() >= 2) {
    auto hours = parse_decimal_float(trim_white_space(parts[0]));
    const auto minutes = parse_decimal_float(trim_white_space(parts[1]));
    if (hours && minutes && (half_day < 0 || (*hours >= 0 && *hours <= 12))) {
      if (half_day >= 0) *hours = std::fmod(*hours, 12.0) + 12.0 * half_day;
      double seconds = 0;
      if (parts.size() == 3) seconds = parse_decimal_float(trim_white_space(parts[2])).value_or(0.0);
      // Hours past a day wrap to the time of day.
      const double day = (*minutes * 60 + *hours * 3600 + seconds) / 86400;
      return Value::floating(day - std::floor(day));
    }
  }
  return fail("TIMEVALUE: cannot parse '" + text + "'");
}

}  // namespace

YearMonthDay true_ymd(std::int64_t serial) {
  if (serial >= 1) return serial_to_ymd(serial);
  // Move the serial forward by whole 400-year cycles, past the fictitious
  // 1900-02-29 (one serial more), decode there and move the year back.
  const auto cycles = static_cast<std::int64_t>(
      (static_cast<Int128>(61) - serial + kDaysPer400Years - 1) / kDaysPer400Years);
  const auto shifted = static_cast<std::int64_t>(
      static_cast<Int128>(serial) + static_cast<Int128>(cycles) * kDaysPer400Years + 1);
  YearMonthDay date = serial_to_ymd(shifted);
  date.year -= cycles * 400;
  return date;
}

std::int64_t iso_week_number(std::int64_t serial) {
  // Two passes at most: a day before week 1 takes the week of December 31 of
  // the year before, which always lies in a week of its own year, except at
  // the very start of the serial range where that date cannot be held.
  for (int pass = 0; pass < 2; ++pass) {
    const std::int64_t index = weekday_index(serial);
    const std::int64_t w = index == 0 ? 7 : index;  // Monday 1 .. Sunday 7
    const std::int64_t year = true_ymd(serial).year;
    const std::int64_t b = serial - ymd_to_serial(year, 1, 1) + 1 - w + 10;
    if (b <= 6) {
      serial = ymd_to_serial(year - 1, 12, 31);
      continue;
    }
    if (b <= 370) return b / 7;
    const std::int64_t dec31 = weekday_index(ymd_to_serial(year, 12, 31));
    return dec31 >= 1 && dec31 <= 3 ? 1 : b / 7;
  }
  return 52;
}

void register_dates_functions(FunctionTable& table) {
  table.add("DATE", ws_date);
  table.add("DAY", ws_day);
  table.add("YEAR", ws_year);
  table.add("MONTH", ws_month);
  table.add("HOUR", ws_hour);
  table.add("MINUTE", ws_minute);
  table.add("SECOND", ws_second);
  table.add("DAYS", ws_days);
  table.add("NOW", ws_now);
  table.add("TODAY", ws_today);
  table.add("TIME", ws_time);
  table.add("EDATE", ws_edate);
  table.add("EOMONTH", ws_eomonth);
  table.add("DATEDIF", ws_datedif);
  table.add("WEEKDAY", ws_weekday);
  table.add("WEEKNUM", ws_weeknum);
  table.add("ISOWEEKNUM", ws_isoweeknum);
  table.add("DATEVALUE", ws_datevalue);
  table.add("TIMEVALUE", ws_timevalue);
}

}  // namespace quarvid
