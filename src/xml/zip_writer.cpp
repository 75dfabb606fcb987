#include "xml/zip_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "types/exception_state.h"
#include "xml/deflate_join.h"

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

// One piece of work: a chunk of an entry's data (its whole data when small).
struct Job {
  std::size_t entry = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool last = true;
  std::string out;  // raw Deflate; empty for a stored entry
  std::uint32_t crc = 0;
  Failure failure;
  bool failed = false;
};

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// A compressor reused across the chunks a thread compresses. Each chunk is a
// complete stream of its own; all but an entry's last are then opened (see
// deflate_join.h) so that the chunks join into the entry's one stream.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { libdeflate_free_compressor(compressor_); }

  Status compress(int level, std::string_view chunk, bool last, std::string& out) {
    if (compressor_ && level != level_) {
      libdeflate_free_compressor(compressor_);
      compressor_ = nullptr;
    }
    if (!compressor_) {
      compressor_ = libdeflate_alloc_compressor(level);
      if (!compressor_) return fail(ErrorCode::Memory, "out of memory while compressing");
      level_ = level;
    }
    out.resize(libdeflate_deflate_compress_bound(compressor_, chunk.size()));
    const std::size_t written =
        libdeflate_deflate_compress(compressor_, chunk.data(), chunk.size(), out.data(), out.size());
    // The bound is the compressor's own promise.
    if (written == 0) throw InternalError("Deflate output exceeded its bound");
    out.resize(written);
    if (!last && !open_deflate_stream(out)) throw InternalError("Deflate output is not one complete stream");
    return {};
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
};

void run_job(const std::vector<ZipWriter::Entry>& entries, Job& job, Deflater& deflater) {
  const ZipWriter::Entry& entry = entries[job.entry];
  const std::string_view chunk = std::string_view(entry.data).substr(job.begin, job.end - job.begin);
  job.crc = crc_of(chunk);
  if (entry.method == ZipWriter::Method::Stored) return;
  const int level = entry.level == 0 ? kDefaultLevel : entry.level;
  if (Status done = deflater.compress(level, chunk, job.last, job.out); !done) {
    job.failure = done.error();
    job.failed = true;
  }
}

// Runs every job on up to kMaxThreads threads (the calling one among them).
// A C++ exception in a worker (out of memory) is carried to the caller.
void run_jobs(const std::vector<ZipWriter::Entry>& entries, std::vector<Job>& jobs) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::atomic<bool> errored{false};
  auto work = [&] {
    prepare_thread_for_exceptions();
    try {
      Deflater deflater;
      for (std::size_t i; !errored.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < jobs.size();)
        run_job(entries, jobs[i], deflater);
    } catch (...) {
      if (!errored.exchange(true)) error = std::current_exception();
    }
  };
  std::size_t total = 0;
  for (const Job& job : jobs) total += job.end - job.begin;
  unsigned threads = std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
  // Small archives are not worth a thread.
  if (total < 2 * ZipWriter::kChunkBytes) threads = 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others do the work
    }
  }
  work();
  helpers.clear();  // joins
  if (error) std::rethrow_exception(error);
}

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

std::uint16_t method_code(const ZipWriter::Entry& e) { return e.method == ZipWriter::Method::Stored ? 0 : 8; }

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

void put_header_common(std::string& out, const ZipWriter::Entry& e, const Written& w, bool zip64,
                       std::size_t extra_size) {
  put16(out, zip64 ? 45 : 20);  // version needed to extract
  put16(out, is_ascii(e.name) ? 0 : kFlagUtf8);
  put16(out, method_code(e));
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, w.crc);
  put32(out, clamp32(w.compressed));
  put32(out, clamp32(w.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
  put16(out, static_cast<std::uint16_t>(extra_size));
}

}  // namespace

Status ZipWriter::put(Entry entry) {
  if (finished_) return fail("archive already finished");
  if (entry.name.size() > kMax16) return fail("ZIP entry name is too long: " + entry.name.substr(0, 64));
  if (auto it = index_.find(entry.name); it != index_.end()) {
    entries_[it->second] = std::move(entry);
    return {};
  }
  index_.emplace(entry.name, entries_.size());
  entries_.push_back(std::move(entry));
  return {};
}

Status ZipWriter::add(std::string_view name, std::string data, Method method, int deflate_level) {
  if (deflate_level < 0 || deflate_level > 9) return fail("Deflate level must be 0 to 9");
  Entry entry{.name = std::string(name), .data = std::move(data), .method = method, .level = deflate_level};
  entry.size = entry.data.size();
  return put(std::move(entry));
}

Status ZipWriter::add_deflated(std::string_view name, std::string compressed, std::uint32_t crc32,
                               std::uint64_t size) {
  return put(Entry{.name = std::string(name),
                   .data = std::move(compressed),
                   .method = Method::Deflate,
                   .precompressed = true,
                   .crc = crc32,
                   .size = size});
}

Result<std::string> ZipWriter::finish() {
  if (finished_) return fail("archive already finished");
  finished_ = true;

  std::vector<Job> jobs;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.precompressed) continue;
    const std::size_t n = e.data.size();
    if (e.method == Method::Stored || n <= 2 * kChunkBytes) {
      jobs.push_back(Job{.entry = i, .begin = 0, .end = n});
      continue;
    }
    for (std::size_t at = 0; at < n;) {
      const std::size_t end = n - at < 2 * kChunkBytes ? n : at + kChunkBytes;  // no tiny last chunk
      jobs.push_back(Job{.entry = i, .begin = at, .end = end, .last = end == n});
      at = end;
    }
  }
  run_jobs(entries_, jobs);
  for (const Job& job : jobs)
    if (job.failed) return fail(job.failure);

  // The checksum and compressed size of each entry, from its chunks in order.
  std::vector<Written> written(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    written[i].size = e.size;
    if (e.precompressed) {
      written[i].crc = e.crc;
      written[i].compressed = e.data.size();
    } else if (e.method == Method::Stored) {
      written[i].compressed = e.data.size();
    }
  }
  std::vector<bool> started(entries_.size(), false);
  for (const Job& job : jobs) {
    Written& w = written[job.entry];
    w.crc = started[job.entry]
                ? static_cast<std::uint32_t>(crc32_combine(w.crc, job.crc, static_cast<z_off_t>(job.end - job.begin)))
                : job.crc;
    started[job.entry] = true;
    if (entries_[job.entry].method == Method::Deflate) w.compressed += job.out.size();
  }

  std::size_t total = 22 + 20 + 56;
  for (std::size_t i = 0; i < entries_.size(); ++i) total += 2 * (46 + 28 + entries_[i].name.size()) + written[i].compressed;
  std::string out;
  out.reserve(total);

  std::size_t job_at = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    Written& w = written[i];
    w.offset = out.size();
    const std::string extra = zip64_extra(w, true);
    put32(out, 0x04034b50);
    put_header_common(out, e, w, !extra.empty(), extra.size());
    out += e.name;
    out += extra;
    if (e.precompressed || e.method == Method::Stored) {
      out += e.data;
      if (!e.precompressed) ++job_at;
    } else {
      for (; job_at < jobs.size() && jobs[job_at].entry == i; ++job_at) out += jobs[job_at].out;
    }
    entries_[i].data = std::string();  // release as we go
  }

  const std::uint64_t directory_at = out.size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const Written& w = written[i];
    const std::string extra = zip64_extra(w, false);
    put32(out, 0x02014b50);
    put16(out, extra.empty() ? 20 : 45);  // version made by: MS-DOS attributes
    put_header_common(out, e, w, !extra.empty(), extra.size());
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
