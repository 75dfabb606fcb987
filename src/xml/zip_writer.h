// Builds a ZIP archive in memory, its records as xml/zip_records.h writes
// them (a fixed timestamp, so saved packages are reproducible byte for byte).
//
// Deflate (libdeflate) runs while entries are added, on a few threads
// (xml/deflate_pool.h); `finish` waits for what is left. A large entry is cut into fixed-size chunks, each compressed on its own as a
// complete stream, and the pieces are joined into one valid Deflate stream
// (xml/deflate_join.h) with their checksums combined. A chunk does not see
// the bytes before it; at this chunk size that costs well under 1% of the
// compressed size. The chunk boundaries depend on the data only, never on the
// number of threads, so the bytes are the same on any machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/result.h"

namespace quarvid {

class DeflatePool;
struct DeflateChunk;

class ZipWriter {
 public:
  enum class Method { Deflate, Stored };

  // Deflate chunk size; an entry up to twice this size is one chunk, and an
  // entry's last chunk is longer than this (up to twice it).
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds one entry; entries keep the order in which they were added, and an
  // entry added again under the same name replaces the earlier one in place.
  // `deflate_level` 0 means the codec's default. Compression starts at once.
  Status add(std::string_view name, std::string data, Method method = Method::Deflate,
             int deflate_level = 0);
  // Adds an entry whose data is already raw Deflate (copied from another
  // archive without inflating it), or with `method` Stored the bytes of an
  // entry stored so: `crc32` and `size` describe the uncompressed bytes and
  // are written as given. The data is checked against them meanwhile
  // (xml/stored_entry_check.h): data that does not inflate to just `size`
  // bytes with that checksum fails `finish` with the failure a read of the
  // entry gives, naming it, and nothing is written.
  Status add_deflated(std::string_view name, std::string compressed, std::uint32_t crc32, std::uint64_t size,
                      Method method = Method::Deflate);
  // Starts that check ahead of the entry's place in the archive, so that it
  // runs beside the work before it. `compressed` must stay where it is
  // until add_deflated takes the same bytes under the same name (a string
  // moved in keeps a heap buffer, which a short one does not have), which
  // then takes this check over instead of starting its own, or else until
  // the writer is finished or gone; a check no entry takes over says
  // nothing.
  void check_ahead(std::string_view name, std::string_view compressed, std::uint32_t crc32, std::uint64_t size,
                   Method method = Method::Deflate);
  // Adds a Deflate entry whose bytes come in pieces (`write`, as many as
  // wanted, then `end`): each chunk is compressed while the next is produced,
  // so only a few chunks of the entry are held uncompressed at any time. The
  // archive holds the same bytes as when the whole text is given to `add`.
  // One such entry at a time.
  Status begin(std::string_view name, int deflate_level = 0);
  // Fails only when an interrupt watch said stop while the piece's chunks
  // were handed over (the writer is then only destroyed).
  Status write(std::string_view piece);
  void end();
  // Compresses what is left, writes the central directory and returns the
  // archive's bytes. Under an interrupt watch (types/interrupt_watch.h) the
  // long steps (adding a large entry, the compression left, the copying of
  // the archive together) have interrupt points a few milliseconds apart: a
  // stop fails Interrupted, and the writer is then only destroyed, which
  // stops its threads once each has finished the chunk it holds.
  Result<std::string> finish();

 private:
  struct Entry;
  Status put(std::unique_ptr<Entry> entry);
  void submit(Entry& entry, std::size_t begin, std::size_t end, bool last);
  Status cut_streamed(bool at_end);

  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<Entry>> replaced_;  // kept until their chunks are done
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<std::string, std::unique_ptr<DeflateChunk>> ahead_;  // checks begun by check_ahead
  Entry* streaming_ = nullptr;
  bool finished_ = false;
  std::unique_ptr<DeflatePool> pool_;  // last: stopped before the entries go
};

}  // namespace quarvid
