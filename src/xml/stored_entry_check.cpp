#include "xml/stored_entry_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace quarvid {

namespace {

// The inflated bytes go through this much room at a time.
constexpr std::size_t kOutputBytes = 64 * 1024;

// An entry of this size (declared) is inflated in one call, into room of
// its own size, a few milliseconds of work (as a read of one is, in
// zip_archive.cpp), about twice as fast as through zlib's stream; a
// smaller one sets zlib up faster, a larger one is not held whole.
constexpr std::uint64_t kWholeFromBytes = 1024;
constexpr std::uint64_t kWholeUpToBytes = std::uint64_t{8} << 20;

// The CRC-32 of exactly `size` bytes `data` inflates to; none when it does
// not inflate to just that many (the stream then tells what is wrong).
std::optional<std::uint32_t> inflated_whole_crc(std::string_view data, std::uint64_t size) {
  // One decompressor per thread: it keeps tables built for one entry (the
  // fixed codes) for the next.
  struct Inflater {
    libdeflate_decompressor* d = nullptr;
    ~Inflater() { libdeflate_free_decompressor(d); }
  };
  thread_local Inflater kept;
  if (kept.d == nullptr && (kept.d = libdeflate_alloc_decompressor()) == nullptr) throw std::bad_alloc();
  const auto room = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
  std::size_t produced = 0;
  if (libdeflate_deflate_decompress(kept.d, data.data(), data.size(), room.get(), static_cast<std::size_t>(size),
                                    &produced) != LIBDEFLATE_SUCCESS ||
      produced != size)
    return std::nullopt;
  return static_cast<std::uint32_t>(libdeflate_crc32(0, room.get(), produced));
}

}  // namespace

struct StoredEntryCheck::Inflating {
  z_stream zs{};
  bool fed = false;  // next_in set over the data
  Inflating() {
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflating() { inflateEnd(&zs); }
  Inflating(const Inflating&) = delete;
  Inflating& operator=(const Inflating&) = delete;
};

StoredEntryCheck::StoredEntryCheck(std::string name, std::uint32_t crc32, std::uint64_t size, bool deflated)
    : name_(std::move(name)), declared_crc_(crc32), declared_size_(size) {
  if (deflated) inflating_ = std::make_unique<Inflating>();
}

StoredEntryCheck::~StoredEntryCheck() = default;

// Takes `n` more bytes of content: the failure once they pass the declared
// size, none otherwise.
std::optional<Status> StoredEntryCheck::counted(const char* bytes, std::size_t n) {
  if (n > declared_size_ - produced_) return Status(fail("ZIP entry data runs past its declared size: " + name_));
  crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, bytes, n));
  produced_ += n;
  return std::nullopt;
}

Status StoredEntryCheck::ended() {
  if (produced_ < declared_size_) return fail("ZIP entry data is shorter than its declared size: " + name_);
  if (crc_ != declared_crc_) return fail(name_ + ": CRC error");
  return {};
}

std::optional<Status> StoredEntryCheck::step(std::string_view data, std::size_t slice) {
  if (!inflating_) {
    const std::size_t n = std::min(slice, data.size() - read_);
    if (auto past = counted(data.data() + read_, n)) return past;
    read_ += n;
    if (read_ < data.size()) return std::nullopt;
    return ended();
  }
  z_stream& zs = inflating_->zs;
  if (!inflating_->fed && declared_size_ >= kWholeFromBytes && declared_size_ <= kWholeUpToBytes) {
    // Whole data that inflates to just its size passes or fails on its
    // checksum; any other is read as a stream, which fails as a read does.
    if (const std::optional<std::uint32_t> crc = inflated_whole_crc(data, declared_size_)) {
      produced_ = declared_size_;
      crc_ = *crc;
      return ended();
    }
  }
  if (!inflating_->fed) {
    // A Deflate entry is at most a few hundred MB here (the archive's own
    // limits): its data is given whole.
    if (data.size() > UINT_MAX) return Status(fail("ZIP entry data does not inflate: " + name_ + " (too large)"));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    inflating_->fed = true;
  }
  char out[kOutputBytes];
  for (std::size_t done = 0; done < slice;) {
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = sizeof out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t n = sizeof out - zs.avail_out;
    if (auto past = counted(out, n)) return past;
    done += n;
    if (rc == Z_STREAM_END) return ended();
    // Z_BUF_ERROR with input left cannot happen (room was given); without
    // input left the data ended before its last block.
    if (rc != Z_OK) {
      return Status(fail("ZIP entry data does not inflate: " + name_ + " (" +
                         (zs.msg != nullptr ? zs.msg : "invalid compressed data") + ")"));
    }
  }
  return std::nullopt;
}

}  // namespace quarvid
