// A number-format code ("#,##0.00;(#,##0.00)", "dd mmm yyyy", "0.0%") read
// once into sections of tokens, which number_format_render.h turns into text.
//
// The dialect is the one spreadsheet cells and the TEXT worksheet function
// use (the VBA Format built-in reads another one). A code has up to four
// sections separated by ";": positive, negative, zero and text, or up to two
// with bracketed conditions ("[>=100]") and a third for the rest. Colours and
// locale tags in brackets are read and dropped, a currency tag ("[$€-407]")
// leaves its symbol. Quoted text, "\x", the characters that need no quotes
// and any other character that is no code in its place are literal text;
// "_x" is one space and "*x" nothing (there is no cell width to fill).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/compare_op.h"
#include "types/result.h"

namespace quarvid {

// Which number a digit placeholder shows a digit of.
enum class DigitPart : std::uint8_t { Integer, Fraction, Exponent, Numerator, Denominator };

// What a date or time code shows.
enum class DateField : std::uint8_t {
  Year,         // width 2: two digits; 4: four digits
  Month,        // width 1 or 2: the number
  MonthName,    // width 3: "Jan"; 4: "January"; 5: "J"
  Day,          // width 1 or 2: the number
  WeekdayName,  // width 3: "Mon"; 4: "Monday"
  Hour,         // width 1 or 2
  Minute,       // width 1 or 2
  Second,       // width 1 or 2
  SubSecond,    // width: the digits shown (1 to 3)
  AmPm,         // "AM"/"PM"
  AP,           // "A"/"P" in the letter case of the code
  ap,           // "a"/"p"
  ElapsedHours,    // [h]: whole hours of the whole value; width: minimum digits
  ElapsedMinutes,  // [m]
  ElapsedSeconds,  // [s]
};

enum class FormatTokenKind : std::uint8_t {
  Literal,   // literal text: `text_begin` .. `text_end` of the section's literals
  Digit,     // a digit placeholder: `placeholder` of `part`, `index` from the left
  Point,     // the decimal point of a number
  Exponent,  // "E+" / "E-" (letter and sign in the literals)
  Slash,     // the bar of a fraction
  Text,      // "@": the text value
  General,   // "General": the number in the general format
  Date,      // a date or time code: `field` of `width`
};

struct FormatToken {
  FormatTokenKind kind = FormatTokenKind::Literal;
  char placeholder = 0;  // Digit: '0', '#' or '?'
  DigitPart part = DigitPart::Integer;
  DateField field = DateField::Year;
  bool exponent_always_signed = false;  // Exponent: "E+" shows "+" too
  std::uint32_t index = 0;              // Digit: position among its part's placeholders; Date: width
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
};

enum class SectionKind : std::uint8_t {
  Number,      // placeholders (or none: only literals)
  Scientific,  // a number with an exponent
  Fraction,    // "# ?/?", "?/16"
  DateTime,    // date and time codes
  General,     // "General" among literals
  Text,        // "@" among literals
};

struct FormatCondition {
  CompareOp op = CompareOp::Ge;
  double bound = 0;
};

struct FormatSection {
  SectionKind kind = SectionKind::Number;
  std::optional<FormatCondition> condition;
  std::vector<FormatToken> tokens;
  std::string literals;

  // Number, Scientific and Fraction sections: how many placeholders each part
  // has, and the scaling.
  std::uint32_t integer_digits = 0;
  std::uint32_t fraction_digits = 0;
  std::uint32_t exponent_digits = 0;
  std::uint32_t numerator_digits = 0;
  std::uint32_t denominator_digits = 0;
  std::uint64_t fixed_denominator = 0;  // "?/16": 16; 0 when the denominator has placeholders
  std::string fraction_placeholders;    // the '0', '#' and '?' after the point, in order
  std::uint32_t percent_signs = 0;      // each multiplies by 100
  std::uint32_t scaling_commas = 0;     // each divides by 1000
  bool grouping = false;                // thousands separators in the integer part
  bool has_point = false;

  // DateTime sections.
  std::uint32_t subsecond_digits = 0;  // the most digits of a fraction of a second shown
  bool twelve_hour = false;            // an AM/PM or A/P code is present
  bool elapsed = false;                // [h], [m] or [s] is present
  bool calendar = false;               // a year, month, day or weekday code is present

  std::uint32_t text_inserts = 0;  // Text and General sections: how many "@" or "General"

  std::string_view literal(const FormatToken& t) const {
    return std::string_view(literals).substr(t.text_begin, t.text_end - t.text_begin);
  }
};

struct NumberFormat {
  // The sections numbers use, in order (none when the code is only a text
  // section or empty); `text` is the section of text values, if any: the
  // fourth section, or with fewer, the one holding "@".
  std::vector<FormatSection> numbers;
  std::optional<FormatSection> text;
  bool empty_code = false;  // the code was ""
};

// Reads a number-format code. A code that no application accepts (more than
// four sections, an unknown or unclosed bracket, an unclosed quote, a
// dangling "\", "_" or "*", digit placeholders among date codes, a condition
// on a section that cannot carry one) is a Value failure naming the fault.
Result<NumberFormat> parse_number_format(std::string_view code);

}  // namespace quarvid
