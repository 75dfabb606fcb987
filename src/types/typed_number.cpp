#include "types/typed_number.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A number with an optional sign, "$", groups of three digits and "%".
std::optional<double> grouped_number(std::string_view text) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text = trim_blanks(text.substr(0, text.size() - 1));
  }
  std::string body;
  body.reserve(text.size());
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    body += text.front();
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // Digits or a point first: the words inf and nan are texts.
  if (text.empty() || !(is_ascii_digit(text.front()) || text.front() == '.')) return std::nullopt;
  const std::size_t whole_end = std::min(text.find_first_of(".eE"), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      body += text[i];
      continue;
    }
    const std::size_t group_end = std::min(text.find(',', i + 1), whole_end);
    if (i == 0 || i > whole_end || group_end - i != 4) return std::nullopt;
  }
  // A number past the largest double ("1e999") is no number applications
  // can hold: the text stays a text, as it does when typed into a cell.
  const auto x = parse_decimal_float(body);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return percent ? *x / 100 : *x;
}

// Reads a run of ASCII digits, at most `most` of them (at least one).
std::optional<std::uint64_t> take_digits(std::string_view& text, std::size_t most) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && n < most && is_ascii_digit(text[n])) value = value * 10 + (text[n++] - '0');
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "yyyy-mm-dd" at the start of `text`, consumed: its day serial.
std::optional<double> take_date(std::string_view& text) {
  std::string_view rest = text;
  if (rest.size() < 8 || !is_ascii_digit(rest[0]) || rest[4] != '-') return std::nullopt;
  const auto year = take_digits(rest, 4);
  if (!year || !take_char(rest, '-')) return std::nullopt;
  const auto month = take_digits(rest, 2);
  if (!month || !take_char(rest, '-')) return std::nullopt;
  const auto day = take_digits(rest, 2);
  if (!day || *year < 1900) return std::nullopt;
  if (!is_calendar_day(static_cast<std::int64_t>(*year), static_cast<std::int64_t>(*month),
                       static_cast<std::int64_t>(*day)))
    return std::nullopt;
  text = rest;
  return static_cast<double>(ymd_to_serial(static_cast<std::int64_t>(*year), static_cast<std::int64_t>(*month),
                                           static_cast<std::int64_t>(*day)));
}

// "h:mm", "h:mm:ss" or "h:mm:ss.f", then "AM" or "PM" and nothing else: the
// fraction of a day.
std::optional<double> whole_time(std::string_view text) {
  const auto hours = take_digits(text, 9);
  if (!hours || !take_char(text, ':')) return std::nullopt;
  const auto minutes = take_digits(text, 2);
  if (!minutes || *minutes > 59) return std::nullopt;
  double seconds = 0;
  if (take_char(text, ':')) {
    std::string_view digits = text;
    const auto whole = take_digits(text, 2);
    if (!whole || *whole > 59) return std::nullopt;
    if (take_char(text, '.')) {
      if (!take_digits(text, 9)) return std::nullopt;
      while (!text.empty() && is_ascii_digit(text.front())) text.remove_prefix(1);
    }
    seconds = *parse_decimal_float(digits.substr(0, digits.size() - text.size()));
  }
  double h = static_cast<double>(*hours);
  text = trim_blanks(text);
  if (!text.empty()) {
    const bool am = ascii_iequals(text, "AM"), pm = ascii_iequals(text, "PM");
    if ((!am && !pm) || *hours > 12) return std::nullopt;
    h = static_cast<double>(*hours % 12) + (pm ? 12 : 0);
  }
  return (h * 3600 + static_cast<double>(*minutes) * 60 + seconds) / 86400;
}

}  // namespace

std::optional<double> typed_number(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '(' && text.back() == ')') {
    const std::string_view inner = trim_blanks(text.substr(1, text.size() - 2));
    if (inner.empty() || inner.front() == '+' || inner.front() == '-' || inner.back() == '%') return std::nullopt;
    const auto x = grouped_number(inner);
    if (!x) return std::nullopt;
    return -*x;
  }
  if (const auto x = grouped_number(text)) return x;
  // Dates and times begin with a digit and hold "-" or ":".
  if (!is_ascii_digit(text.front()) || text.find_first_of("-:") == std::string_view::npos) return std::nullopt;
  std::string_view rest = text;
  if (const auto day = take_date(rest)) {
    if (rest.empty()) return day;
    const std::string_view time = trim_blanks(rest);
    if (time.size() == rest.size()) return std::nullopt;  // no blank between
    const auto fraction = whole_time(time);
    if (!fraction) return std::nullopt;
    return *day + *fraction;
  }
  return whole_time(text);
}

}  // namespace quarvid
