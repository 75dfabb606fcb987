// A value shown under a parsed number-format code (number_format_code.h), as
// a cell shows it and the TEXT worksheet function returns it.
#pragma once

#include <string>
#include <string_view>

#include "formula/functions/number_format_code.h"
#include "types/result.h"

namespace quarvid {

// A finite number under the section its sign, value or conditions choose.
// A one-section code, and a section chosen by a condition other than "<0" or
// "<=0", shows a negative number with a leading "-", unless all it shows is
// zero (-0.3 under "0" is "0"); the negative and zero sections show the
// magnitude. A date or time section takes the value as a day serial of the
// 1900 date system (serial 60 is the fictitious 1900-02-29, serial 0 shows
// as 1900-01-00) and shows it rounded to the smallest unit it shows, seconds
// at the least; an elapsed time ([h], [m], [s] without a date) below 0 shows
// its magnitude after a "-", while a date or time of day below 0 or past
// 9999-12-31 cannot be shown and is a Value failure, and so is a text that
// would be longer than a formula text may be.
Result<std::string> render_number(const NumberFormat& format, double x);

// A text value under the code's text section; unchanged when there is none.
Result<std::string> render_text(const NumberFormat& format, std::string_view text);

}  // namespace quarvid
