// Small helpers shared by the parsers of the front end.
#pragma once

#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

// A parse failure: the code that the binding raises as SyntaxError.
inline std::unexpected<Failure> syntax_error(std::string message) {
  return fail(ErrorCode::Syntax, std::move(message));
}

// A Range address as the interpreter wants it: "$" signs removed (as every
// range argument of the system removes them, so «$A$1» addresses A1) and,
// when `upper`, upper-cased with the full Unicode mapping.
std::string normalize_range_address(std::string_view text, bool upper);

}  // namespace quarvid
