// Calendar helpers of the date worksheet functions.
#pragma once

#include <cstdint>

#include "types/date_serial.h"

namespace quarvid {

// The calendar date of a serial. Serials of 1 and above decode as
// serial_to_ymd does; serials of 0 and below give the true proleptic date
// they count back to (0 is 1899-12-31), not day 0 or below of January 1900.
YearMonthDay true_ymd(std::int64_t serial);

// The ISO 8601 week number (1 to 53) of a serial, with serial 1 counted as a
// Sunday like every weekday of the 1900 system.
std::int64_t iso_week_number(std::int64_t serial);

}  // namespace quarvid
