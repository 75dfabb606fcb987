/*
 * Translates between failure messages and error numbers by a linear search of two small constant
 * tables, each direction with its own fallback.
 */
#include "vm/vba/error_numbers.h"

#include <array>
#include <utility>

namespace quarvid::vba {
namespace {

using Entry = std::pair<std::string_view, std::int64_t>;

// The keys must equal the texts passed to run_fail: rewording "Subscript out of range" in
// eval_call alone would make Err record 1004 instead of 9.
constexpr std::array<Entry, 7> kNumberOfMessage{{
    {"Type mismatch", 13},
    {"Division by zero", 11},
    {"Invalid use of Null", 94},
    {"Subscript out of range", 9},
    {"Integer division overflow", 6},
    {"Invalid procedure call or argument", 5},
    {"Object variable or With block variable not set", 91},
}};

constexpr std::array<Entry, 7> kTextOfNumber{{
    {"Invalid procedure call or argument", 5},
    {"Overflow", 6},
    {"Subscript out of range", 9},
    {"Division by zero", 11},
    {"Type mismatch", 13},
    {"Object variable or With block variable not set", 91},
    {"Invalid use of Null", 94},
}};

}  // namespace

std::int64_t error_number_for_message(std::string_view message) {
  for (const auto& [text, number] : kNumberOfMessage) {
    if (text == message) return number;
  }
  return 1004;
}

// The view points at a string literal, so it outlives the call.
std::string_view vba_error_text(std::int64_t number) {
  for (const auto& [text, n] : kTextOfNumber) {
    if (n == number) return text;
  }
  return "Application-defined or object-defined error";
}

}  // namespace quarvid::vba
