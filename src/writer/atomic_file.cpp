#include "writer/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "types/os_failure.h"

namespace quarvid {

namespace {

std::string temp_name_beside(const std::string& path) {
  std::filesystem::path p(path);
  std::random_device rd;
  const auto tag = std::to_string(rd()) + std::to_string(::getpid());
  std::filesystem::path tmp = p.parent_path() / ("." + p.filename().string() + "." + tag + ".tmp");
  return tmp.string();
}

// The file a save through `path` replaces: the end of its chain of symbolic
// links, so that the link stays a link and what it points to gets the new
// bytes (a dangling link's target is created). Failures name `path`.
Result<std::string> final_link_target(const std::string& path) {
  // The kernel's own bound on links followed while resolving one path.
  constexpr int kMaxLinkHops = 40;
  std::filesystem::path current(path);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return fail(os_failure(ec.value(), path));
    // A relative target is read from the link's folder; an absolute one replaces it.
    current = current.parent_path() / target;
  }
  return fail(os_failure(ELOOP, path));
}

// What a special file is, for the refusal to replace it.
const char* special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view bytes) {
  QV_TRY(check_path_text(path));
  QV_ASSIGN_OR_RETURN(const std::string target, final_link_target(path));
  // Keep the permissions of a file we replace; new files get the usual 0666 & ~umask.
  mode_t mode = 0666;
  struct stat st;
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) return fail(os_failure(EISDIR, path));
    // A rename would put a regular file in the place of a FIFO, a device or
    // a socket that others rely on: only a regular file is replaced.
    if (!S_ISREG(st.st_mode)) {
      Failure refused{ErrorCode::File, std::string("cannot save over ") + special_file_kind(st.st_mode) +
                                           ": only a regular file is replaced"};
      refused.path = path;
      return fail(std::move(refused));
    }
    mode = st.st_mode & 07777;
  }
  const std::string tmp = temp_name_beside(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_failure(errno, path));
  if (existed) ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(os_failure(err, path));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_failure(err, path));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_failure(err, path));
  }
  return {};
}

}  // namespace quarvid
