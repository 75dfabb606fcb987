/*
 * Lays out ZIP headers as little-endian bytes appended to the caller's string. Local headers and
 * directory entries share their middle fields and one ZIP64 helper, which must agree with the
 * 32-bit slots on what counts as too large. A record's offset matters only to the directory, so it
 * may be filled in as the entries are written.
 */
#include "xml/zip_records.h"

#include <algorithm>

namespace quarvid {

namespace {

constexpr std::uint16_t kDosTime = 0;       // 00:00:00
// Year since 1980 from bit 9, month from bit 5, day below: 0, 1, 1.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint32_t kMax32 = 0xFFFF'FFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 0xFFFFFFFF itself counts as not fitting, because readers take it as the sign to look in the
// ZIP64 field.
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ZIP64 extra field: only the values that do not fit their 32-bit slots
// (both sizes always, in a local header).
std::string zip64_extra(const ZipRecord& r, bool local) {
  std::string body;
  const bool big_size = r.size >= kMax32 || r.compressed >= kMax32;
  // The values carry no tags, so their order is fixed. A directory entry with size 5 GiB and 10 MB
  // compressed gets 8 bytes here, 12 with the id and length.
  if (local ? big_size : r.size >= kMax32) put64(body, r.size);
  if (local ? big_size : r.compressed >= kMax32) put64(body, r.compressed);
  if (!local && r.offset >= kMax32) put64(body, r.offset);
  if (body.empty()) return body;
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, static_cast<std::uint16_t>(body.size()));
  return extra + body;
}

void put_header_common(std::string& out, const ZipRecord& r, bool zip64, std::size_t extra_size) {
  put16(out, zip64 ? 45 : 20);  // version needed to extract
  // ASCII names read the same with or without the UTF-8 flag.
  put16(out, is_ascii(r.name) ? 0 : kFlagUtf8);
  put16(out, r.stored ? 0 : 8);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, r.crc);
  put32(out, clamp32(r.compressed));
  put32(out, clamp32(r.size));
  // A longer name would wrap here; ZipWriter::put refuses names above kZipMaxNameBytes.
  put16(out, static_cast<std::uint16_t>(r.name.size()));
  put16(out, static_cast<std::uint16_t>(extra_size));
}

}  // namespace

void append_zip_local_header(std::string& out, const ZipRecord& record) {
  const std::string extra = zip64_extra(record, true);
  put32(out, 0x04034b50);
  put_header_common(out, record, !extra.empty(), extra.size());
  out += record.name;
  out += extra;
}

// An upper bound for reserving: the local header needs at most 30 + 20 bytes besides the name, yet
// is counted as 46 + 28. A 10-byte name gives 168, with at most 144 used.
std::size_t zip_headers_size(const ZipRecord& record) { return 2 * (46 + 28 + record.name.size()); }

void append_zip_directory(std::string& out, const std::vector<ZipRecord>& records, std::uint64_t directory_at) {
  const std::size_t start = out.size();
  for (const ZipRecord& r : records) {
    const std::string extra = zip64_extra(r, false);
    put32(out, 0x02014b50);
    put16(out, extra.empty() ? 20 : 45);  // version made by: MS-DOS attributes
    put_header_common(out, r, !extra.empty(), extra.size());
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, clamp32(r.offset));
    out += r.name;
    out += extra;
  }
  // Measured from `start`, since `out` may already hold the entries.
  const std::uint64_t directory_size = out.size() - start;
  const std::uint64_t count = records.size();
  if (count >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32) {
    const std::uint64_t record_at = directory_at + directory_size;
    put32(out, 0x06064b50);  // ZIP64 end of central directory record
    // Counts the bytes after this field: 56 in the whole record less 12.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_at);
    put32(out, 0x07064b50);  // its locator
    put32(out, 0);
    put64(out, record_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put32(out, clamp32(directory_size));
  put32(out, clamp32(directory_at));
  put16(out, 0);  // comment length
}

}  // namespace quarvid
