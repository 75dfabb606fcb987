// Builds a ZIP archive in memory. Every entry carries the fixed timestamp
// 1980-01-01 00:00:00 (set as a DOS date, so the time zone never changes it),
// which makes saved packages reproducible byte for byte.
//
// Deflate (libdeflate) runs when the archive is finished, on a few threads: a
// large entry is cut into fixed-size chunks, each compressed on its own as a
// complete stream, and the pieces are joined into one valid Deflate stream
// (xml/deflate_join.h) with their checksums combined. A chunk does not see
// the bytes before it; at this chunk size that costs well under 1% of the
// compressed size. The chunk boundaries depend on the data only, never on the
// number of threads, so the bytes are the same on any machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/result.h"

namespace quarvid {

class ZipWriter {
 public:
  enum class Method { Deflate, Stored };

  // Deflate chunk size; an entry up to twice this size is one chunk.
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds one entry; entries keep the order in which they were added, and an
  // entry added again under the same name replaces the earlier one in place.
  // `deflate_level` 0 means the codec's default.
  Status add(std::string_view name, std::string data, Method method = Method::Deflate,
             int deflate_level = 0);
  // Adds an entry whose data is already raw Deflate (copied from another
  // archive without inflating it): `crc32` and `size` describe the
  // uncompressed bytes and are written as given.
  Status add_deflated(std::string_view name, std::string compressed, std::uint32_t crc32, std::uint64_t size);
  // Compresses, writes the central directory and returns the archive's bytes.
  Result<std::string> finish();

  struct Entry {
    std::string name;
    std::string data;         // as given: plain bytes, or raw Deflate when `precompressed`
    Method method = Method::Deflate;
    int level = 0;
    bool precompressed = false;
    std::uint32_t crc = 0;    // of the uncompressed bytes
    std::uint64_t size = 0;   // uncompressed
  };

 private:
  Status put(Entry entry);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  bool finished_ = false;
};

}  // namespace quarvid
