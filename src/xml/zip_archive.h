// Reading ZIP archives (every workbook package is one) under fixed safety
// limits: the directory is checked before any entry is decompressed, so a
// hostile or broken archive is refused with a clear message instead of
// exhausting memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

inline constexpr std::uint64_t kZipMaxEntries = 10'000;
inline constexpr std::uint64_t kZipMaxTotalBytes = 1'073'741'824;  // 1 GiB of declared sizes
// A part parsed from one text held whole (the workbook, relationships,
// shared strings, styles) may take 256 MiB. A part read in pieces as it
// inflates (worksheets, the OpenDocument content) is never held whole: its
// size is bounded by the archive's total alone, so that every sheet a save
// or a stream writer can write reads back. The same caps bound every read.
inline constexpr std::uint64_t kZipMaxEntryBytes = 268'435'456;
inline constexpr std::uint64_t kZipMaxStreamedEntryBytes = kZipMaxTotalBytes;
inline constexpr std::uint64_t kZipMaxRatio = 1'000;

struct ZipEntryInfo {
  std::string name;                   // with every '\' read as '/'
  std::string stored_name;            // as the archive reader decodes it, for messages
  std::string raw_name;               // the directory record's bytes, NUL and all
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  std::uint16_t method = 0;           // 0 Stored, 8 Deflate, ...
  std::uint32_t crc = 0;              // declared CRC-32 of the content
  bool crc_known = false;
};

// An entry's data as stored: raw Deflate (or, when `stored`, the bytes of an
// entry stored without compression), with the checksum and size the archive
// declares for the bytes it stands for.
struct ZipDeflatedEntry {
  std::string compressed;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  bool stored = false;
};

// An archive opened over bytes held elsewhere; the bytes must outlive it.
class ZipArchive {
 public:
  // Fails with the archive reader's description.
  static Result<ZipArchive> open(std::string_view bytes);
  // Over the file at `path`, read as needed (only the directory at open);
  // fails with the operating system's error (`os_failure`) or the reader's.
  static Result<ZipArchive> open_file(const std::string& path);
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  Result<ZipEntryInfo> entry_info(std::uint64_t index) const;
  // The entry whose name equals `name` byte for byte, else the one equal to it
  // but for the case of ASCII letters (part names of a package are compared
  // so); a '\' in either name is read as '/'.
  std::optional<std::uint64_t> find(std::string_view name) const;
  // Some entry's name (with '\' read as '/') is `name`, letter case and all.
  bool has_exact_name(std::string_view name) const;
  // The decompressed bytes of an entry, read at most to its declared size (and
  // the per-entry cap); data running past the declared size, falling short of
  // it, or failing its checksum is a failure that names the entry (see
  // ZipEntryReader).
  Result<std::string> read(std::uint64_t index) const;
  // The same for an entry whose entry_info the caller holds already.
  Result<std::string> read(std::uint64_t index, ZipEntryInfo info) const;
  // The compressed bytes of a Deflate entry, not inflated (so neither its
  // data nor its checksum is checked); none for an entry stored another way.
  Result<std::optional<ZipDeflatedEntry>> read_deflated(std::uint64_t index) const;
  // As read_deflated, and a Stored entry's bytes as they lie (`stored` set):
  // what a copy of the entry needs when its data cannot be read back.
  Result<std::optional<ZipDeflatedEntry>> read_as_stored(std::uint64_t index) const;
  // The first name (as `find` reads it) that two entries share.
  const std::optional<std::string>& duplicate_name() const;

 private:
  friend class ZipEntryReader;
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The failure of reading entry `index`, its message led by the entry's name
// as stored (unless it names it already).
Failure naming_zip_entry(const ZipArchive& archive, std::uint64_t index, Failure failure);

// "ZIP archive uncompressed size overflows u64".
std::string zip_size_overflow_error();

// The entry's name for a message: control characters written "\x01".
std::string printable_zip_entry_name(const ZipEntryInfo& info);

// Entry count, entry names, declared sizes and ratios against the limits;
// two entries of one name make the archive ambiguous (readers disagree on
// which one counts) and fail with "duplicate ZIP entry: {name}".
Status check_zip_limits(const ZipArchive& archive);

// One named entry as UTF-8 text (a leading byte-order mark is kept); a UTF-16
// text (`utf16_text_as_utf8`) is decoded; other bytes that are not UTF-8
// fail with "{name}: stream did not contain valid UTF-8". An entry declared
// larger than kZipMaxEntryBytes fails with "ZIP entry is too large: ..."
// before anything is read.
Result<std::string> read_zip_entry_string(const ZipArchive& archive, std::string_view name);

// The whole file; fails with the operating system's error (`os_failure`).
Result<std::string> read_file_bytes(const std::string& path);

// Every entry except directories, by name, after the limit check.
Result<std::map<std::string, std::string>> read_package_entries_from_bytes(std::string_view bytes);
Result<std::map<std::string, std::string>> read_package_entries(const std::string& path);

// The same, except that the Deflate entries `keep_compressed` picks are not
// inflated: each is in `deflated` as stored and in `entries` with empty bytes.
// With `keep_damaged`, an entry whose data fails to read back (a checksum
// that does not match, data that does not inflate or disagrees with its
// declared size) does not fail the read: it is kept as stored the same way,
// and `damaged` holds the failure its read gave.
struct PackageEntriesRead {
  std::map<std::string, std::string> entries;
  std::map<std::string, ZipDeflatedEntry> deflated;
  std::map<std::string, Failure> damaged;
};
Result<PackageEntriesRead> read_package_entries_from_bytes(std::string_view bytes,
                                                           bool (*keep_compressed)(std::string_view name),
                                                           bool keep_damaged = false);

// Writers on some systems separate entry names with '\'; every reader here
// takes it for '/'.
std::string normalize_zip_entry_name(std::string_view name);

// The name climbs out of the package once '\' is read as '/' (a leading
// '/', a drive letter ("C:"), a ".." component), or holds a control
// character (U+0000 to U+001F, U+007F) anywhere.
bool is_unsafe_zip_entry_name(std::string_view name);

}  // namespace quarvid
