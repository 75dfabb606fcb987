// A failure that the operating system reported for a file: its errno, its
// text (today's message) and the path it concerns, so the binding can raise
// the matching OSError subclass (FileNotFoundError, PermissionError, ...).
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

inline Failure os_failure(int err, std::string path) {
  return Failure{ErrorCode::File, std::strerror(err), err, std::move(path)};
}

// The operating system reads a path up to its first NUL, so "book\0.xlsx"
// would name "book": such a path is refused (a Value failure, as CPython's
// own file functions refuse it) before any file is touched.
inline Status check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("embedded null byte");
  return {};
}

}  // namespace quarvid
