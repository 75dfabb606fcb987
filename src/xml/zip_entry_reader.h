// Reading one ZIP entry's content piece by piece: the entry's compressed bytes
// are read from the archive in chunks of at most kZipReadChunkBytes and
// inflated into the caller's buffer, so memory does not grow with the
// entry's size. The rules are those of a whole-entry read: at most the
// declared size (and never past the per-entry cap) is delivered; data that
// runs past the declared size, falls short of it, does not inflate or fails
// its checksum is a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "types/result.h"
#include "xml/byte_source.h"
#include "xml/zip_archive.h"

namespace quarvid {

inline constexpr std::size_t kZipReadChunkBytes = 65'536;

class ZipEntryReader final : public ByteSource {
 public:
  // The archive must outlive the reader. Fails for an encrypted entry or a
  // compression method other than Stored and Deflate.
  static Result<ZipEntryReader> open(const ZipArchive& archive, std::uint64_t index);
  ZipEntryReader(ZipEntryReader&& other) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&& other) noexcept;
  ~ZipEntryReader() override;

  // Up to `capacity` (> 0) further bytes of the content into `out`; 0 once the
  // content is complete and has passed the size and checksum checks.
  Result<std::size_t> read(char* out, std::size_t capacity) override;

  const ZipEntryInfo& info() const;
  // The bytes the content is read up to: the declared size, capped.
  std::uint64_t limit() const;

 private:
  struct Impl;
  explicit ZipEntryReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvid
