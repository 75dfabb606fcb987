#include "writer/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "types/interrupt_watch.h"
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

// The file a save to `path` replaces and whether it exists now (with its
// status), after the checks that refuse it before anything is written.
struct SaveTarget {
  std::string file;
  bool exists = false;
  struct stat st {};
};

Result<SaveTarget> checked_save_target(const std::string& path) {
  QV_TRY(check_path_text(path));
  SaveTarget target;
  QV_ASSIGN_OR_RETURN(target.file, final_link_target(path));
  target.exists = ::stat(target.file.c_str(), &target.st) == 0;
  if (!target.exists) return target;
  if (S_ISDIR(target.st.st_mode)) return fail(os_failure(EISDIR, path));
  // A rename would put a regular file in the place of a FIFO, a device or
  // a socket that others rely on: only a regular file is replaced.
  if (!S_ISREG(target.st.st_mode))
    return fail(special_file_failure(target.st.st_mode, "save over", "replaced", path));
  // The rename needs only the folder's permission, but a file its user may
  // not write is not theirs to replace: refused as opening it for writing
  // is (EACCES), by the effective ids, so that root, and an owner with write
  // permission, save as before. It is not asked again at the rename: a mode
  // changed between the two steps goes unnoticed.
  if (::faccessat(AT_FDCWD, target.file.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_failure(errno, path));
  return target;
}

// Writes all of `bytes` at the descriptor's position; the errno on failure.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

Status check_save_target(const std::string& path) {
  QV_TRY(checked_save_target(path));
  return {};
}

Result<AtomicFile> AtomicFile::create(const std::string& path) {
  QV_ASSIGN_OR_RETURN(SaveTarget target, checked_save_target(path));
  // Keep the permissions of a file we replace; new files get the usual 0666 & ~umask.
  const mode_t mode = target.exists ? target.st.st_mode & 07777 : 0666;
  std::string temp = temp_name_beside(target.file);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_failure(errno, path));
  if (target.exists) ::fchmod(fd, mode);
  return AtomicFile(path, std::move(target.file), std::move(temp), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      written_(other.written_) {
  other.fd_ = -1;
  other.temp_.clear();
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  temp_.clear();
}

Failure AtomicFile::abandon(int err) {
  discard();
  return os_failure(err, path_);
}

Status AtomicFile::unless_stopped() {
  Status go_on = interrupt_point();
  if (!go_on) discard();
  return go_on;
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_failure(EBADF, path_));
  // A slice at a time, each a step the host may stop the save at.
  for (std::size_t at = 0; at < bytes.size(); at += kInterruptTextSlice) {
    QV_TRY(unless_stopped());
    if (const int err = write_all(fd_, bytes.substr(at, kInterruptTextSlice))) return fail(abandon(err));
  }
  written_ += bytes.size();
  return {};
}

Status AtomicFile::copy_from(int from, std::uint64_t at, std::uint64_t size) {
  constexpr std::size_t kPiece = 1 << 18;
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)), '\0');
  while (size > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
    const ssize_t n = ::pread(from, piece.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(abandon(n < 0 ? errno : EIO));
    QV_TRY(write(std::string_view(piece).substr(0, static_cast<std::size_t>(n))));
    at += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status AtomicFile::commit() {
  if (fd_ < 0) return fail(os_failure(EBADF, path_));
  // The last moment a stop can leave the target as it was; a stop a step
  // before took for giving up part way stops the save here too.
  QV_TRY(unless_stopped());
  if (::fsync(fd_) != 0) return fail(abandon(errno));
  // The flush of a large file takes a while: a stop meanwhile still leaves
  // the target as it was.
  QV_TRY(unless_stopped());
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(abandon(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(abandon(errno));
  temp_.clear();
  return {};
}

Status write_file_atomically(const std::string& path, std::string_view bytes) {
  QV_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path));
  QV_TRY(file.write(bytes));
  return file.commit();
}

Result<ScratchFile> ScratchFile::create_beside(const std::string& path) {
  QV_TRY(check_path_text(path));
  QV_ASSIGN_OR_RETURN(const std::string target, final_link_target(path));
  const std::string temp = temp_name_beside(target);
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_failure(errno, path));
  ::unlink(temp.c_str());  // open, it stays until closed
  return ScratchFile(path, fd);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ScratchFile::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    // Bytes written past `size_` before a failure are written over by the
    // next append and never read.
    if (n < 0) return fail(os_failure(errno, path_));
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return {};
}

}  // namespace quarvid
