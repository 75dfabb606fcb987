// Worksheet functions: working days. WORKDAY and NETWORKDAYS with the weekend
// Saturday and Sunday, WORKDAY.INTL and NETWORKDAYS.INTL with a chosen one.
//
// Both directions are computed in closed form: whole weeks are counted
// arithmetically and only the holidays inside the span are looked at, so a
// span of any length costs O(holidays × log holidays), and no weekend mask
// (not even one without working days) can make the functions loop.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

__extension__ typedef __int128 Int128;

// Monday first; true marks a weekend day.
using WeekendMask = std::array<bool, 7>;

constexpr WeekendMask kSaturdaySunday{false, false, false, false, false, true, true};

// Serial 1 is a Sunday, counting on without a correction at serial 60 (the
// weekday rule of the 1900 system), here for spans reaching past 64 bits.
bool is_weekend(const WeekendMask& mask, Int128 serial) {
  const auto sunday_based = static_cast<int>(((serial - 1) % 7 + 7) % 7);
  return mask[sunday_based == 0 ? 6 : sunday_based - 1];
}

bool fits_i64(Int128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// The holidays that fall on working days, sorted, each once. An error in the
// list is the outcome; other values that do not read as numbers (texts) are
// left out.
Result<std::vector<std::int64_t>> working_holidays(const std::vector<Value>& values, const WeekendMask& mask) {
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (const Value& v : values) {
    if (v.is_error()) return fail_with_error(v);
    auto x = to_number(v);
    if (!x) continue;
    const std::int64_t serial = saturating_i64(*x);
    if (!is_weekend(mask, serial)) out.push_back(serial);
  }
  merge_sort(out, [](std::int64_t a, std::int64_t b) { return a < b; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The number of holidays h with lo <= h <= hi.
Int128 holidays_between(const std::vector<std::int64_t>& holidays, Int128 lo, Int128 hi) {
  const auto first = std::lower_bound(holidays.begin(), holidays.end(), lo,
                                      [](std::int64_t h, Int128 v) { return h < v; });
  const auto last = std::upper_bound(holidays.begin(), holidays.end(), hi,
                                     [](Int128 v, std::int64_t h) { return v < h; });
  return first < last ? last - first : 0;
}

int workdays_per_week(const WeekendMask& mask) {
  return static_cast<int>(std::count(mask.begin(), mask.end(), false));
}

// Working days from first to last inclusive, holidays left out; 0 when last < first.
Int128 count_workdays(const WeekendMask& mask, const std::vector<std::int64_t>& holidays,
                      std::int64_t first, std::int64_t last) {
  if (last < first) return 0;
  const Int128 days = static_cast<Int128>(last) - first + 1;
  Int128 count = days / 7 * workdays_per_week(mask);
  // The days beyond the whole weeks have the weekdays of the first days.
  for (Int128 i = 0; i < days % 7; ++i)
    if (!is_weekend(mask, first + i)) ++count;
  return count - holidays_between(holidays, first, last);
}

// The m-th working day after (direction +1) or before (-1) start, holidays
// not considered; m >= 1 and the mask has at least one working day.
Int128 step_workdays(const WeekendMask& mask, Int128 start, Int128 m, int direction) {
  const int per_week = workdays_per_week(mask);
  const Int128 weeks = (m - 1) / per_week;
  Int128 left = m - weeks * per_week;
  Int128 t = start + direction * weeks * 7;
  while (left > 0) {
    t += direction;
    if (!is_weekend(mask, t)) --left;
  }
  return t;
}

// The day `days` working days from start; nothing when no such day exists
// within the serial range, or the mask leaves no working day.
std::optional<std::int64_t> shift_workdays(const WeekendMask& mask,
                                           const std::vector<std::int64_t>& holidays,
                                           std::int64_t start, std::int64_t days) {
  if (days == 0) return start;
  if (workdays_per_week(mask) == 0) return std::nullopt;
  const int direction = days > 0 ? 1 : -1;
  const Int128 wanted = days > 0 ? static_cast<Int128>(days) : -static_cast<Int128>(days);
  // Each holiday passed on the way costs one more working day; the count of
  // holidays passed only grows, so this settles within |holidays| + 1 rounds.
  Int128 passed = 0;
  for (;;) {
    const Int128 t = step_workdays(mask, start, wanted + passed, direction);
    const Int128 now = direction > 0 ? holidays_between(holidays, static_cast<Int128>(start) + 1, t)
                                     : holidays_between(holidays, t, static_cast<Int128>(start) - 1);
    if (now == passed) {
      if (!fits_i64(t)) return std::nullopt;
      return static_cast<std::int64_t>(t);
    }
    passed = now;
  }
}

Result<std::vector<Value>> holiday_values(FunctionArgs args, std::size_t index, const EvalContext& ctx) {
  if (args.size() <= index) return std::vector<Value>{};
  return eval_arg_values(args[index], ctx);
}

// The weekend argument: a seven-character pattern of "1" (weekend) and other
// characters, Monday first, or a weekend code.
Result<WeekendMask> parse_weekend(const Value& v) {
  if (v.is_str() && v.as_str().size() == 7) {
    WeekendMask mask{};
    const std::vector<char32_t> chars = utf8_decode(v.as_str());
    for (std::size_t i = 0; i < chars.size() && i < 7; ++i) mask[i] = chars[i] == U'1';
    return mask;
  }
  QV_ASSIGN_OR_RETURN(auto x, to_number(v));
  const std::uint32_t code = saturating_u32(x);
  WeekendMask mask{};
  if (code >= 1 && code <= 7) {
    mask[(code + 4) % 7] = true;
    mask[(code + 5) % 7] = true;
    return mask;
  }
  if (code >= 11 && code <= 17) {
    mask[(code - 11 + 6) % 7] = true;
    return mask;
  }
  return fail("NETWORKDAYS.INTL: invalid weekend " + std::to_string(code));
}

Result<WeekendMask> weekend_arg(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3) return kSaturdaySunday;
  QV_ASSIGN_OR_RETURN(auto v, eval_node(args[2], ctx));
  return parse_weekend(v);
}

EvalResult workday_result(const WeekendMask& mask, const std::vector<Value>& holidays,
                          std::int64_t start, std::int64_t days) {
  QV_ASSIGN_OR_RETURN(const auto working, working_holidays(holidays, mask));
  if (days != 0 && workdays_per_week(mask) == 0) return Value::error(ErrorKind::Value);
  const auto end = shift_workdays(mask, working, start, days);
  if (!end) return Value::error(ErrorKind::Num);
  return Value::date(*end);
}

EvalResult networkdays_result(const WeekendMask& mask, const std::vector<Value>& holidays,
                              std::int64_t start, std::int64_t end) {
  QV_ASSIGN_OR_RETURN(const auto working, working_holidays(holidays, mask));
  const Int128 count = count_workdays(mask, working, std::min(start, end), std::max(start, end));
  if (!fits_i64(count)) return Value::error(ErrorKind::Num);
  const auto n = static_cast<std::int64_t>(count);
  return Value::integer(start > end ? -n : n);
}

EvalResult ws_workday(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("WORKDAY requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto days, arg_i64(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto holidays, holiday_values(args, 2, ctx));
  return workday_result(kSaturdaySunday, holidays, start, days);
}

EvalResult ws_networkdays(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("NETWORKDAYS requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto end, arg_i64(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto holidays, holiday_values(args, 2, ctx));
  return networkdays_result(kSaturdaySunday, holidays, start, end);
}

EvalResult ws_workday_intl(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) return fail_arity("WORKDAY.INTL requires 2 to 4 arguments");
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto days, arg_i64(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto mask, weekend_arg(args, ctx));
  QV_ASSIGN_OR_RETURN(auto holidays, holiday_values(args, 3, ctx));
  return workday_result(mask, holidays, start, days);
}

EvalResult ws_networkdays_intl(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) return fail_arity("NETWORKDAYS.INTL requires 2 to 4 arguments");
  QV_ASSIGN_OR_RETURN(auto start, arg_i64(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto end, arg_i64(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto mask, weekend_arg(args, ctx));
  QV_ASSIGN_OR_RETURN(auto holidays, holiday_values(args, 3, ctx));
  return networkdays_result(mask, holidays, start, end);
}

}  // namespace

void register_workdays_functions(FunctionTable& table) {
  table.add("WORKDAY", ws_workday);
  table.add("NETWORKDAYS", ws_networkdays);
  table.add("WORKDAY.INTL", ws_workday_intl);
  table.add("NETWORKDAYS.INTL", ws_networkdays_intl);
}

}  // namespace quarvid
