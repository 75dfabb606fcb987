// The number a text stands for, read as spreadsheet applications read what
// is typed into a cell: the reading the formula language uses wherever a
// text must be a number (arithmetic, VALUE, TEXT, criteria, numeric
// arguments). Package XML, streams and VBA keep their own stricter readings.
#pragma once

#include <optional>
#include <string_view>

namespace quarvid {

// After blanks at both ends are removed, one of:
// - a number: an optional sign, an optional "$", the digits with at most
//   one "." and an optional exponent ("e", optional sign, digits), where
//   the whole part may be grouped by "," (each "," followed by three
//   digits), and a trailing "%" (blanks before it allowed) that divides by
//   100: " 10 ", "-$1,234.5", "40%", "1e3";
// - the same without a sign in parentheses, negated: "(5)", "($1,000)";
// - a date "yyyy-mm-dd" (a four-digit year from 1900, a day the serials'
//   calendar has: is_calendar_day), its day serial: "2024-01-15" is
//   45306, "1900-02-29" 60, while "2024-02-30" is no number;
// - a time "h:mm" or "h:mm:ss" (seconds with a fraction too), minutes and
//   seconds below 60, with an optional "AM" or "PM" (hours 0 to 12), as a
//   fraction of a day, hours past 24 not wrapped: "1:30" is 0.0625;
// - a date, blanks and a time: the serial plus the fraction.
// Nothing else reads as a number: the empty text, "inf", "nan", "TRUE",
// hexadecimal, "1,00", "5-", locale-dependent dates such as "1/15/2024",
// and a number past the largest double ("1e999", whose "%" would bring it
// back inside too); one too small for a double reads as 0 ("1e-999").
std::optional<double> typed_number(std::string_view text);

}  // namespace quarvid
