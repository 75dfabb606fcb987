#include "xml/zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>

#include "xml/zip_archive_impl.h"

namespace quarvid {

namespace {

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

}  // namespace

struct ZipEntryReader::Impl {
  ZipEntryInfo info;
  zip_file_t* file = nullptr;  // the entry's compressed bytes
  bool deflated = false;
  z_stream zs{};
  bool zs_ready = false;
  std::unique_ptr<char[]> input;  // one chunk of compressed bytes
  bool input_exhausted = false;
  bool stream_ended = false;  // the Deflate stream's last block has been inflated
  std::uint64_t limit = 0;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool done = false;

  ~Impl() {
    if (zs_ready) inflateEnd(&zs);
    if (file != nullptr) zip_fclose(file);
  }

  Status fill_input() {
    const zip_int64_t n = zip_fread(file, input.get(), kZipReadChunkBytes);
    if (n < 0) return fail(zip_file_strerror(file));
    if (n == 0) input_exhausted = true;
    zs.next_in = reinterpret_cast<Bytef*>(input.get());
    zs.avail_in = static_cast<uInt>(n);
    return {};
  }

  std::unexpected<Failure> shorter() const {
    return fail("ZIP entry data is shorter than its declared size: " + info.name);
  }
  std::unexpected<Failure> longer() const {
    return fail("ZIP entry data runs past its declared size: " + info.name);
  }
  std::unexpected<Failure> corrupt() const {
    return fail("ZIP entry data does not inflate: " + info.name + " (" +
                (zs.msg != nullptr ? zs.msg : "invalid compressed data") + ")");
  }

  // Up to `want` (> 0) bytes; 0 only when the compressed data has ended.
  Result<std::size_t> next_bytes(char* out, std::size_t want) {
    if (!deflated) {
      const zip_int64_t n = zip_fread(file, out, want);
      if (n < 0) return fail(zip_file_strerror(file));
      return static_cast<std::size_t>(n);
    }
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out == want && !stream_ended) {
      if (zs.avail_in == 0 && !input_exhausted) QV_TRY(fill_input());
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        stream_ended = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress possible: the compressed data ended before its last block.
        if (input_exhausted && zs.avail_in == 0) return corrupt();
      } else if (rc != Z_OK) {
        return corrupt();
      }
    }
    return want - zs.avail_out;
  }

  // After the last declared byte: the data must end here and match its checksum.
  Status finish() {
    char extra[64];
    for (;;) {
      QV_ASSIGN_OR_RETURN(const std::size_t n, next_bytes(extra, sizeof extra));
      if (n > 0) return longer();
      if (!deflated || stream_ended) break;
    }
    if ((info.crc_known && crc != info.crc)) return fail("CRC error");
    return {};
  }

  Result<std::size_t> read(char* out, std::size_t capacity) {
    while (!done) {
      if (produced == limit) {
        // Past the cap nothing more is read (and nothing checked); otherwise the
        // content must end exactly at its declared size.
        if (info.size <= kZipMaxStreamedEntryBytes) QV_TRY(finish());
        done = true;
        break;
      }
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, limit - produced));
      QV_ASSIGN_OR_RETURN(const std::size_t n, next_bytes(out, want));
      if (n == 0) return shorter();
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(n)));
      produced += n;
      return n;
    }
    return 0;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<ZipEntryReader> ZipEntryReader::open(const ZipArchive& archive, std::uint64_t index) {
  QV_ASSIGN_OR_RETURN(auto info, archive.entry_info(index));
  if (info.method != kMethodStored && info.method != kMethodDeflate)
    return fail("Compression method not supported");
  auto impl = std::make_unique<Impl>();
  impl->deflated = info.method == kMethodDeflate;
  impl->limit = std::min(info.size, kZipMaxStreamedEntryBytes);
  impl->info = std::move(info);
  impl->file = zip_fopen_index(archive.impl_->zip, index, ZIP_FL_COMPRESSED);
  if (impl->file == nullptr) return fail(zip_strerror(archive.impl_->zip));
  if (impl->deflated) {
    impl->input = std::make_unique<char[]>(kZipReadChunkBytes);
    if (inflateInit2(&impl->zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    impl->zs_ready = true;
  }
  return ZipEntryReader(std::move(impl));
}

Result<std::size_t> ZipEntryReader::read(char* out, std::size_t capacity) { return impl_->read(out, capacity); }
const ZipEntryInfo& ZipEntryReader::info() const { return impl_->info; }
std::uint64_t ZipEntryReader::limit() const { return impl_->limit; }

}  // namespace quarvid
