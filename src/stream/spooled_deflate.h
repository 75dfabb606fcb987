// A long Deflate stream written out as its text arrives, so that memory
// holds a batch of it whatever its length.
//
// Each batch is cut into chunks that are compressed apart on a few threads
// (xml/deflate_pool.h), each opened so that the next one can follow it
// (xml/deflate_join.h): the bytes written are the middle of one stream,
// which the caller begins and ends with chunks of its own. A batch
// compresses while the caller produces the next; `flush` waits for it and
// appends its bytes to a scratch file beside the target, created by the
// first flush. A failed flush changes nothing: the batch stays for the next.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "types/result.h"
#include "writer/atomic_file.h"
#include "xml/deflate_pool.h"

namespace quarvid {

class SpooledDeflate {
 public:
  // `target` names the file the stream is for (where the scratch file goes).
  SpooledDeflate(std::string target, int level);
  // Moved only while no batch is in flight (the chunks view the batch's text).
  SpooledDeflate(SpooledDeflate&&) noexcept;
  SpooledDeflate& operator=(SpooledDeflate&&) = delete;
  ~SpooledDeflate();

  // Hands `text` over to be compressed (it is left empty); the batch before
  // must have been flushed.
  void submit(std::string& text);
  Status flush();

  // Text bytes handed over and not yet written out.
  std::uint64_t held_bytes() const { return held_; }
  // What has been written out: the checksum and length of its text, and the
  // scratch file holding its compressed bytes (none before the first flush).
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }
  const ScratchFile* scratch() const { return scratch_ ? &*scratch_ : nullptr; }

 private:
  std::string target_;
  int level_;
  std::unique_ptr<DeflatePool> pool_;
  std::string batch_text_;
  std::vector<std::unique_ptr<DeflateChunk>> batch_;
  std::uint64_t held_ = 0;
  std::optional<ScratchFile> scratch_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// Compresses one chunk on the caller's thread; `last` keeps it the end of
// the stream, otherwise it is opened for more to follow.
DeflateChunk deflate_chunk(std::string text, int level, bool last);
// The checksum of `a` followed by `b` (of `b_size` bytes).
std::uint32_t combine_crc(std::uint32_t a, std::uint32_t b, std::uint64_t b_size);

}  // namespace quarvid
