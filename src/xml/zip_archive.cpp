/*
 * Opens ZIP archives from memory or from a file through libzip and reads their entries as text,
 * raw bytes or still-compressed data. Both ways of opening build the name indexes used for lookup,
 * and attach the names as the directory itself spells them, which this code parses on its own.
 * Entries are then addressed by their index: a name is turned into one by find, and entry_info
 * gives the declared facts that the reading calls rely on. Opening applies no size or name limits,
 * so a caller runs check_zip_limits before reading, as the package reader at the end does.
 * Failures travel back as results, and long copies stop at interrupt points.
 */
#include "xml/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "types/interrupt_watch.h"
#include "types/os_failure.h"
#include "types/unicode.h"
#include "xml/utf16_text.h"
#include "xml/zip_archive_impl.h"
#include "xml/zip_entry_reader.h"

namespace quarvid {

// Fills both lookup maps in archive order. try_emplace keeps the first index for a key, so a later
// entry with the same name never replaces an earlier one.
void ZipArchive::Impl::index_entry_names() {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  // Past the entry limit the maps stay empty and find matches nothing; check_zip_limits refuses
  // such an archive by its count before it looks at duplicates.
  if (count <= 0 || static_cast<std::uint64_t>(count) > kZipMaxEntries) return;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string name = normalize_zip_entry_name(raw);
    const auto index = static_cast<std::uint64_t>(i);
    // Names are compared after normalization, so "a\b" and "a/b" count as duplicates. Only the
    // first clash is remembered. Names that differ only in case are no duplicates: they share one
    // folded key, which leads to the first of them.
    if (!by_name.try_emplace(name, index).second && !duplicate) duplicate = name;
    by_folded_name.try_emplace(ascii_lower(name), index);
  }
}

namespace {

// Reads a little-endian number by starting at its highest byte: bytes 34 12 (hex) with width 2
// give 0x12 first, then 0x1234. Nothing is checked here, so the caller must know that at + width
// lies within bytes, and width may be at most 8.
std::uint64_t get_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return v;
}

// The names of the archive's directory records, in directory order, read
// from the end records down (as the archive reader finds the directory);
// empty when they do not lead to a directory. `read_at` gives `n` bytes at
// an offset, or none past the end.
template <typename ReadAt>
std::vector<std::string> directory_record_names(ReadAt read_at, std::uint64_t size) {
  // The end record takes 22 bytes before its comment, and the comment's length is a 16-bit field,
  // so the record starts within the last 65,557 bytes.
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kMaxComment = 65'535;
  if (size < kEndRecord) return {};
  // The min keeps the subtraction from wrapping on a short archive: 100 bytes give offset 0, while
  // 100,000 bytes give 34,443.
  const std::uint64_t tail_at = size - std::min<std::uint64_t>(size, kEndRecord + kMaxComment);
  const auto tail = read_at(tail_at, static_cast<std::size_t>(size - tail_at));
  if (!tail) return {};
  // The last end record whose comment reaches exactly to the end.
  std::size_t end_at = std::string_view::npos;
  // The test decrements at before the body runs, so the first position tried is size - 22 and the
  // last is 0. Every read of the fixed fields therefore stays inside the tail.
  for (std::size_t at = tail->size() - kEndRecord + 1; at-- > 0;) {
    // The signature may also occur by chance inside a comment, so the comment length must fit too:
    // in a tail of 30 bytes, a record at 3 with a 5-byte comment matches, as 3 + 22 + 5 = 30.
    if (tail->compare(at, 4, "PK\x05\x06") == 0 && at + kEndRecord + get_le(*tail, at + 20, 2) == tail->size()) {
      end_at = at;
      break;
    }
  }
  if (end_at == std::string_view::npos) return {};
  std::uint64_t count = get_le(*tail, end_at + 10, 2);
  std::uint64_t directory_size = get_le(*tail, end_at + 12, 4);
  std::uint64_t directory_at = get_le(*tail, end_at + 16, 4);
  // A field with all bits set says that the real value is in the ZIP64 end record. One such field
  // is enough to take all three values from there.
  if (count == 0xFFFF || directory_size == 0xFFFF'FFFF || directory_at == 0xFFFF'FFFF) {
    // end_at counts from the start of the tail, so tail_at is added to get a file offset. The
    // 20-byte locator sits directly before the end record and may begin before the tail.
    const std::uint64_t locator_at = tail_at + end_at;
    if (locator_at < 20) return {};
    const auto locator = read_at(locator_at - 20, 20);
    if (!locator || locator->compare(0, 4, "PK\x06\x07") != 0) return {};
    // The locator gives the offset of the ZIP64 record. It comes straight from the archive, so it
    // can be any 64-bit number, and read_at has to answer none for one past the end.
    const auto record = read_at(get_le(*locator, 8, 8), 56);
    if (!record || record->compare(0, 4, "PK\x06\x06") != 0) return {};
    count = get_le(*record, 32, 8);
    directory_size = get_le(*record, 40, 8);
    directory_at = get_le(*record, 48, 8);
  }
  // Both numbers are still only claims. They are bounded before they decide how much memory the
  // reserve and the directory read ask for.
  if (count > kZipMaxEntries || directory_size > size) return {};
  const auto directory = read_at(directory_at, static_cast<std::size_t>(directory_size));
  if (!directory) return {};
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    constexpr std::size_t kRecord = 46;
    // at never passes the directory's size, because the check on rest comes before each advance,
    // so this subtraction cannot wrap. One bad record discards all the names collected so far, and
    // entry_info then falls back to the library's names.
    if (directory->size() - at < kRecord || directory->compare(at, 4, "PK\x01\x02") != 0) return {};
    const std::size_t name_size = static_cast<std::size_t>(get_le(*directory, at + 28, 2));
    // Name, extra field and comment follow the fixed 46 bytes. With lengths 8, 4 and 0, rest is 12
    // and the next record starts 58 bytes further on.
    const std::size_t rest = name_size + get_le(*directory, at + 30, 2) + get_le(*directory, at + 32, 2);
    if (directory->size() - at - kRecord < rest) return {};
    names.push_back(directory->substr(at + kRecord, name_size));
    at += kRecord + rest;
  }
  return names;
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is a complete type, because unique_ptr
// needs the full type to destroy it.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;
ZipArchive::~ZipArchive() = default;

namespace {

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

// The zero passed to zip_source_buffer_create means that libzip neither copies nor frees the
// buffer. The caller must keep bytes alive and unchanged for as long as the archive is used.
Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // The text is copied before zip_error_fini, which releases the storage the message may live
    // in.
    std::string message = error_text(&error);
    zip_error_fini(&error);
    return fail(std::move(message));
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it.
    zip_source_free(source);
    std::string message = error_text(&error);
    zip_error_fini(&error);
    return fail(std::move(message));
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  impl->index_entry_names();
  impl->take_raw_names(directory_record_names(
      [&](std::uint64_t at, std::size_t n) -> std::optional<std::string> {
        // Comparing at first keeps the subtraction from wrapping. Testing at + n instead could
        // overflow, since at may come from the archive.
        if (at > bytes.size() || bytes.size() - at < n) return std::nullopt;
        return std::string(bytes.substr(static_cast<std::size_t>(at), n));
      },
      bytes.size()));
  return ZipArchive(std::move(impl));
}

Result<ZipArchive> ZipArchive::open_file(const std::string& path) {
  QV_TRY(check_path_text(path));
  struct stat st {};
  QV_ASSIGN_OR_RETURN(const int fd, open_regular_file(path, st));
  // The directory's own names, read before the archive reader takes the
  // file (it keeps a duplicate of the descriptor and closes this one).
  const auto read_at = [&](std::uint64_t at, std::size_t n) -> std::optional<std::string> {
    // All n bytes are allocated before anything is read, so directory_record_names has to bound n
    // first.
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      // pread leaves the descriptor's position alone, so libzip later gets it as it was opened.
      // Short reads are continued, and reaching the end of the file early counts as none.
      const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      got += static_cast<std::size_t>(r);
    }
    return out;
  };
  std::vector<std::string> raw_names;
  // Only a regular file has a size to search back from. For anything else the list stays empty,
  // and entry_info uses the stored name as the raw one.
  if (S_ISREG(st.st_mode)) raw_names = directory_record_names(read_at, static_cast<std::uint64_t>(st.st_size));
  int code = 0;
  zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);  // owns fd from here on success
  if (zip == nullptr) {
    ::close(fd);
    // zip_fdopen reports a bare code, which is wrapped in an error object to get its text.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = error_text(&error);
    zip_error_fini(&error);
    return fail(std::move(message));
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  impl->index_entry_names();
  impl->take_raw_names(std::move(raw_names));
  return ZipArchive(std::move(impl));
}

std::uint64_t ZipArchive::entry_count() const { return impl_->entry_count(); }

// Copies only the fields libzip marks as valid; the others keep the defaults of ZipEntryInfo.
Result<ZipEntryInfo> ZipArchive::entry_info(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, index, 0, &st) != 0) return fail(zip_strerror(impl_->zip));
  ZipEntryInfo info;
  if ((st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr) {
    info.stored_name = st.name;
    info.name = normalize_zip_entry_name(info.stored_name);
  }
  // stored_name is a C string, so it ends at the first NUL, and libzip may have converted its
  // encoding. raw_name keeps the directory's bytes, which is why the name checks use it.
  info.raw_name = index < impl_->raw_names.size() ? impl_->raw_names[index] : info.stored_name;
  if ((st.valid & ZIP_STAT_SIZE) != 0) info.size = st.size;
  if ((st.valid & ZIP_STAT_COMP_SIZE) != 0) info.compressed_size = st.comp_size;
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0) info.method = st.comp_method;
  if ((st.valid & ZIP_STAT_CRC) != 0) {
    info.crc = st.crc;
    info.crc_known = true;
  }
  // Since the reading calls and check_zip_limits ask for this information, a single encrypted
  // entry makes check_zip_limits refuse the whole archive.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
    return fail("Encryption method not supported");
  return info;
}

// Compares with the normalized names but changes nothing in its argument: a name given with '\' is
// not found, nor is one that differs in case.
bool ZipArchive::has_exact_name(std::string_view name) const { return impl_->by_name.contains(name); }

std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;  // a NUL never matches
  // Most names have no '\\' to read as '/': looked up as given.
  std::string normalized;
  const std::string_view key =
      name.find('\\') == std::string_view::npos ? name : std::string_view(normalized = normalize_zip_entry_name(name));
  // An exact match wins over one that ignores ASCII case. With entries "A.xml" and "a.xml" in that
  // order, "a.xml" finds the second and "A.XML" the first.
  if (auto it = impl_->by_name.find(key); it != impl_->by_name.end()) return it->second;
  if (auto it = impl_->by_folded_name.find(ascii_lower(key)); it != impl_->by_folded_name.end()) return it->second;
  return std::nullopt;
}

namespace {

// A failure while reading an entry, with the entry named (unless the
// message names it already), so that a broken part is reported as that part.

// The largest entry inflated in one call, a few milliseconds of work; a
// larger one is inflated a slice at a time with an interrupt point after
// each, so that a long load or save stops soon when asked.
constexpr std::uint64_t kWholeInflateMaxBytes = std::uint64_t{8} << 20;

// Passing info spares a second lookup of the entry's facts; it must describe the same index.
Result<std::string> read_entry(const ZipArchive& archive, std::uint64_t index, std::optional<ZipEntryInfo> info) {
  // The whole text is wanted: inflated in one call when it can be.
  QV_ASSIGN_OR_RETURN(auto reader, info ? ZipEntryReader::open(archive, index, std::move(*info), kWholeInflateMaxBytes)
                                        : ZipEntryReader::open(archive, index, kWholeInflateMaxBytes));
  if (std::optional<std::string> whole = reader.take_whole()) return std::move(*whole);
  std::string data;
  // Not zeroed: the reads fill it (or fail), a slice at a time. The size is
  // the one asked for: g++ 12's library hands the operation the room the
  // string grew to, which may be longer.
  const std::size_t size = reader.limit();
  data.resize_and_overwrite(size, [size](char*, std::size_t) noexcept { return size; });
  std::size_t got = 0;
  for (;;) {
    QV_TRY(interrupt_point());
    // The last call, with room to spare, checks that the content ends there.
    char spare = 0;
    char* out = got < data.size() ? data.data() + got : &spare;
    // room is never 0: a read of no bytes would return 0 and look like the end of the content.
    // With 10 bytes expected, the loop fills those 10, then asks for 1 more into spare and ends
    // when it gets none.
    const std::size_t room = got < data.size() ? std::min(data.size() - got, kInterruptTextSlice) : 1;
    QV_ASSIGN_OR_RETURN(const std::size_t n, reader.read(out, room));
    if (n == 0) break;
    got += n;
  }
  // The reader fails an entry whose data ends before its declared size; a
  // part that still came out short is broken, never padded.
  if (got < data.size()) return fail("ZIP entry data is shorter than its declared size: " + reader.info().name);
  return data;
}

}  // namespace

// The entry's name is added here, once, so read_entry can pass on plain messages.
Result<std::string> ZipArchive::read(std::uint64_t index) const {
  auto data = read_entry(*this, index, std::nullopt);
  if (!data) return fail(naming_zip_entry(*this, index, std::move(data.error())));
  return data;
}

Result<std::string> ZipArchive::read(std::uint64_t index, ZipEntryInfo info) const {
  auto data = read_entry(*this, index, std::move(info));
  if (!data) return fail(naming_zip_entry(*this, index, std::move(data.error())));
  return data;
}

const std::optional<std::string>& ZipArchive::duplicate_name() const { return impl_->duplicate; }

// An empty result is no failure: it says that the entry uses another method and has to be read the
// usual way.
Result<std::optional<ZipDeflatedEntry>> ZipArchive::read_deflated(std::uint64_t index) const {
  QV_ASSIGN_OR_RETURN(auto info, entry_info(index));
  if (info.method != ZIP_CM_DEFLATE) return std::nullopt;
  return read_as_stored(index);
}

// Copies the entry's bytes as they lie in the archive, without inflating them. Nothing is compared
// with the checksum, so success does not mean that the content is intact; crc32 and size are the
// declared values. This lets a damaged entry be carried along unchanged.
Result<std::optional<ZipDeflatedEntry>> ZipArchive::read_as_stored(std::uint64_t index) const {
  QV_ASSIGN_OR_RETURN(auto info, entry_info(index));
  if ((info.method != ZIP_CM_DEFLATE && info.method != ZIP_CM_STORE) || !info.crc_known) return std::nullopt;
  if (info.compressed_size > kZipMaxStreamedEntryBytes) return std::nullopt;  // read (and refused) the usual way
  zip_file_t* file = zip_fopen_index(impl_->zip, index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return fail(zip_strerror(impl_->zip));
  ZipDeflatedEntry out{.compressed = std::string(info.compressed_size, '\0'),
                       .crc32 = info.crc,
                       .size = info.size,
                       .stored = info.method == ZIP_CM_STORE};
  std::uint64_t got = 0;
  std::string failure;
  Status go_on;
  while (got < info.compressed_size) {
    // A slice at a time: a large entry (a picture, a movie) is a long copy.
    const std::uint64_t want = std::min<std::uint64_t>(info.compressed_size - got, kInterruptTextSlice);
    const zip_int64_t n = zip_fread(file, out.compressed.data() + got, want);
    // Copied at once, because the message belongs to file and is gone after zip_fclose.
    if (n < 0) failure = zip_file_strerror(file);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
    // Leaves the loop instead of returning, so that the file is closed on every path. The outcomes
    // are sorted out afterwards: interruption first, then a read error, then data that ended
    // early.
    if (!(go_on = interrupt_point())) break;
  }
  zip_fclose(file);
  QV_TRY(go_on);
  if (!failure.empty()) return fail(std::move(failure));
  if (got < info.compressed_size) return fail("ZIP entry data is shorter than its declared size: " + info.name);
  return out;
}

// The search for the name keeps it from being put in front twice. If entry_info itself fails, the
// message passes through unchanged.
Failure naming_zip_entry(const ZipArchive& archive, std::uint64_t index, Failure failure) {
  auto info = archive.entry_info(index);
  if (info && !info->stored_name.empty() && failure.message.find(info->stored_name) == std::string::npos)
    failure.message = info->stored_name + ": " + failure.message;
  return failure;
}

std::string printable_zip_entry_name(const ZipEntryInfo& info) {
  // The directory's own spelling is preferred, but a message should be valid text, so raw bytes
  // that are not UTF-8 give way to the library's name.
  const std::string_view name = is_valid_utf8(info.raw_name) ? std::string_view(info.raw_name) : info.stored_name;
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    // A control byte becomes four visible characters: a tab (0x09) is written as \x09. Bytes from
    // 0x80 up are copied, so UTF-8 letters stay readable.
    static constexpr char kHex[] = "0123456789abcdef";
    out.append("\\x").push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

std::string zip_size_overflow_error() { return "ZIP archive uncompressed size overflows u64"; }

std::string normalize_zip_entry_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Expects the directory's raw name, because a name cut at a NUL would hide what follows. The early
// return for an empty name also protects the call of front below.
bool is_unsafe_zip_entry_name(std::string_view raw) {
  if (raw.empty()) return false;
  // A control character names no file a package could hold; readers that
  // stop at a NUL or decode the byte differently would see another name.
  for (const char c : raw)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  // Backslashes are turned first, so "..\x" is caught by the same tests as "../x".
  const std::string normalized = normalize_zip_entry_name(raw);
  const std::string_view name = normalized;
  if (name.front() == '/') return true;
  // "C:/x" and "C:x" name places on a drive, not in the package.
  if (name.size() >= 2 && name[1] == ':' && is_ascii_letter(name[0])) return true;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = name.find('/', pos);
    // Whole path components are compared: "a/../b" is refused, while "a..b/c" passes. After a
    // trailing slash, pos equals the length, which substr accepts and answers with an empty
    // component.
    if (name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    pos = slash + 1;
  }
}

namespace {

std::string entry_too_large(const ZipEntryInfo& info, std::uint64_t limit) {
  return "ZIP entry is too large: " + info.name + " (" + std::to_string(info.size) + " bytes; maximum is " +
         std::to_string(limit) + ")";
}

}  // namespace

// Works on declared numbers alone and inflates nothing, so it is cheap to run before any entry is
// read. The first broken rule decides the message.
Status check_zip_limits(const ZipArchive& archive) {
  const std::uint64_t count = archive.entry_count();
  if (count > kZipMaxEntries) {
    return fail("ZIP archive has too many entries (" + std::to_string(count) + "; maximum is " +
                std::to_string(kZipMaxEntries) + ")");
  }
  if (archive.duplicate_name()) return fail("duplicate ZIP entry: " + *archive.duplicate_name());
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    QV_ASSIGN_OR_RETURN(auto info, archive.entry_info(i));
    if (is_unsafe_zip_entry_name(info.raw_name))
      return fail("ZIP entry has an unsafe path: " + printable_zip_entry_name(info));
    if (info.size > kZipMaxStreamedEntryBytes) return fail(entry_too_large(info, kZipMaxStreamedEntryBytes));
    // Tested before the addition, since a wrapped total would look small and pass the limit below.
    if (total > UINT64_MAX - info.size) return fail(zip_size_overflow_error());
    total += info.size;
    if (total > kZipMaxTotalBytes) {
      return fail("ZIP archive expands beyond the maximum size (" + std::to_string(total) +
                  " bytes; maximum is " + std::to_string(kZipMaxTotalBytes) + ")");
    }
    // Skipping zero avoids a division by zero. The division rounds down, so 1,999 bytes from 10
    // count as a ratio of 199.
    if (info.compressed_size != 0) {
      const std::uint64_t ratio = info.size / info.compressed_size;
      if (ratio > kZipMaxRatio) {
        return fail("ZIP entry has an excessive compression ratio: " + info.name + " (" +
                    std::to_string(ratio) + ":1; maximum is " + std::to_string(kZipMaxRatio) + ":1)");
      }
    }
  }
  return {};
}

Result<std::string> read_zip_entry_string(const ZipArchive& archive, std::string_view name) {
  const auto index = archive.find(name);
  if (!index) return fail(std::string(name) + ": specified file not found in archive");
  // (An entry that cannot be opened fails below, named.)
  auto info = archive.entry_info(*index);
  // The declared size is checked before reading, so an oversized entry costs no inflating. If the
  // information could not be had, the read below reports the failure.
  if (info && info->size > kZipMaxEntryBytes) return fail(entry_too_large(*info, kZipMaxEntryBytes));
  QV_ASSIGN_OR_RETURN(std::string data, info ? archive.read(*index, std::move(*info)) : archive.read(*index));
  // The outer optional is empty when the data is not taken as UTF-16; the inner result holds the
  // converted text or the error. This comes before the UTF-8 check, which would reject UTF-16 text
  // with a byte-order mark.
  if (auto utf8 = utf16_text_as_utf8(data)) {
    if (!*utf8) return fail(std::string(name) + ": " + utf8->error().message);
    return std::move(**utf8);
  }
  if (!is_valid_utf8(data)) return fail(std::string(name) + ": stream did not contain valid UTF-8");
  return data;
}

Result<std::string> read_file_bytes(const std::string& path) {
  QV_TRY(check_path_text(path));
  struct stat st {};
  QV_ASSIGN_OR_RETURN(const int fd, open_regular_file(path, st));
  std::string data;
  // The size is only a hint that saves regrowing. The loop reads until the end, so a file that
  // grows or reports size 0 is still read as far as it goes.
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first, because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(os_failure(err, path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (Status go_on = interrupt_point(); !go_on) {
      ::close(fd);
      return fail(std::move(go_on.error()));
    }
  }
  ::close(fd);
  return data;
}

// Every entry that is not a directory gets a key in entries. If its compressed form was kept, the
// text there is empty and the data is in deflated; damaged adds the read error for an entry kept
// only because it could not be read.
Result<PackageEntriesRead> read_package_entries_from_bytes(std::string_view bytes,
                                                           bool (*keep_compressed)(std::string_view name),
                                                           bool keep_damaged) {
  QV_ASSIGN_OR_RETURN(auto archive, ZipArchive::open(bytes));
  QV_TRY(check_zip_limits(archive));
  PackageEntriesRead out;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    QV_TRY(interrupt_point());
    QV_ASSIGN_OR_RETURN(auto info, archive.entry_info(i));
    if (!info.name.empty() && info.name.back() == '/') continue;
    if (keep_compressed(info.name)) {
      QV_ASSIGN_OR_RETURN(auto raw, archive.read_deflated(i));
      // An entry that is not deflated gives no value here and falls through to the normal read,
      // even though its compressed form was asked for.
      if (raw) {
        // The name is copied here and moved only in the last insert that uses it; moving it
        // earlier would file the data under an empty or unspecified name.
        out.entries.insert_or_assign(info.name, std::string());
        out.deflated.insert_or_assign(std::move(info.name), std::move(*raw));
        continue;
      }
    }
    auto data = archive.read(i);
    if (!data && keep_damaged) {
      // If the raw copy fails too, its error is dropped and the one from the first read is
      // returned below.
      if (auto raw = archive.read_as_stored(i); raw && *raw) {
        out.entries.insert_or_assign(info.name, std::string());
        out.deflated.insert_or_assign(info.name, std::move(**raw));
        out.damaged.insert_or_assign(std::move(info.name), std::move(data.error()));
        continue;
      }
    }
    if (!data) return fail(std::move(data.error()));
    // Keeps the three maps in agreement: a name whose text is in entries has no record in the
    // other two.
    out.deflated.erase(info.name);
    out.damaged.erase(info.name);
    out.entries.insert_or_assign(std::move(info.name), std::move(*data));
  }
  return out;
}

// No name asks for its compressed form, so each file entry is first read in full.
Result<std::map<std::string, std::string>> read_package_entries_from_bytes(std::string_view bytes) {
  QV_ASSIGN_OR_RETURN(auto read, read_package_entries_from_bytes(bytes, [](std::string_view) { return false; }));
  return std::move(read.entries);
}

// bytes lives until the call returns, which covers the archive that reads from it without a copy.
Result<std::map<std::string, std::string>> read_package_entries(const std::string& path) {
  QV_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  return read_package_entries_from_bytes(bytes);
}

}  // namespace quarvid
