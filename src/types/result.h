// The system's two ways of failing.
//
// A failure the caller can meet (a bad argument, a malformed file, a formula
// that does not evaluate) is a message text carried in `Result<T>`; it travels
// unchanged to the Python boundary, which picks the exception type by
// operation. A broken invariant that no documented operation produces is an
// `InternalError` exception; the binding turns it into its panic exception.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvid {

template <typename T>
using Result = std::expected<T, std::string>;

// Success of an operation that returns nothing.
using Status = std::expected<void, std::string>;

// `return fail("Sheet 'x' not found");` from any function returning Result<T>.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// An internal consistency failure: never thrown for user input.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace quarvid
