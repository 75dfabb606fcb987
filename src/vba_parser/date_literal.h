// «#...#» date literals of VBA source.
#pragma once

#include <cstdint>
#include <string_view>

#include "types/result.h"

namespace quarvid {

// The day serial of a date literal's text (what stands between the two "#"):
// «1/2/2024» and «1-2-2024» are month/day/year, «2024-01-02» and
// «2024/1/2» year/month/day (a first number of three or more digits is the
// year); a year of one or two digits means 2000 to 2029 for 0 to 29 and
// 1930 to 1999 for 30 to 99. A Date holds whole days, so a time after the
// date is accepted only when it is midnight («1/2/2024 12:00:00 AM»); any
// other time, and a time without a date, is refused rather than cut off.
// Failures: "invalid date literal: #{}#", "date literal with a time of day is
// not supported (a Date holds whole days): #{}#", "time literal is not
// supported (a Date holds whole days): #{}#".
Result<std::int64_t> parse_date_literal(std::string_view text);

}  // namespace quarvid
