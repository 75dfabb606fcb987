// The records of a ZIP archive as this system writes them: a local header
// before each entry's data, then the central directory and the end records,
// with ZIP64 fields exactly where a value does not fit its 32-bit slot. Every
// entry carries the fixed timestamp 1980-01-01 00:00:00 (set as a DOS date,
// so the time zone never changes it), which makes archives reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// The longest entry name a record can hold.
inline constexpr std::size_t kZipMaxNameBytes = 0xFFFF;

// One entry: its name, how it is stored, the checksum and size of its
// uncompressed bytes, the size of its data as written, and where its local
// header begins.
struct ZipRecord {
  std::string_view name;
  bool stored = false;  // else Deflate
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;
};

// The local header of `record`, which its data follows.
void append_zip_local_header(std::string& out, const ZipRecord& record);
// The central directory of `records` (in their order), starting at offset
// `directory_at` of the archive, and the end records after it.
void append_zip_directory(std::string& out, const std::vector<ZipRecord>& records, std::uint64_t directory_at);
// What append_zip_local_header and the record's directory entry take.
std::size_t zip_headers_size(const ZipRecord& record);

}  // namespace quarvid
