// The system's one failure type, and its one exception.
//
// A failure the caller can meet (a bad argument, a malformed file, a macro
// that raises) is a `Failure`: a code that says what kind of failure it is and
// the message text, carried in `Result<T>`. It travels unchanged to the Python
// boundary, where the binding maps the code to an exception type in one place.
// The code is set where the failure's kind is known; an operation that
// reports another operation's failure as its own kind re-codes it
// (`recode`), leaving the message alone.
//
// A broken invariant that no documented operation produces is an
// `InternalError` exception; the binding turns it into its panic exception.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quarvid {

enum class ErrorCode : std::uint8_t {
  Value,        // a bad argument or a refused model edit (ValueError)
  Type,         // a value of the wrong kind (TypeError)
  Overflow,     // a number outside its parameter's range (OverflowError)
  Memory,       // a request beyond a size limit, or an allocation failure (MemoryError)
  File,         // a workbook file that cannot be read, written or streamed (OSError)
  Syntax,       // source text that does not parse (SyntaxError)
  Runtime,      // a failure while running: recalculation, a macro (RuntimeError)
  Interrupted,  // the host asked the running operation to stop (KeyboardInterrupt)
  Import,       // an optional host module is missing (ImportError)
  Raised,       // the host already holds the exception (binding only)
  // Formula evaluation only. The outcome is the cell error value whose code
  // is in `Failure::cell_error`: helpers report it this way so a function
  // body passes it on with QV_TRY, and the worksheet-function dispatcher
  // turns it into that value. Never reaches the binding as a failure.
  CellError,
  // Formula evaluation only: a formula that applications refuse at entry,
  // such as a function called with a wrong number of arguments (ValueError).
  FormulaRefused,
};

struct Failure {
  ErrorCode code = ErrorCode::Value;
  std::string message;
  // For File failures that come from the operating system: the errno value
  // (0 when none) and the path it concerns, so the host can raise its own
  // matching error kind.
  int os_errno = 0;
  std::string path;
  // For CellError: the ErrorKind's code (0 #DIV/0! ... 6 #NULL!, then the
  // newer kinds).
  std::uint8_t cell_error = 0;
  // The parameter whose argument was refused, when the refusal concerns one
  // ("addr", "row"): the binding names it in the exception's note "while
  // processing '{}'", as it does for an argument of the wrong type.
  std::string argument;

  bool operator==(const Failure&) const = default;
};

template <typename T>
using Result = std::expected<T, Failure>;

// Success of an operation that returns nothing.
using Status = Result<void>;

// `return fail("Sheet 'x' not found");` from any function returning Result<T>:
// a Value failure, the usual kind of a refused argument or edit.
inline std::unexpected<Failure> fail(std::string message) {
  return std::unexpected<Failure>(Failure{ErrorCode::Value, std::move(message)});
}
inline std::unexpected<Failure> fail(ErrorCode code, std::string message) {
  return std::unexpected<Failure>(Failure{code, std::move(message)});
}
// Passes another operation's failure on unchanged.
inline std::unexpected<Failure> fail(Failure failure) {
  return std::unexpected<Failure>(std::move(failure));
}

// The failure as the refusal of the argument of parameter `name`, unless it
// already names one (a callee knows best which argument it refused).
template <typename T>
Result<T> for_argument(Result<T> r, std::string_view name) {
  if (!r && r.error().argument.empty()) r.error().argument = name;
  return r;
}

// The same failure reported as another kind (the message is kept).
// A stop the host asked for (Interrupted) stays one, whatever the operation
// it ended: recoding it would let a caller take it for that operation's own
// failure.
inline Failure recode(Failure failure, ErrorCode code) {
  if (failure.code != ErrorCode::Interrupted) failure.code = code;
  return failure;
}
template <typename T>
Result<T> recode(Result<T> r, ErrorCode code) {
  if (!r && r.error().code != ErrorCode::Interrupted) r.error().code = code;
  return r;
}

// An internal consistency failure: never thrown for user input.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace quarvid

#define QV_CONCAT_INNER_(a, b) a##b
#define QV_CONCAT_(a, b) QV_CONCAT_INNER_(a, b)

// `QV_TRY(expr);` evaluates a Status (or any Result) and returns its failure
// from the enclosing function.
#define QV_TRY(expr)                                                        \
  do {                                                                      \
    auto&& qv_try_result_ = (expr);                                         \
    if (!qv_try_result_) return ::std::unexpected(::std::move(qv_try_result_.error())); \
  } while (0)

// `QV_ASSIGN_OR_RETURN(auto x, expr);` declares x from a Result's value, or
// returns its failure from the enclosing function.
#define QV_ASSIGN_OR_RETURN(decl, expr)                                     \
  QV_ASSIGN_OR_RETURN_IMPL_(QV_CONCAT_(qv_result_, __LINE__), decl, expr)
#define QV_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)                          \
  auto tmp = (expr);                                                        \
  if (!tmp) return ::std::unexpected(::std::move(tmp.error()));             \
  decl = ::std::move(*tmp)
