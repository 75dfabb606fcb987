#include "formula/functions/number_format_render.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "formula/text_limit.h"
#include "types/date_serial.h"
#include "types/shown_number.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

constexpr std::int64_t kLastSerial = 2958465;  // 9999-12-31
// Elapsed hours, minutes or seconds are shown for values up to this many days.
constexpr double kMaxElapsedDays = 1e10;

std::unexpected<Failure> too_long() { return fail("number format: result would be longer than 32767 characters"); }

// ---- choosing the section -------------------------------------------------

struct Choice {
  const FormatSection* section = nullptr;  // none: the General format
  bool show_sign = true;                   // a negative number gets a leading "-"
};

bool holds(const FormatCondition& c, double x) { return compare_with(c.op, x, c.bound); }

// A section for negative numbers only shows their magnitude.
bool keeps_sign(const FormatCondition& c) {
  return !((c.op == CompareOp::Lt || c.op == CompareOp::Le) && c.bound == 0);
}

Choice choose(const std::vector<FormatSection>& sections, double x) {
  const std::size_t n = sections.size();
  if (n == 0) return {};
  if (const auto& first = sections[0].condition) {
    if (holds(*first, x)) return {&sections[0], keeps_sign(*first)};
    if (n == 1) return {};
    if (const auto& second = sections[1].condition) {
      if (holds(*second, x)) return {&sections[1], keeps_sign(*second)};
      if (n >= 3) return {&sections[2], false};
      return {};
    }
    return {&sections[1], false};
  }
  if (n == 1 || x > 0 || (n == 2 && x == 0)) return {&sections[0], true};
  if (x < 0) return {&sections[1], false};
  return {&sections[n == 3 ? 2 : 0], true};
}

// ---- digits into placeholders -------------------------------------------

// The digits of a whole number ("" for zero) put into the placeholders of one
// part: they align to the right, the first placeholder takes the digits there
// is no room for, and a placeholder without a digit shows "0" for '0', a
// space for '?' and nothing for '#'. With grouping, a "," follows each digit
// whose place is a positive multiple of three (a space after a space).
class WholeDigits {
 public:
  WholeDigits(std::string digits, std::uint32_t placeholders, bool grouping)
      : digits_(std::move(digits)), placeholders_(placeholders), grouping_(grouping) {}

  void put(std::string& out, const FormatToken& t) const {
    const auto len = static_cast<std::int64_t>(digits_.size());
    const auto n = static_cast<std::int64_t>(placeholders_);
    if (t.index == 0)
      for (std::int64_t place = len - 1; place >= n; --place) emit(out, digits_[len - 1 - place], place);
    const std::int64_t place = n - 1 - t.index;
    if (place < len) emit(out, digits_[len - 1 - place], place);
    else if (t.placeholder == '0') emit(out, '0', place);
    else if (t.placeholder == '?') emit(out, ' ', place);
  }

  const std::string& digits() const { return digits_; }

 private:
  std::string digits_;
  std::uint32_t placeholders_;
  bool grouping_;

  void emit(std::string& out, char c, std::int64_t place) const {
    out += c;
    if (grouping_ && place > 0 && place % 3 == 0) out += c == ' ' ? ' ' : ',';
  }
};

// The whole digits of a shown decimal ("" for zero).
std::string whole_text(const ShownDecimal& d) {
  std::string out;
  out.reserve(static_cast<std::size_t>(d.whole_digits()));
  for (std::int64_t place = d.whole_digits() - 1; place >= 0; --place) out += d.digit_at(place);
  return out;
}

// A number rounded to the decimals of a section, ready to be put into its
// integer and fraction placeholders.
class PlacedNumber {
 public:
  PlacedNumber(const FormatSection& s, const ShownDecimal& d, bool grouping)
      : whole_(whole_text(d), s.integer_digits, grouping), without_whole_places_(s.integer_digits == 0) {
    const std::string& placeholders = s.fraction_placeholders;
    decimals_.reserve(placeholders.size());
    for (std::size_t j = 0; j < placeholders.size(); ++j)
      decimals_ += d.digit_at(-1 - static_cast<std::int64_t>(j));
    // Trailing zeros vanish under '#' and turn into spaces under '?'.
    shown_ = decimals_.size();
    while (shown_ > 0 && decimals_[shown_ - 1] == '0' && placeholders[shown_ - 1] != '0') --shown_;
  }

  // Puts a placeholder or the decimal point of the number part.
  void put(std::string& out, const FormatToken& t) const {
    if (t.kind == FormatTokenKind::Point) {
      // Without whole-part placeholders the whole digits stand before the point.
      if (without_whole_places_) out += whole_.digits();
      out += '.';
    } else if (t.part == DigitPart::Integer) {
      whole_.put(out, t);
    } else if (t.index < shown_) {
      out += decimals_[t.index];
    } else if (t.placeholder == '?') {
      out += ' ';
    }
  }

 private:
  WholeDigits whole_;
  bool without_whole_places_;
  std::string decimals_;
  std::size_t shown_ = 0;
};

// The decimal shifted by the section's percent signs and scaling commas.
Result<ShownDecimal> scaled(const FormatSection& s, double ax) {
  ShownDecimal d = shown_decimal(ax);
  if (!d.is_zero()) {
    d.point += 2 * static_cast<std::int64_t>(s.percent_signs) - 3 * static_cast<std::int64_t>(s.scaling_commas);
    if (d.point > static_cast<std::int64_t>(kMaxFormulaTextChars)) return too_long();
  }
  return d;
}

// The sign in front of a negative number. Each renderer leaves it out when
// all the number shows is zero: -0.3 under "0" shows "0", not "-0".
std::string start(bool negative) { return negative ? "-" : ""; }

Result<std::string> render_decimal(const FormatSection& s, double ax, bool negative) {
  QV_ASSIGN_OR_RETURN(auto d, scaled(s, ax));
  round_to_decimals(d, s.fraction_digits);
  const PlacedNumber number(s, d, s.grouping);
  std::string out = start(negative && !d.is_zero());
  for (const FormatToken& t : s.tokens) {
    if (t.kind == FormatTokenKind::Literal) out += s.literal(t);
    else number.put(out, t);
  }
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Result<std::string> render_scientific(const FormatSection& s, double ax, bool negative) {
  QV_ASSIGN_OR_RETURN(auto d, scaled(s, ax));
  const auto width = static_cast<std::int64_t>(s.integer_digits);
  // The exponent for a number whose leading digit stands at 10^leading:
  // a multiple of the whole-part placeholders when there are several
  // ("##0.0E+0" is engineering notation).
  const auto exponent_for = [&](std::int64_t leading) {
    if (width > 1) return floor_div(leading, width) * width;
    return width == 1 ? leading : leading + 1;
  };
  std::int64_t exponent = 0;
  if (!d.is_zero()) {
    exponent = exponent_for(d.point - 1);
    d.point -= exponent;
    const std::int64_t before = d.point;
    round_to_decimals(d, s.fraction_digits);
    if (d.point != before && !d.is_zero()) {
      // 9.96 shown with one decimal is 10.0: the leading digit moved up.
      const std::int64_t leading = d.point - 1 + exponent;
      exponent = exponent_for(leading);
      d.point = leading + 1 - exponent;
    }
  }
  const PlacedNumber mantissa(s, d, false);
  const std::int64_t magnitude = exponent < 0 ? -exponent : exponent;
  const WholeDigits exponent_digits(magnitude == 0 ? std::string() : std::to_string(magnitude), s.exponent_digits,
                                    false);
  std::string out = start(negative);
  for (const FormatToken& t : s.tokens) {
    switch (t.kind) {
      case FormatTokenKind::Literal: out += s.literal(t); break;
      case FormatTokenKind::Exponent:
        out += s.literal(t);
        if (exponent < 0) out += '-';
        else if (t.exponent_always_signed) out += '+';
        break;
      case FormatTokenKind::Digit:
        if (t.part == DigitPart::Exponent) exponent_digits.put(out, t);
        else mantissa.put(out, t);
        break;
      default: mantissa.put(out, t);
    }
  }
  return out;
}

// The fraction n/d closest to x with d at most max_den, from the continued
// fraction of x and the best semiconvergent at the bound; of two equally
// close, the one with the smaller denominator.
std::pair<double, double> closest_fraction(double x, double max_den) {
  double p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = x;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(r);
    const double q2 = q0 + a * q1;
    if (q2 > max_den) {
      const double k = std::floor((max_den - q0) / q1);
      const double ps = p0 + k * p1;
      const double qs = q0 + k * q1;
      if (std::fabs(x - ps / qs) < std::fabs(x - p1 / q1)) return {ps, qs};
      return {p1, q1};
    }
    const double p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    if (r == a) break;
    r = 1 / (r - a);
  }
  return {p1, q1};
}

std::string integral_text(double v) {
  ShownDecimal d = shown_decimal(v);
  round_to_decimals(d, 0);
  return whole_text(d);
}

Result<std::string> render_fraction(const FormatSection& s, double ax, bool negative) {
  const double v = ax * std::pow(100.0, s.percent_signs) / std::pow(1000.0, s.scaling_commas);
  if (!std::isfinite(v) || v >= 1e300) return too_long();
  const bool with_whole = s.integer_digits > 0;
  double whole = with_whole ? std::floor(v) : 0;
  const double part = v - whole;
  double num = 0;
  double den = 1;
  if (s.fixed_denominator != 0) {
    den = static_cast<double>(s.fixed_denominator);
    num = std::floor(part * den + 0.5);
  } else {
    const double max_den = std::pow(10.0, std::min<std::uint32_t>(s.denominator_digits, 15)) - 1;
    std::tie(num, den) = closest_fraction(part, max_den);
  }
  if (with_whole && num >= den) {
    whole += 1;
    num = 0;
  }
  // A whole number shows its whole part (0 too) and spaces for the fraction,
  // unless a '0' in the numerator asks for "0/1"; a fixed denominator then
  // goes too.
  bool zero_numerator = false;
  for (const FormatToken& t : s.tokens)
    zero_numerator = zero_numerator || (t.kind == FormatTokenKind::Digit && t.part == DigitPart::Numerator &&
                                        t.placeholder == '0');
  const bool blank = with_whole && num == 0 && !zero_numerator;
  std::string whole_digits = with_whole ? integral_text(whole) : std::string();
  if (blank && whole_digits.empty()) whole_digits += '0';
  const WholeDigits whole_places(std::move(whole_digits), s.integer_digits, s.grouping);
  std::string num_digits = integral_text(num);
  if (num_digits.empty()) num_digits += '0';
  const WholeDigits numerator(std::move(num_digits), s.numerator_digits, false);
  const std::string den_digits = integral_text(den);

  std::string out = start(negative && (whole != 0 || num != 0));
  for (const FormatToken& t : s.tokens) {
    switch (t.kind) {
      case FormatTokenKind::Literal: out += s.literal(t); break;
      case FormatTokenKind::Slash: out += blank ? ' ' : '/'; break;
      case FormatTokenKind::Digit:
        if (t.part == DigitPart::Integer) {
          whole_places.put(out, t);
        } else if (t.part == DigitPart::Numerator) {
          if (blank) out += ' ';
          else numerator.put(out, t);
        } else if (s.fixed_denominator != 0) {
          if (!blank) out += den_digits;
        } else if (blank) {
          out += ' ';
        } else {
          // The denominator aligns to the left.
          if (t.index < den_digits.size()) out += den_digits[t.index];
          else if (t.placeholder != '#') out += ' ';
          if (t.index + 1 == s.denominator_digits && den_digits.size() > s.denominator_digits)
            out.append(den_digits, t.index + 1);
        }
        break;
      default: break;
    }
  }
  return out;
}

// ---- dates and times ------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                           "May",     "June",     "July",      "August",
                                                           "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

void append_padded(std::string& out, std::int64_t value, std::uint32_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// x is the magnitude; a negative number has no date or time of day, while
// an elapsed time shows it with a "-" in front.
Result<std::string> render_datetime(const FormatSection& s, double x, bool negative) {
  if (negative && (!s.elapsed || s.calendar)) return fail("number format: a negative number has no date or time");
  if (s.elapsed ? x > kMaxElapsedDays : x >= static_cast<double>(kLastSerial + 1))
    return fail("number format: the number is past the last date, 9999-12-31");
  // Rounded to the smallest unit shown (a second at the least) before the
  // parts are taken, so 23:59:59.6 shows as the next day's 00:00:00.
  std::int64_t per_second = 1;
  for (std::uint32_t i = 0; i < s.subsecond_digits; ++i) per_second *= 10;
  const auto units = static_cast<std::int64_t>(std::floor(x * 86400.0 * static_cast<double>(per_second) + 0.5));
  const std::int64_t total_seconds = units / per_second;
  const std::int64_t fraction = units % per_second;
  const std::int64_t day = total_seconds / 86400;
  if (!s.elapsed && day > kLastSerial) return fail("number format: the number is past the last date, 9999-12-31");
  const std::int64_t second_of_day = total_seconds % 86400;
  const std::int64_t hour = second_of_day / 3600;
  const YearMonthDay date = s.calendar ? serial_to_ymd(day) : YearMonthDay{};

  std::string out = start(negative && units != 0);
  for (const FormatToken& t : s.tokens) {
    if (t.kind == FormatTokenKind::Literal) {
      out += s.literal(t);
      continue;
    }
    const std::uint32_t width = t.index;
    switch (t.field) {
      case DateField::Year:
        if (width == 2) append_padded(out, date.year % 100, 2);
        else append_padded(out, date.year, 4);
        break;
      case DateField::Month: append_padded(out, date.month, width); break;
      case DateField::MonthName: {
        const std::string_view name = kMonthNames[date.month - 1];
        out += width == 3 ? name.substr(0, 3) : width == 5 ? name.substr(0, 1) : name;
        break;
      }
      case DateField::Day: append_padded(out, date.day, width); break;
      case DateField::WeekdayName: {
        const std::string_view name = kDayNames[weekday_index(day)];
        out += width == 3 ? name.substr(0, 3) : name;
        break;
      }
      case DateField::Hour: {
        const std::int64_t h = s.twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        append_padded(out, h, width);
        break;
      }
      case DateField::Minute: append_padded(out, second_of_day / 60 % 60, width); break;
      case DateField::Second: append_padded(out, second_of_day % 60, width); break;
      case DateField::SubSecond: {
        out += '.';
        std::int64_t digits = fraction;
        for (std::uint32_t i = width; i < s.subsecond_digits; ++i) digits /= 10;
        append_padded(out, digits, width);
        break;
      }
      case DateField::AmPm: out += hour < 12 ? "AM" : "PM"; break;
      case DateField::AP: out += hour < 12 ? 'A' : 'P'; break;
      case DateField::ap: out += hour < 12 ? 'a' : 'p'; break;
      case DateField::ElapsedHours: append_padded(out, total_seconds / 3600, width); break;
      case DateField::ElapsedMinutes: append_padded(out, total_seconds / 60, width); break;
      case DateField::ElapsedSeconds: append_padded(out, total_seconds, width); break;
    }
  }
  return out;
}

// ---- General and text sections ----------------------------------------------

// Literals around "General" or "@": `insert` is what those stand for.
std::string with_inserts(const FormatSection& s, std::string_view prefix, std::string_view insert) {
  std::string out(prefix);
  for (const FormatToken& t : s.tokens) {
    if (t.kind == FormatTokenKind::Literal) out += s.literal(t);
    else out += insert;
  }
  return out;
}

// Whether a section shows the number (so a sign in front of it means
// something): one with only literals shows none.
bool shows_number(const FormatSection& s) {
  return s.kind != SectionKind::Number || s.integer_digits + s.fraction_digits > 0;
}

Result<std::string> render_section(const FormatSection& s, double ax, bool negative) {
  switch (s.kind) {
    case SectionKind::Number: return render_decimal(s, ax, negative);
    case SectionKind::Scientific: return render_scientific(s, ax, negative);
    case SectionKind::Fraction: return render_fraction(s, ax, negative);
    case SectionKind::DateTime: return render_datetime(s, ax, negative);
    case SectionKind::General: return with_inserts(s, start(negative), general_number_text(ax));
    case SectionKind::Text: break;
  }
  return with_inserts(s, start(negative), general_number_text(ax));
}

}  // namespace

Result<std::string> render_number(const NumberFormat& format, double x) {
  if (format.empty_code) return std::string();
  if (!std::isfinite(x)) return fail("number format: the number is not finite");
  const Choice choice = choose(format.numbers, x);
  if (choice.section == nullptr) return general_number_text(x);
  const bool negative = x < 0 && choice.show_sign && shows_number(*choice.section);
  return render_section(*choice.section, std::fabs(x), negative);
}

Result<std::string> render_text(const NumberFormat& format, std::string_view text) {
  if (!format.text) return std::string(text);
  const FormatSection& s = *format.text;
  switch (s.kind) {
    case SectionKind::Text:
    case SectionKind::General:
      // "General" shows a text as it is.
      if (s.text_inserts > 0 && utf8_length(text) > kMaxFormulaTextChars / s.text_inserts) return too_long();
      return with_inserts(s, "", text);
    default:
      // A number section in the text's place shows what it makes of zero.
      return render_section(s, 0, false);
  }
}

}  // namespace quarvid
