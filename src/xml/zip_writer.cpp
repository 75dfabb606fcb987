#include "xml/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "xml/deflate_pool.h"

namespace quarvid {

namespace {

constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint32_t kMax32 = 0xFFFF'FFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr unsigned kMaxThreads = 4;
// What level 0 asks for: the codec's usual balance of size and speed.
constexpr int kDefaultLevel = 6;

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

std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where an entry's bytes went, for the central directory.
struct Written {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;
};


// The ZIP64 extra field: only the values that do not fit their 32-bit slots
// (both sizes always, in a local header).
std::string zip64_extra(const Written& w, bool local) {
  std::string body;
  const bool big_size = w.size >= kMax32 || w.compressed >= kMax32;
  if (local ? big_size : w.size >= kMax32) put64(body, w.size);
  if (local ? big_size : w.compressed >= kMax32) put64(body, w.compressed);
  if (!local && w.offset >= kMax32) put64(body, w.offset);
  if (body.empty()) return body;
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, static_cast<std::uint16_t>(body.size()));
  return extra + body;
}

void put_header_common(std::string& out, std::string_view name, bool stored, const Written& w, bool zip64,
                       std::size_t extra_size) {
  put16(out, zip64 ? 45 : 20);  // version needed to extract
  put16(out, is_ascii(name) ? 0 : kFlagUtf8);
  put16(out, stored ? 0 : 8);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, w.crc);
  put32(out, clamp32(w.compressed));
  put32(out, clamp32(w.size));
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, static_cast<std::uint16_t>(extra_size));
}

}  // namespace

struct ZipWriter::Entry {
  std::string name;
  std::string data;  // as given to `add`: plain bytes, or raw Deflate when `precompressed`
  Method method = Method::Deflate;
  int level = kDefaultLevel;
  bool precompressed = false;
  std::uint32_t crc = 0;   // a precompressed entry's, of the uncompressed bytes
  std::uint64_t size = 0;  // a precompressed entry's, uncompressed
  std::string pending;     // streamed bytes not yet cut into chunks
  std::vector<std::unique_ptr<DeflateChunk>> chunks;
};

ZipWriter::ZipWriter() {
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned helpers = cores > 1 ? std::min(kMaxThreads, cores) : 0;
  // A streamed entry holds at most about this much uncompressed besides the
  // piece being written: enough queued work to keep every thread busy.
  pool_ = std::make_unique<DeflatePool>(helpers, 2 * kChunkBytes, 2 * std::max(helpers, 1u) * kChunkBytes);
}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::put(std::unique_ptr<Entry> entry) {
  if (finished_) return fail("archive already finished");
  if (entry->name.size() > kMax16) return fail("ZIP entry name is too long: " + entry->name.substr(0, 64));
  if (auto it = index_.find(entry->name); it != index_.end()) {
    replaced_.push_back(std::move(entries_[it->second]));
    entries_[it->second] = std::move(entry);
    return {};
  }
  index_.emplace(entry->name, entries_.size());
  entries_.push_back(std::move(entry));
  return {};
}

void ZipWriter::submit(Entry& entry, std::size_t begin, std::size_t end, bool last) {
  auto chunk = std::make_unique<DeflateChunk>();
  if (entry.pending.empty()) {
    chunk->input = std::string_view(entry.data).substr(begin, end - begin);
  } else {
    chunk->owned = entry.pending.substr(begin, end - begin);
    chunk->input = chunk->owned;
  }
  chunk->size = end - begin;
  chunk->level = entry.level;
  chunk->deflate = entry.method == Method::Deflate;
  chunk->last = last;
  entry.chunks.push_back(std::move(chunk));
  pool_->submit(*entry.chunks.back());
}

Status ZipWriter::add(std::string_view name, std::string data, Method method, int deflate_level) {
  if (deflate_level < 0 || deflate_level > 9) return fail("Deflate level must be 0 to 9");
  if (streaming_) throw InternalError("an entry is added while another is being written");
  auto owned = std::make_unique<Entry>();
  owned->name = std::string(name);
  owned->data = std::move(data);
  owned->method = method;
  if (deflate_level != 0) owned->level = deflate_level;
  Entry& entry = *owned;
  QV_TRY(put(std::move(owned)));
  const std::size_t n = entry.data.size();
  if (method == Method::Stored || n <= 2 * kChunkBytes) {
    submit(entry, 0, n, true);
    return {};
  }
  // Full chunks while more than two remain, then the rest as one: the cuts
  // a streamed entry of the same bytes makes.
  std::size_t at = 0;
  for (; n - at > 2 * kChunkBytes; at += kChunkBytes) submit(entry, at, at + kChunkBytes, false);
  submit(entry, at, n, true);
  return {};
}

Status ZipWriter::add_deflated(std::string_view name, std::string compressed, std::uint32_t crc32,
                               std::uint64_t size, Method method) {
  if (streaming_) throw InternalError("an entry is added while another is being written");
  auto entry = std::make_unique<Entry>();
  entry->name = std::string(name);
  entry->data = std::move(compressed);
  entry->method = method;
  entry->precompressed = true;
  entry->crc = crc32;
  entry->size = size;
  return put(std::move(entry));
}

Status ZipWriter::begin(std::string_view name, int deflate_level) {
  if (deflate_level < 0 || deflate_level > 9) return fail("Deflate level must be 0 to 9");
  if (streaming_) throw InternalError("an entry is begun while another is being written");
  auto owned = std::make_unique<Entry>();
  owned->name = std::string(name);
  if (deflate_level != 0) owned->level = deflate_level;
  Entry& entry = *owned;
  QV_TRY(put(std::move(owned)));
  streaming_ = &entry;
  return {};
}

void ZipWriter::cut_streamed(bool at_end) {
  Entry& entry = *streaming_;
  std::size_t at = 0;
  for (; entry.pending.size() - at > 2 * kChunkBytes; at += kChunkBytes) submit(entry, at, at + kChunkBytes, false);
  if (at_end) {
    if (entry.pending.empty()) {
      submit(entry, 0, 0, true);  // an empty entry: a view of nothing
    } else {
      submit(entry, at, entry.pending.size(), true);
    }
    std::string().swap(entry.pending);
  } else if (at > 0) {
    entry.pending.erase(0, at);
  }
}

void ZipWriter::write(std::string_view piece) {
  if (!streaming_) throw InternalError("a piece is written with no entry begun");
  streaming_->pending.append(piece);
  // Cuts leave more than two chunks' worth (the same cuts as when the whole
  // text is known); waiting for several at a time moves the rest less often.
  if (streaming_->pending.size() >= 8 * kChunkBytes) cut_streamed(false);
}

void ZipWriter::end() {
  if (!streaming_) throw InternalError("an entry is ended with none begun");
  cut_streamed(true);
  streaming_ = nullptr;
}

Result<std::string> ZipWriter::finish() {
  auto stored = [](const Entry& e) { return e.method == Method::Stored; };
  if (finished_) return fail("archive already finished");
  if (streaming_) throw InternalError("the archive is finished with an entry still being written");
  finished_ = true;
  pool_->drain();
  replaced_.clear();
  for (const auto& entry : entries_)
    for (const auto& chunk : entry->chunks)
      if (chunk->failure) return fail(*chunk->failure);

  // The checksum and sizes of each entry, from its chunks in order.
  std::vector<Written> written(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    Written& w = written[i];
    if (e.precompressed) {
      w.crc = e.crc;
      w.size = e.size;
      w.compressed = e.data.size();
      continue;
    }
    for (std::size_t c = 0; c < e.chunks.size(); ++c) {
      const DeflateChunk& chunk = *e.chunks[c];
      w.crc = c == 0 ? chunk.crc
                     : static_cast<std::uint32_t>(crc32_combine(w.crc, chunk.crc, static_cast<z_off_t>(chunk.size)));
      w.size += chunk.size;
      w.compressed += e.method == Method::Stored ? chunk.size : chunk.out.size();
    }
  }

  std::size_t total = 22 + 20 + 56;
  for (std::size_t i = 0; i < entries_.size(); ++i) total += 2 * (46 + 28 + entries_[i]->name.size()) + written[i].compressed;
  std::string out;
  out.reserve(total);

  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = *entries_[i];
    Written& w = written[i];
    w.offset = out.size();
    const std::string extra = zip64_extra(w, true);
    put32(out, 0x04034b50);
    put_header_common(out, e.name, stored(e), w, !extra.empty(), extra.size());
    out += e.name;
    out += extra;
    if (e.precompressed || e.method == Method::Stored) {
      out += e.data;
    } else {
      for (const auto& chunk : e.chunks) out += chunk->out;
    }
    std::string().swap(e.data);  // release as we go
    e.chunks.clear();
  }

  const std::uint64_t directory_at = out.size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    const Written& w = written[i];
    const std::string extra = zip64_extra(w, false);
    put32(out, 0x02014b50);
    put16(out, extra.empty() ? 20 : 45);  // version made by: MS-DOS attributes
    put_header_common(out, e.name, stored(e), w, !extra.empty(), extra.size());
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, clamp32(w.offset));
    out += e.name;
    out += extra;
  }
  const std::uint64_t directory_size = out.size() - directory_at;
  const std::uint64_t count = entries_.size();
  if (count >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32) {
    const std::uint64_t record_at = out.size();
    put32(out, 0x06064b50);  // ZIP64 end of central directory record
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
  entries_.clear();
  index_.clear();
  return out;
}

}  // namespace quarvid
