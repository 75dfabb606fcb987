#include "reader/cell_store_thread.h"

#include <system_error>
#include <utility>

#include "types/exception_state.h"

namespace quarvid {

CellStoreThread::CellStoreThread(Sheet& sheet, std::size_t batch_cells, std::size_t batches)
    : sheet_(sheet), batch_cells_(batch_cells == 0 ? 1 : batch_cells), batches_(batches == 0 ? 1 : batches) {
  ring_.resize(batches_);
  filling_.reserve(batch_cells_);
  try {
    worker_ = std::thread([this] { work(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;  // no thread to be had: store directly
  }
}

CellStoreThread::~CellStoreThread() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  to_worker_.notify_all();
  worker_.join();
}

void CellStoreThread::rethrow_failure() {
  if (worker_.joinable()) worker_.join();  // it ended when it failed
  threaded_ = false;
  std::rethrow_exception(failure_);
}

void CellStoreThread::hand_over() {
  bool wake_worker = false;
  {
    std::unique_lock lock(mutex_);
    if (!failure_ && count_ == batches_) {
      // Full: sleep until half the ring is free, not for every batch stored.
      caller_waits_ = true;
      to_caller_.wait(lock, [&] { return failure_ || !caller_waits_; });
    }
    if (failure_) {
      lock.unlock();
      filling_.clear();
      rethrow_failure();
    }
    std::swap(ring_[(head_ + count_) % batches_], filling_);
    ++count_;
    handed_over_ = true;
    if (worker_waits_) {
      worker_waits_ = false;
      wake_worker = true;
    }
  }
  if (wake_worker) to_worker_.notify_one();
  // The batch given back was emptied by the worker (or is new).
  filling_.reserve(batch_cells_);
}

void CellStoreThread::finish() {
  if (!threaded_) return;
  if (!filling_.empty()) hand_over();
  {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    worker_waits_ = false;
    to_worker_.notify_one();
    to_caller_.wait(lock, [&] { return failure_ || done_; });
  }
  if (failure_) rethrow_failure();
  worker_.join();
  threaded_ = false;
}

void CellStoreThread::store(Batch& batch) {
  for (Pending& p : batch) {
    if (p.has_formula) {
      // The text's buffer is freed at once, for the next cell's to reuse.
      const std::string text = std::move(p.formula);
      const std::string_view view = text;
      if (p.has_spelling) p.cell.set_read_formula(view.substr(0, p.spelling_at), view.substr(p.spelling_at));
      else p.cell.set_read_formula(view, std::nullopt);
    }
    sheet_.put(p.row, p.col, std::move(p.cell));
  }
  batch.clear();
}

void CellStoreThread::work() {
  prepare_thread_for_exceptions();
  // Batches circulate between this one, the ring and the caller's.
  Batch batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!stop_ && count_ == 0 && !finishing_) {
        worker_waits_ = true;
        to_worker_.wait(lock, [&] { return stop_ || !worker_waits_; });
      }
      if (stop_) return;
      if (count_ == 0) {
        if (!finishing_) continue;  // woken with nothing to do
        done_ = true;
        lock.unlock();
        to_caller_.notify_one();
        return;
      }
      std::swap(batch, ring_[head_]);
      head_ = (head_ + 1) % batches_;
      --count_;
      if (caller_waits_ && count_ <= batches_ / 2) {
        caller_waits_ = false;
        lock.unlock();
        to_caller_.notify_one();
      }
    }
    try {
      store(batch);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        caller_waits_ = false;
      }
      to_caller_.notify_one();
      return;
    }
  }
}

}  // namespace quarvid
