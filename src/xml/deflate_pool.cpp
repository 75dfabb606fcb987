#include "xml/deflate_pool.h"

#include <libdeflate.h>

#include <system_error>

#include "types/exception_state.h"
#include "types/interrupt_watch.h"
#include "xml/deflate_join.h"

namespace quarvid {

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

void Deflater::run(DeflateChunk& chunk) {
  chunk.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, chunk.input.data(), chunk.input.size()));
  if (chunk.deflate) {
    if (compressor_ && chunk.level != level_) {
      libdeflate_free_compressor(compressor_);
      compressor_ = nullptr;
    }
    if (!compressor_) {
      compressor_ = libdeflate_alloc_compressor(chunk.level);
      if (!compressor_) {
        chunk.failure = Failure{ErrorCode::Memory, "out of memory while compressing"};
        return;
      }
      level_ = chunk.level;
    }
    // Compressed into room for the worst case, then kept at its own size:
    // the outputs stay until the archive is finished, and the worst case
    // is several times the usual.
    scratch_.resize(libdeflate_deflate_compress_bound(compressor_, chunk.input.size()));
    const std::size_t written = libdeflate_deflate_compress(compressor_, chunk.input.data(), chunk.input.size(),
                                                            scratch_.data(), scratch_.size());
    // The bound is the compressor's own promise.
    if (written == 0) throw InternalError("Deflate output exceeded its bound");
    scratch_.resize(written);
    if (!chunk.last && !open_deflate_stream(scratch_)) throw InternalError("Deflate output is not one complete stream");
    chunk.out.assign(scratch_);
  }
  std::string().swap(chunk.owned);  // done with the bytes
  chunk.input = {};
}

DeflatePool::DeflatePool(unsigned helpers, std::size_t start_bytes, std::size_t held_limit)
    : helpers_wanted_(helpers), start_bytes_(start_bytes), held_limit_(held_limit) {}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  has_work_.notify_all();
  helpers_.clear();  // joins; a helper finishes the chunk it holds first
}

void DeflatePool::run_next(std::unique_lock<std::mutex>& lock, Deflater& deflater) {
  DeflateChunk& chunk = *queue_.front();
  queue_.pop_front();
  ++in_flight_;
  const bool skip = static_cast<bool>(error_);  // after a failure the rest is not worth compressing
  lock.unlock();
  std::exception_ptr error;
  bool again = false;  // a check with more slices to come
  if (!skip) {
    try {
      if (chunk.check) {
        // About a millisecond of inflating: the slice of a text loop.
        const std::optional<Status> checked = chunk.check->step(chunk.input, kInterruptTextSlice);
        again = !checked;
        if (checked && !*checked) chunk.failure = std::move(checked->error());
      } else {
        deflater.run(chunk);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  lock.lock();
  if (error && !error_) error_ = error;
  --in_flight_;
  held_ -= chunk.size;
  if (again && !error_) {
    queue_.push_back(&chunk);
    has_work_.notify_one();
  }
  progress_.notify_all();
}

void DeflatePool::work() {
  prepare_thread_for_exceptions();
  Deflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    has_work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    run_next(lock, deflater);
  }
}

void DeflatePool::rethrow_error() {
  if (error_) std::rethrow_exception(error_);
}

void DeflatePool::submit(DeflateChunk& chunk) {
  std::unique_lock lock(mutex_);
  queue_.push_back(&chunk);
  held_ += chunk.size;
  // Checks count as work to share out, not as bytes held.
  submitted_ += chunk.check ? chunk.input.size() : chunk.size;
  if (!started_ && submitted_ > start_bytes_) {
    started_ = true;
    for (unsigned t = 0; t < helpers_wanted_; ++t) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the others (or the caller) do the work
      }
    }
  }
  has_work_.notify_one();
  // The caller produces the bytes; it compresses only when no helper can.
  while (held_ > held_limit_ && !error_) {
    if (helpers_.empty() && !queue_.empty()) {
      run_next(lock, caller_deflater_);
    } else {
      progress_.wait(lock);
    }
  }
  rethrow_error();
}

Status DeflatePool::drain() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty() || in_flight_ > 0) {
    // Between two chunks the host may stop the work: the chunks left are
    // dropped with the pool. It is asked without the lock, which it need not
    // know about.
    lock.unlock();
    QV_TRY(interrupt_point());
    lock.lock();
    if (!queue_.empty()) {
      run_next(lock, caller_deflater_);
    } else if (in_flight_ > 0) {
      progress_.wait(lock);
    }
  }
  rethrow_error();
  return {};
}

}  // namespace quarvid
