// Replacing a file in one step: the bytes go to a temporary file in the
// target's folder, which is flushed to disk and renamed over the target, so a
// failed write leaves the target as it was. A path that is a symbolic link
// writes the file the link leads to, in the same way; the link stays. A
// target that exists and is not a regular file (a directory, a FIFO, a
// device, a socket), or that the calling user may not write (its mode, by
// the effective ids, as opening it for writing would find: root may), is
// refused, and nothing is touched. A folder the user may not create files
// in refuses the temporary file, whatever the target's own mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

// Every failure is the operating system's error (`os_failure`), naming the
// path asked for, also when the temporary file beside it is what failed;
// a special file as the target is a File failure without an errno, naming
// the path.
class AtomicFile {
 public:
  // The temporary file beside the target (a new one gets the usual 0666 &
  // ~umask, a replaced one keeps its permissions). Nothing else is touched.
  static Result<AtomicFile> create(const std::string& path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();  // removes the temporary file unless committed

  // Under an interrupt watch (types/interrupt_watch.h) the writes and the
  // commit are interrupt points: a stop fails Interrupted, the temporary
  // file is removed and the target stays as it was.
  Status write(std::string_view bytes);
  // `size` bytes of the file `from` (an open descriptor) from offset `at`.
  Status copy_from(int from, std::uint64_t at, std::uint64_t size);
  std::uint64_t written() const { return written_; }
  // Flushes the file to disk and renames it over the target; a stop is
  // taken before the flush and after it, never once the rename is due.
  Status commit();

 private:
  AtomicFile(std::string path, std::string target, std::string temp, int fd)
      : path_(std::move(path)), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  // Closes and removes the temporary file.
  void discard();
  Failure abandon(int err);
  // An interrupt point: a stop discards the file.
  Status unless_stopped();

  std::string path_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

Status write_file_atomically(const std::string& path, std::string_view bytes);

// The refusals AtomicFile::create makes before anything is written (a path
// with a NUL, a directory, a special file, a file the user may not write, a
// loop of links), for a caller that would rather fail before its long work
// than after it. The folder is not asked: its refusal comes with the
// temporary file.
Status check_save_target(const std::string& path);

// A file without a name in the folder a save to `path` writes into (the
// same file system, so its space is the target's): it is gone as soon as it
// is closed, whatever ends the process. Its first `size()` bytes are the
// ones appended.
class ScratchFile {
 public:
  static Result<ScratchFile> create_beside(const std::string& path);
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ScratchFile(const ScratchFile&) = delete;
  ~ScratchFile();

  // Appends all of `bytes` or fails, leaving the file as it was.
  Status append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }

 private:
  ScratchFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quarvid
