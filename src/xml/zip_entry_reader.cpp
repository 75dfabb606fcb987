#include "xml/zip_entry_reader.h"

#include <libdeflate.h>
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
  std::size_t input_capacity = 0;
  bool input_exhausted = false;
  // The content inflated whole at open, handed out from `whole_at` on.
  std::optional<std::string> whole;
  std::size_t whole_at = 0;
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
    const zip_int64_t n = zip_fread(file, input.get(), input_capacity);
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
    if (whole) {
      const std::size_t n = std::min(capacity, whole->size() - whole_at);
      std::copy_n(whole->data() + whole_at, n, out);
      whole_at += n;
      return n;
    }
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

namespace {

constexpr std::uint64_t kTinyEntryBytes = 1024;

// The content of a Deflate entry inflated in one call: exactly its declared
// size, with the declared checksum. None when the compressed bytes cannot be
// read whole or do not inflate to just that (the caller then reads the entry
// piece by piece, which tells what is wrong).
//
// The sizes below are the ones asked for, never the count a string's
// resize_and_overwrite hands its operation: g++ 12's library hands over the
// room it grew to (30 for a string of 16 to 29 bytes), which would make a
// buffer longer than the entry.
std::optional<std::string> inflate_whole(zip_file_t* file, const ZipEntryInfo& info) {
  std::string compressed;
  bool complete = false;
  compressed.resize_and_overwrite(info.compressed_size, [&, size = std::size_t{info.compressed_size}](char* at, std::size_t) {
    std::size_t got = 0;
    while (got < size) {
      const zip_int64_t n = zip_fread(file, at + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    complete = got == size;
    return got;
  });
  if (!complete) return std::nullopt;
  std::string content;
  bool exact = false;
  if (info.size < kTinyEntryBytes) {
    // zlib sets up faster than libdeflate for the few hundred bytes of most
    // relationship and workbook parts; no window is needed with all the
    // output room given at once.
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    content.resize_and_overwrite(info.size, [&, size = std::size_t{info.size}](char* at, std::size_t) {
      zs.next_in = reinterpret_cast<Bytef*>(compressed.data());
      zs.avail_in = static_cast<uInt>(compressed.size());
      zs.next_out = reinterpret_cast<Bytef*>(at);
      zs.avail_out = static_cast<uInt>(size);
      exact = inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_out == 0;
      return exact ? size : 0;
    });
    inflateEnd(&zs);
  } else {
    // One decompressor per thread: it keeps tables built for one entry (the
    // fixed codes) for the next.
    struct Inflater {
      libdeflate_decompressor* d = nullptr;
      ~Inflater() { libdeflate_free_decompressor(d); }
    };
    thread_local Inflater kept;
    if (kept.d == nullptr && (kept.d = libdeflate_alloc_decompressor()) == nullptr) throw std::bad_alloc();
    content.resize_and_overwrite(info.size, [&, size = std::size_t{info.size}](char* at, std::size_t) {
      std::size_t produced = 0;
      exact = libdeflate_deflate_decompress(kept.d, compressed.data(), compressed.size(), at, size, &produced) ==
                  LIBDEFLATE_SUCCESS &&
              produced == size;
      return exact ? size : 0;
    });
  }
  if (!exact) return std::nullopt;
  if (info.crc_known && libdeflate_crc32(0, content.data(), content.size()) != info.crc) return std::nullopt;
  return content;
}

}  // namespace

Result<ZipEntryReader> ZipEntryReader::open(const ZipArchive& archive, std::uint64_t index,
                                            std::uint64_t whole_up_to) {
  QV_ASSIGN_OR_RETURN(auto info, archive.entry_info(index));
  return open(archive, index, std::move(info), whole_up_to);
}

Result<ZipEntryReader> ZipEntryReader::open(const ZipArchive& archive, std::uint64_t index, ZipEntryInfo info,
                                            std::uint64_t whole_up_to) {
  if (info.method != kMethodStored && info.method != kMethodDeflate)
    return fail("Compression method not supported");
  auto impl = std::make_unique<Impl>();
  impl->deflated = info.method == kMethodDeflate;
  impl->limit = std::min(info.size, kZipMaxStreamedEntryBytes);
  impl->info = std::move(info);
  zip_t* zip = archive.impl_->zip;
  impl->file = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
  if (impl->file == nullptr) return fail(zip_strerror(zip));
  if (!impl->deflated) return ZipEntryReader(std::move(impl));
  const ZipEntryInfo& declared = impl->info;
  if (declared.size <= std::min(whole_up_to, kZipMaxEntryBytes) && declared.compressed_size <= kZipMaxEntryBytes) {
    if ((impl->whole = inflate_whole(impl->file, declared))) {
      zip_fclose(std::exchange(impl->file, nullptr));
      impl->done = true;
      return ZipEntryReader(std::move(impl));
    }
    // Read again from the start, piece by piece.
    zip_fclose(std::exchange(impl->file, nullptr));
    impl->file = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
    if (impl->file == nullptr) return fail(zip_strerror(zip));
  }
  // A buffer no larger than the compressed data, and not zeroed: the reads fill it.
  impl->input_capacity = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(declared.compressed_size, 1, kZipReadChunkBytes));
  impl->input = std::make_unique_for_overwrite<char[]>(impl->input_capacity);
  if (inflateInit2(&impl->zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  impl->zs_ready = true;
  return ZipEntryReader(std::move(impl));
}

std::optional<std::string> ZipEntryReader::take_whole() {
  if (impl_->whole_at != 0) return std::nullopt;
  return release_whole();
}

std::optional<std::string> ZipEntryReader::release_whole() {
  std::optional<std::string> out = std::move(impl_->whole);
  impl_->whole.reset();
  return out;
}

Result<std::size_t> ZipEntryReader::read(char* out, std::size_t capacity) { return impl_->read(out, capacity); }
const ZipEntryInfo& ZipEntryReader::info() const { return impl_->info; }
std::uint64_t ZipEntryReader::limit() const { return impl_->limit; }

}  // namespace quarvid
