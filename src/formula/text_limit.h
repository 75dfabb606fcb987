// The longest text a formula may produce: 32,767 characters, the cell text
// limit of spreadsheet applications. Without it a short formula (a doubling
// chain of "&", REPT inside SUBSTITUTE) could ask for gigabytes. Operators and
// the functions whose result can outgrow their inputs check the length before
// they build the text; every other function result is checked once it is
// built (storable_result), which costs a scan only for a text whose bytes
// already pass the limit. A result over the limit is #VALUE!.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.h"
#include "types/unicode.h"

namespace quarvid {

inline constexpr std::uint64_t kMaxFormulaTextChars = 32767;

inline bool fits_formula_text(std::string_view text) {
  return text.size() <= kMaxFormulaTextChars || utf8_length(text) <= kMaxFormulaTextChars;
}

// The failure of a function whose result would pass the limit (a Value
// failure: the cell shows #VALUE!).
inline std::unexpected<Failure> fail_text_too_long(std::string_view function) {
  return fail(std::string(function) + ": result would be longer than 32767 characters");
}

// The running length of a text built piece by piece: ask before appending.
class FormulaTextBudget {
 public:
  // Counts `piece` in; false, counting nothing, when the text would pass the
  // limit with it.
  bool take(std::string_view piece) {
    const std::uint64_t n = utf8_length(piece);
    if (n > kMaxFormulaTextChars - chars_) return false;
    chars_ += n;
    return true;
  }

 private:
  std::uint64_t chars_ = 0;
};

}  // namespace quarvid
