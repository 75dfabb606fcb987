/*
 * Turns the text of a date literal into a day serial by reading it once from left to right. A
 * cursor over the text hands out numbers, separators and an AM/PM mark, and the parser tells a
 * date from a lone time by the character after the first number. Field ranges are checked before
 * the serial is computed. A trailing time is parsed in full, so malformed text and a well-formed
 * but unsupported time give different errors.
 */
#include "vba_parser/date_literal.h"

#include <optional>
#include <string>

#include "types/date_serial.h"

namespace quarvid {

namespace {

struct Number {
  std::int64_t value = 0;
  std::size_t digits = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Past the end peek() gives '\0', which matches no digit, separator or letter tested here, so
  // callers need no end check of their own.
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // One to nine digits (longer runs are no part of a date).
  std::optional<Number> number() {
    Number n;
    while (peek() >= '0' && peek() <= '9') {
      // The tenth digit fails the read, which keeps the value at 999999999 or less. The digit
      // count is kept because leading zeros matter to the year rules.
      if (++n.digits > 9) return std::nullopt;
      n.value = n.value * 10 + (text_[pos_++] - '0');
    }
    if (n.digits == 0) return std::nullopt;
    return n;
  }
  // "AM", "PM", "A" or "P" in any case: 0 for none, 'a' or 'p'.
  char meridiem() {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so 'P' (0x50) becomes 'p'
    // (0x70).
    const char c = static_cast<char>(peek() | 0x20);
    if (c != 'a' && c != 'p') return 0;
    ++pos_;
    if ((peek() | 0x20) == 'm') ++pos_;
    return c;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Time {
  std::int64_t hour = 0, minute = 0, second = 0;
};

// "h:mm[:ss] [AM|PM]" or "h AM|PM", the hour already read.
std::optional<Time> read_time(Reader& r, Number hour) {
  Time t{hour.value, 0, 0};
  bool has_minutes = false;
  if (r.take(':')) {
    auto minute = r.number();
    if (!minute) return std::nullopt;
    t.minute = minute->value;
    has_minutes = true;
    if (r.take(':')) {
      auto second = r.number();
      if (!second) return std::nullopt;
      t.second = second->value;
    }
  }
  r.skip_blanks();
  const char half = r.meridiem();
  // A bare number is no time: "5" fails here, while "5 PM" and "5:00" pass.
  if (!has_minutes && half == 0) return std::nullopt;
  if (t.minute > 59 || t.second > 59) return std::nullopt;
  if (half != 0) {
    if (t.hour < 1 || t.hour > 12) return std::nullopt;
    // The remainder makes 12 the zero hour of its half: 12 AM gives 0, 12 PM gives 12 and 1 PM
    // gives 13.
    t.hour = t.hour % 12 + (half == 'p' ? 12 : 0);
  } else if (t.hour > 23) {
    return std::nullopt;
  }
  return t;
}

std::int64_t full_year(Number year) {
  if (year.digits > 2) return year.value;
  return year.value < 30 ? 2000 + year.value : 1900 + year.value;
}

}  // namespace

Result<std::int64_t> parse_date_literal(std::string_view text) {
  const std::string shown = "#" + std::string(text) + "#";
  auto invalid = [&] { return fail(ErrorCode::Syntax, "invalid date literal: " + shown); };
  Reader r(text);
  r.skip_blanks();
  auto first = r.number();
  if (!first) return invalid();
  const char sep = r.peek();
  if (sep != '/' && sep != '-') {
    // A time alone: nothing a whole-day Date can hold.
    if (!read_time(r, *first)) return invalid();
    r.skip_blanks();
    if (!r.at_end()) return invalid();
    return fail(ErrorCode::Syntax, "time literal is not supported (a Date holds whole days): " + shown);
  }
  r.take(sep);
  auto second = r.number();
  // The second separator must equal the first, so "1/2-2024" is invalid.
  if (!second || !r.take(sep)) return invalid();
  auto third = r.number();
  if (!third) return invalid();
  const bool year_first = first->digits >= 3;
  const Number year = year_first ? *first : *third;
  const std::int64_t month = year_first ? second->value : first->value;
  const std::int64_t day = year_first ? third->value : second->value;
  // Digits and value are both tested: "0024" fails for its value, "02024" for its length.
  if ((year.digits > 2 && (year.value < 100 || year.value > 9999)) || year.digits > 4) return invalid();
  const std::int64_t y = full_year(year);
  // The month is checked first, so days_in_month is asked only about months 1 to 12.
  if (month < 1 || month > 12 || day < 1 ||
      day > static_cast<std::int64_t>(days_in_month(y, static_cast<unsigned>(month)))) {
    return invalid();
  }
  r.skip_blanks();
  bool midnight = true;
  if (!r.at_end()) {
    auto hour = r.number();
    if (!hour) return invalid();
    auto time = read_time(r, *hour);
    if (!time) return invalid();
    r.skip_blanks();
    if (!r.at_end()) return invalid();
    midnight = time->hour == 0 && time->minute == 0 && time->second == 0;
  }
  if (!midnight) {
    return fail(ErrorCode::Syntax,
                "date literal with a time of day is not supported (a Date holds whole days): " + shown);
  }
  return ymd_to_serial(y, month, day);
}

}  // namespace quarvid
