/*
 * Runs a worker thread that fills pieces from the inner source and swaps them into a ring, from
 * which the caller's reads swap them out and copy. The mutex covers the ring, its position and
 * count, and the wait flags; reading the inner source and copying out happen outside it. Each side
 * raises a flag before it sleeps and the other clears it, so a notification is sent only to a
 * sleeper.
 */
#include "xml/prefetched_source.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "types/exception_state.h"

namespace quarvid {

// Zero is raised to one for both: slots are taken modulo `pieces_`, and a piece of no bytes would
// never reach the source's end.
PrefetchedSource::PrefetchedSource(ByteSource& inner, std::size_t piece_bytes, std::size_t pieces)
    : inner_(inner), piece_bytes_(piece_bytes == 0 ? 1 : piece_bytes), pieces_(pieces == 0 ? 1 : pieces) {
  ring_.resize(pieces_);
  try {
    worker_ = std::thread([this] { work(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;  // no thread to be had: read directly
  }
}

PrefetchedSource::~PrefetchedSource() {
  if (!threaded_) return;
  {
    // Set under the lock, so the worker cannot miss it between testing and sleeping. A piece being
    // filled is completed before the worker looks at it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  worker_.join();
}

// Reads one piece as a direct reader would: calls for the rest of the piece
// until it is full, the source ends or fails.
void PrefetchedSource::fill(Piece& piece) {
  piece.last = false;
  piece.failure.reset();
  piece.exception = nullptr;
  std::size_t got = 0;
  try {
    piece.bytes.resize(piece_bytes_);
    while (got < piece_bytes_) {
      auto n = inner_.read(piece.bytes.data() + got, piece_bytes_ - got);
      if (!n) {
        piece.failure = std::move(n.error());
        piece.last = true;
        break;
      }
      if (*n == 0) {
        piece.last = true;
        break;
      }
      got += *n;
    }
  } catch (...) {
    piece.exception = std::current_exception();
    piece.last = true;
  }
  // Keeps what arrived before an end, failure or exception, so the caller gets those bytes first.
  piece.bytes.resize(got);
}

void PrefetchedSource::work() {
  prepare_thread_for_exceptions();
  // Buffers circulate between this piece, the ring and the caller's piece.
  Piece piece;
  for (;;) {
    fill(piece);
    const bool last = piece.last;
    bool wake_caller = false;
    {
      std::unique_lock lock(mutex_);
      if (!stop_ && count_ == pieces_) {
        // Full: sleep until half the ring is free, not for every piece taken.
        worker_waits_ = true;
        room_.wait(lock, [&] { return stop_ || !worker_waits_; });
      }
      if (stop_) return;
      // The first free slot, wrapping round: head 6 with 3 pieces of 8 gives slot 1. The swap
      // brings back a used buffer for the next fill.
      std::swap(ring_[(head_ + count_) % pieces_], piece);
      ++count_;
      if (caller_waits_) {
        caller_waits_ = false;
        wake_caller = true;
      }
    }
    if (wake_caller) ready_.notify_one();
    if (last) return;
  }
}

Result<std::size_t> PrefetchedSource::read(char* out, std::size_t capacity) {
  if (!threaded_) return inner_.read(out, capacity);
  for (;;) {
    if (current_at_ < current_.bytes.size()) {
      const std::size_t n = std::min(capacity, current_.bytes.size() - current_at_);
      std::memcpy(out, current_.bytes.data() + current_at_, n);
      current_at_ += n;
      return n;
    }
    // Stays set, so every later call gives the same end or failure again.
    if (finished_) {
      if (current_.exception) std::rethrow_exception(current_.exception);
      if (current_.failure) return fail(*current_.failure);
      return 0;
    }
    bool wake_worker = false;
    {
      std::unique_lock lock(mutex_);
      if (count_ == 0) {
        caller_waits_ = true;
        // The flag is cleared only after a piece was added, so the ring is not empty on waking.
        ready_.wait(lock, [&] { return !caller_waits_; });
      }
      std::swap(current_, ring_[head_]);
      head_ = (head_ + 1) % pieces_;
      --count_;
      if (worker_waits_ && count_ <= pieces_ / 2) {
        worker_waits_ = false;
        wake_worker = true;
      }
    }
    if (wake_worker) room_.notify_one();
    current_at_ = 0;
    finished_ = current_.last;
  }
}

}  // namespace quarvid
