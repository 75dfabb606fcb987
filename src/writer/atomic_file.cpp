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
}  // namespace

Status write_file_atomically(const std::string& path, std::string_view bytes) {
  // Keep the permissions of a file we replace; new files get the usual 0666 & ~umask.
  mode_t mode = 0666;
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) return fail(os_failure(EISDIR, path));
    mode = st.st_mode & 07777;
  }
  const std::string tmp = temp_name_beside(path);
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
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_failure(err, path));
  }
  return {};
}

}  // namespace quarvid
