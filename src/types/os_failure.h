// A failure that the operating system reported for a file: its errno, its
// text (today's message) and the path it concerns, so the binding can raise
// the matching OSError subclass (FileNotFoundError, PermissionError, ...).
#pragma once

#include <cstring>
#include <string>

#include "types/result.h"

namespace quarvid {

inline Failure os_failure(int err, std::string path) {
  return Failure{ErrorCode::File, std::strerror(err), err, std::move(path)};
}

}  // namespace quarvid
