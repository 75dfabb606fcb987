// A failure that the operating system reported for a file: its errno, its
// text (today's message) and the path it concerns, so the binding can raise
// the matching OSError subclass (FileNotFoundError, PermissionError, ...).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

inline Failure os_failure(int err, std::string path) {
  return Failure{ErrorCode::File, std::strerror(err), err, std::move(path)};
}

// A path that names a FIFO, a socket or a device: reading one may wait for
// ever or never end, and replacing one with a file breaks what relies on it.
// "cannot {verb} a FIFO: only a regular file is {done}", a File failure
// without an errno that names the path.
inline Failure special_file_failure(mode_t mode, std::string_view verb, std::string_view done, std::string path) {
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  Failure failure{ErrorCode::File,
                  "cannot " + std::string(verb) + " " + kind + ": only a regular file is " + std::string(done)};
  failure.path = std::move(path);
  return failure;
}

// Opens `path` for reading, refusing a directory (EISDIR) and a special file
// without waiting on it (a FIFO without a writer would block the open); the
// descriptor, or the failure naming `path`. Fills `st`.
inline Result<int> open_regular_file(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_failure(errno, path));
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_failure(err, path));
  }
  if (S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  ::close(fd);
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_failure(EISDIR, path));
  return std::unexpected(special_file_failure(st.st_mode, "read", "read", path));
}

// The operating system reads a path up to its first NUL, so "book\0.xlsx"
// would name "book": such a path is refused (a Value failure, as CPython's
// own file functions refuse it) before any file is touched.
inline Status check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("embedded null byte");
  return {};
}

}  // namespace quarvid
