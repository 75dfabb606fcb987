#include "xml/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "types/interrupt_watch.h"
#include "xml/deflate_pool.h"
#include "xml/zip_records.h"

namespace quarvid {

namespace {

constexpr unsigned kMaxThreads = 4;
// What level 0 asks for: the codec's usual balance of size and speed.
constexpr int kDefaultLevel = 6;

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
  if (entry->name.size() > kZipMaxNameBytes) return fail("ZIP entry name is too long: " + entry->name.substr(0, 64));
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
  for (; n - at > 2 * kChunkBytes; at += kChunkBytes) {
    QV_TRY(interrupt_point());  // a large entry's chunks wait for room, one after another
    submit(entry, at, at + kChunkBytes, false);
  }
  submit(entry, at, n, true);
  return {};
}

namespace {

// The chunk that checks `data` (stored bytes copied from another archive)
// against the checksum and size declared for it.
std::unique_ptr<DeflateChunk> stored_data_check(std::string_view name, std::string_view data, std::uint32_t crc32,
                                                std::uint64_t size, ZipWriter::Method method) {
  auto chunk = std::make_unique<DeflateChunk>();
  chunk->input = data;
  chunk->deflate = false;
  chunk->size = 0;  // holds no bytes of its own
  chunk->check =
      std::make_unique<StoredEntryCheck>(std::string(name), crc32, size, method == ZipWriter::Method::Deflate);
  return chunk;
}

}  // namespace

void ZipWriter::check_ahead(std::string_view name, std::string_view compressed, std::uint32_t crc32,
                            std::uint64_t size, Method method) {
  if (finished_ || ahead_.contains(std::string(name))) return;
  auto [it, added] = ahead_.emplace(std::string(name), stored_data_check(name, compressed, crc32, size, method));
  pool_->submit(*it->second);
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
  // The data is checked against its checksum and size while the archive is
  // built (a slice at a time, on the compressing threads): a copy of a
  // damaged entry fails `finish`, naming it, rather than being written. A
  // check begun ahead of these very bytes serves.
  Entry& added = *entry;
  QV_TRY(put(std::move(entry)));
  if (const auto ahead = ahead_.find(added.name); ahead != ahead_.end()) {
    const DeflateChunk& begun = *ahead->second;
    if (begun.input.data() == added.data.data() && begun.input.size() == added.data.size() &&
        begun.check->declares(crc32, size, method == Method::Deflate)) {
      added.chunks.push_back(std::move(ahead->second));
      ahead_.erase(ahead);
      return {};
    }
  }
  added.chunks.push_back(stored_data_check(added.name, added.data, crc32, size, method));
  pool_->submit(*added.chunks.back());
  return {};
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

Status ZipWriter::cut_streamed(bool at_end) {
  Entry& entry = *streaming_;
  std::size_t at = 0;
  Status go_on;
  for (; entry.pending.size() - at > 2 * kChunkBytes; at += kChunkBytes) {
    // A long piece (a cell of many MB) makes many chunks, each waiting for room.
    if (!at_end && !(go_on = interrupt_point())) break;
    submit(entry, at, at + kChunkBytes, false);
  }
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
  return go_on;
}

Status ZipWriter::write(std::string_view piece) {
  if (!streaming_) throw InternalError("a piece is written with no entry begun");
  streaming_->pending.append(piece);
  // Cuts leave more than two chunks' worth (the same cuts as when the whole
  // text is known); waiting for several at a time moves the rest less often.
  if (streaming_->pending.size() >= 8 * kChunkBytes) return cut_streamed(false);
  return {};
}

void ZipWriter::end() {
  if (!streaming_) throw InternalError("an entry is ended with none begun");
  (void)cut_streamed(true);  // never stopped: the entry is whole
  streaming_ = nullptr;
}

Result<std::string> ZipWriter::finish() {
  auto stored = [](const Entry& e) { return e.method == Method::Stored; };
  if (finished_) return fail("archive already finished");
  if (streaming_) throw InternalError("the archive is finished with an entry still being written");
  finished_ = true;
  QV_TRY(pool_->drain());
  replaced_.clear();
  ahead_.clear();  // checks of bytes no entry took: nothing to say
  for (const auto& entry : entries_)
    for (const auto& chunk : entry->chunks)
      if (chunk->failure) return fail(*chunk->failure);

  // The checksum and sizes of each entry, from its chunks in order.
  std::vector<ZipRecord> records(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    ZipRecord& r = records[i];
    r.name = e.name;
    r.stored = stored(e);
    if (e.precompressed) {
      r.crc = e.crc;
      r.size = e.size;
      r.compressed = e.data.size();
      continue;
    }
    for (std::size_t c = 0; c < e.chunks.size(); ++c) {
      const DeflateChunk& chunk = *e.chunks[c];
      r.crc = c == 0 ? chunk.crc
                     : static_cast<std::uint32_t>(crc32_combine(r.crc, chunk.crc, static_cast<z_off_t>(chunk.size)));
      r.size += chunk.size;
      r.compressed += e.method == Method::Stored ? chunk.size : chunk.out.size();
    }
  }

  std::size_t total = 22 + 20 + 56;
  for (const ZipRecord& r : records) total += zip_headers_size(r) + r.compressed;
  std::string out;
  out.reserve(total);

  // The archive is put together a slice at a time, each an interrupt point:
  // copying a few hundred MB takes a while.
  const auto append = [&](std::string_view bytes) -> Status {
    for (std::size_t at = 0; at < bytes.size(); at += kInterruptTextSlice) {
      QV_TRY(interrupt_point());
      out.append(bytes.substr(at, kInterruptTextSlice));
    }
    return {};
  };
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = *entries_[i];
    records[i].offset = out.size();
    append_zip_local_header(out, records[i]);
    if (e.precompressed || e.method == Method::Stored) {
      QV_TRY(append(e.data));
    } else {
      for (const auto& chunk : e.chunks) QV_TRY(append(chunk->out));
    }
    std::string().swap(e.data);  // release as we go
    e.chunks.clear();
  }
  append_zip_directory(out, records, out.size());
  entries_.clear();
  index_.clear();
  return out;
}

}  // namespace quarvid
