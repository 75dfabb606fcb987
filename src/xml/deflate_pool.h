// Compresses the chunks of ZIP entries on a few threads while the caller
// goes on producing the next ones.
//
// Each chunk becomes a complete libdeflate stream; every chunk but its
// entry's last is then opened (xml/deflate_join.h), so an entry's chunks
// join into one Deflate stream. The caller submits chunks in order; while
// more uncompressed bytes are queued or in flight than the pool's limit,
// `submit` does not return, which bounds what a streamed entry holds. The
// caller waits for the helper threads meanwhile (it is the one producing the
// bytes, so its time is the save's), or compresses itself when there are none
// (none could be started, or the archive is small); `drain` has it compress
// what is left alongside them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "types/result.h"
#include "xml/stored_entry_check.h"

struct libdeflate_compressor;

namespace quarvid {

struct DeflateChunk {
  std::string owned;       // the chunk's own bytes, when it holds them
  std::string_view input;  // what is compressed: `owned`, or a view into the entry's data
  std::size_t size = 0;    // input bytes (the input is released once compressed)
  int level = 6;
  bool deflate = true;  // false: a stored entry, only checksummed
  bool last = true;     // its entry's last chunk: the stream stays final
  std::string out;      // raw Deflate
  std::uint32_t crc = 0;
  std::optional<Failure> failure;
  // Set for a chunk that compresses nothing but checks the data of an entry
  // copied as stored (`input`, which `size` does not count): taken a slice
  // at a time, each put back in the queue for the next, so a large entry
  // never holds a thread (nor the caller waiting) long; `failure` says when
  // the data does not match what is declared of it.
  std::unique_ptr<StoredEntryCheck> check;
};

// A libdeflate compressor kept for the chunks one thread compresses.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();
  void run(DeflateChunk& chunk);

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
  std::string scratch_;
};

class DeflatePool {
 public:
  // The `helpers` threads start once more than `start_bytes` were submitted
  // (a small archive is not worth a thread).
  DeflatePool(unsigned helpers, std::size_t start_bytes, std::size_t held_limit);
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  ~DeflatePool();

  // The chunk and the bytes it views stay alive until `drain` returns (or
  // the pool is destroyed). A C++ exception of a compression (out of memory)
  // is thrown again here or by `drain`.
  void submit(DeflateChunk& chunk);
  // Returns once every submitted chunk is done. An interrupt point comes
  // before each chunk the caller compresses or waits for: a stop fails
  // Interrupted, leaving the rest undone (the pool is then only destroyed).
  Status drain();

 private:
  void work();
  // Takes the next queued chunk and runs it, the lock released meanwhile.
  void run_next(std::unique_lock<std::mutex>& lock, Deflater& deflater);
  void rethrow_error();

  const unsigned helpers_wanted_;
  const std::size_t start_bytes_;
  const std::size_t held_limit_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable progress_;
  std::deque<DeflateChunk*> queue_;
  std::size_t held_ = 0;       // input bytes queued or being compressed
  std::size_t in_flight_ = 0;  // chunks being compressed
  std::size_t submitted_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  Deflater caller_deflater_;
  std::vector<std::jthread> helpers_;  // last: joined before the rest goes
};

}  // namespace quarvid
