// The VBA error numbers: which number a failure message stands for when Err
// records it, and the standard text of a number that Err.Raise was given
// without a description. The two tables are not inverse: 6 reads "Overflow",
// while the message that maps to 6 is "Integer division overflow".
#pragma once

#include <cstdint>
#include <string_view>

namespace quarvid::vba {

// The exact message (letter case included): "Type mismatch" 13, "Division by
// zero" 11, "Invalid use of Null" 94, "Subscript out of range" 9, "Integer
// division overflow" 6, "Invalid procedure call or argument" 5, "Object
// variable or With block variable not set" 91; any other message 1004.
std::int64_t error_number_for_message(std::string_view message);

// 5, 6, 9, 11, 13, 91 and 94 their standard texts; any other number
// "Application-defined or object-defined error".
std::string_view vba_error_text(std::int64_t number);

}  // namespace quarvid::vba
