// Bytes read ahead on a thread of their own: a large ZIP entry inflates on a
// worker while the caller tokenizes what came before, so the two costs
// overlap instead of adding up.
//
// The caller sees exactly the bytes, the end and the failure the inner source
// gives, in the same order: the worker reads the inner source in pieces of
// `piece_bytes` (the size a direct reader asks for), keeps at most `pieces` of
// them ready, and stops at the inner source's end or first failure, which is
// handed over only after every byte read before it. An exception thrown by
// the inner source (out of memory) is rethrown to the caller at its place.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "types/result.h"
#include "xml/byte_source.h"

namespace quarvid {

// Below this size a part is inflated by the thread that reads it: a worker
// thread costs more than it would save.
inline constexpr std::uint64_t kPrefetchFromBytes = 1 << 20;

class PrefetchedSource final : public ByteSource {
 public:
  // `inner` must outlive this source and must not be used otherwise while it
  // lives. When no thread can be started the inner source is read directly.
  explicit PrefetchedSource(ByteSource& inner, std::size_t piece_bytes = 65'536, std::size_t pieces = 8);
  ~PrefetchedSource() override;  // stops the worker and waits for it
  PrefetchedSource(const PrefetchedSource&) = delete;
  PrefetchedSource& operator=(const PrefetchedSource&) = delete;

  Result<std::size_t> read(char* out, std::size_t capacity) override;

 private:
  // One piece of the inner source's bytes; the last one carries what ended it.
  struct Piece {
    std::string bytes;
    bool last = false;
    std::optional<Failure> failure;
    std::exception_ptr exception;
  };

  void work();
  void fill(Piece& piece);

  ByteSource& inner_;
  const std::size_t piece_bytes_;
  const std::size_t pieces_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a piece was added (worker -> caller)
  std::condition_variable room_;   // a piece was taken, or stop (caller -> worker)
  std::vector<Piece> ring_;        // `count_` pieces from `head_`, in order
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool stop_ = false;
  bool worker_waits_ = false;  // the ring was full: the worker sleeps until half is free
  bool caller_waits_ = false;  // the ring was empty: the caller sleeps until a piece comes
  // The caller's side: the piece being handed out and how much of it is gone.
  Piece current_;
  std::size_t current_at_ = 0;
  bool finished_ = false;
  bool threaded_ = false;
  std::thread worker_;
};

}  // namespace quarvid
