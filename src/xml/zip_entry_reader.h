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
#include <optional>
#include <string>

#include "types/result.h"
#include "xml/byte_source.h"
#include "xml/zip_archive.h"

namespace quarvid {

inline constexpr std::size_t kZipReadChunkBytes = 65'536;

// A Deflate entry of at most this many bytes is inflated whole when it is
// opened (one call, no stream state, a buffer of its own size) and then
// handed out from memory; a larger one is inflated piece by piece.
inline constexpr std::uint64_t kZipWholeInflateBytes = 1 << 20;

class ZipEntryReader final : public ByteSource {
 public:
  // The archive must outlive the reader. Fails for an encrypted entry or a
  // compression method other than Stored and Deflate. `whole_up_to`: the
  // largest entry inflated whole at open. Data that does not inflate whole
  // exactly as declared is read piece by piece instead, so it fails the way
  // and at the point such a read fails.
  static Result<ZipEntryReader> open(const ZipArchive& archive, std::uint64_t index,
                                     std::uint64_t whole_up_to = kZipWholeInflateBytes);
  // The same with the entry's entry_info given (not read again).
  static Result<ZipEntryReader> open(const ZipArchive& archive, std::uint64_t index, ZipEntryInfo info,
                                     std::uint64_t whole_up_to);
  ZipEntryReader(ZipEntryReader&& other) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&& other) noexcept;
  ~ZipEntryReader() override;

  // Up to `capacity` (> 0) further bytes of the content into `out`; 0 once the
  // content is complete and has passed the size and checksum checks.
  Result<std::size_t> read(char* out, std::size_t capacity) override;

  const ZipEntryInfo& info() const;
  // The bytes the content is read up to: the declared size, capped.
  std::uint64_t limit() const;
  // The whole content when it was inflated at open and nothing was read
  // yet (the reader is then at its end); none otherwise.
  std::optional<std::string> take_whole();
  // The whole content when it was inflated at open, however much of it was
  // read (the reader is then at its end); none otherwise.
  std::optional<std::string> release_whole();

 private:
  struct Impl;
  explicit ZipEntryReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvid
